// Whole discoveries over a network: the outline that OpenSessionAndDiscover leaves in
// TopologyTable, row by row.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "bus/BusFixture.h"
#include "bus/Failure.h"
#include "network/Discovery.h"
#include "network/StartUp.h"
#include "tree/TreeWork.h"

namespace kelvix::testing {
namespace {

using Discovery = BusFixture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

TEST_F(Discovery, LineWithoutCouplersListsEveryDeviceUnderRootInSearchOrder) {
  const auto a = net::MakeRom(0x28, 0x000000000041);
  const auto b = net::MakeRom(0x10, 0x000000000007);
  const auto c = net::MakeRom(0x26, 0x0000000000A3);
  network.AddDS18B20(network.Line(), a);
  network.AddDS18S20(network.Line(), b);
  network.AddDS2438(network.Line(), c);

  OpenSessionAndDiscover();

  const auto order = InSearchOrder({a, b, c});
  EXPECT_THAT(Outline(), ElementsAre("ROOT,3,,,", "," + order[0] + ",,,", "," + order[1] + ",,,",
                                     "," + order[2] + ",,,"));
  EXPECT_EQ(Rows(0, 0)[0], ",,,,") << "the scratch row is left empty";
  EXPECT_EQ(MinMod.AllCount, 3);
  EXPECT_EQ(MinMod.StatusText, "0");
  EXPECT_EQ(FMain.Label6.Caption, "0");
  EXPECT_EQ(adapter.blocks, 0) << "a one-level discovery switches no coupler";
}

TEST_F(Discovery, CouplerWithTwoSensorsOnMainAndADeviceAfterItOnTheLine) {
  // Thermometer families have their lowest bit clear, so on the line they always come
  // before a coupler (0x1F); a device after it needs the five lowest family bits set.
  const auto coupler = network.AddDS2409(network.Line(), net::MakeRom(0x1F, 0x0000000123));
  const auto s1rom = net::MakeRom(0x28, 0x0000000010);
  const auto s2rom = net::MakeRom(0x28, 0x0000000020);
  network.AddDS18B20(network.MainOf(coupler), s1rom);
  network.AddDS18B20(network.MainOf(coupler), s2rom);
  const auto t = network.AddGeneric(network.Line(), net::MakeRom(0x3F, 0x0000000005));
  const std::string C = Text(coupler);
  const auto s = InSearchOrder({s1rom, s2rom});

  OpenSessionAndDiscover();

  EXPECT_THAT(Rows(1, 8), ElementsAre("ROOT,6,,,",            //
                                      "," + C + ",4,,",        //
                                      ",,Main " + C + ",2,",   //
                                      ",,," + s[0] + ",",      //
                                      ",,," + s[1] + ",",      //
                                      ",,Aux " + C + ",0,",    //
                                      "," + Text(t) + ",,,",   //
                                      ",,,,"));
  EXPECT_EQ(MinMod.StatusText, "0");
}

TEST_F(Discovery, SecondCouplerIsReachedAfterRowsWereInsertedUnderTheFirst) {
  // Serial 2 goes out with a 0 bit before serial 1, so c1 is met first.
  const auto c1 = network.AddDS2409(network.Line(), net::MakeRom(0x1F, 0x02));
  const auto c2 = network.AddDS2409(network.Line(), net::MakeRom(0x1F, 0x01));
  const auto line = network.AddDS18B20(network.Line(), net::MakeRom(0x28, 0x99));
  const auto m1 = network.AddDS18B20(network.MainOf(c1), net::MakeRom(0x28, 0x11));
  const auto a1 = network.AddDS2438(network.AuxOf(c1), net::MakeRom(0x26, 0x12));
  const auto a2 = network.AddDS18S20(network.AuxOf(c2), net::MakeRom(0x10, 0x22));
  const auto lineOrder = InSearchOrder({network.RomOf(c1), network.RomOf(c2)});
  ASSERT_EQ(lineOrder[0], Text(c1));

  OpenSessionAndDiscover();

  const std::string C1 = Text(c1), C2 = Text(c2);
  const std::vector<std::string> expected{"ROOT,10,,,",
                                         "," + Text(line) + ",,,",
                                         "," + C1 + ",4,,",
                                         ",,Main " + C1 + ",1,",
                                         ",,," + Text(m1) + ",",
                                         ",,Aux " + C1 + ",1,",
                                         ",,," + Text(a1) + ",",
                                         "," + C2 + ",3,,",
                                         ",,Main " + C2 + ",0,",
                                         ",,Aux " + C2 + ",1,",
                                         ",,," + Text(a2) + ","};
  EXPECT_THAT(Outline(), ElementsAreArray(expected))
      << "the line thermometer comes first in search order, then both couplers";
  EXPECT_EQ(MinMod.AllCount, 6);
}

TEST_F(Discovery, LineDevicesSeenByEveryBranchSearchAreListedOnceUnderRoot) {
  const auto c = network.AddDS2409(network.Line(), net::MakeRom(0x1F, 0x77));
  const auto line = network.AddDS18B20(network.Line(), net::MakeRom(0x28, 0x01));
  const auto aux = network.AddDS18B20(network.AuxOf(c), net::MakeRom(0x28, 0x02));

  OpenSessionAndDiscover();

  const std::string C = Text(c);
  EXPECT_THAT(Outline(), ElementsAre("ROOT,5,,,", "," + Text(line) + ",,,", "," + C + ",3,,",
                                     ",,Main " + C + ",0,", ",,Aux " + C + ",1,", ",,," + Text(aux) + ","));
}

// Answers from one simulated wiring until the Aux branch of a coupler is switched on, and
// from a second wiring of the same network after that: a sensor that answers on both
// branches of one coupler. The simulator keeps one ROM on one segment, as a real device
// is, so a Main sensor showing up again in the Aux search needs two wirings.
class RewiredAtAux : public Adapter {
 public:
  RewiredAtAux(Adapter& before, Adapter& after) : current_(&before), after_(after) {}
  std::int16_t TMReadDefaultPort(std::int16_t& n, std::int16_t& t) override { return current_->TMReadDefaultPort(n, t); }
  std::int32_t TMExtendedStartSession(std::int16_t n, std::int16_t t, void* r) override {
    return current_->TMExtendedStartSession(n, t, r);
  }
  std::int16_t TMSetup(std::int32_t h) override { return current_->TMSetup(h); }
  std::int16_t TMFirst(std::int32_t h, std::uint8_t* s) override { return current_->TMFirst(h, s); }
  std::int16_t TMNext(std::int32_t h, std::uint8_t* s) override { return current_->TMNext(h, s); }
  std::int16_t TMFamilySearchSetup(std::int32_t h, std::uint8_t* s, std::int16_t f) override {
    return current_->TMFamilySearchSetup(h, s, f);
  }
  std::int16_t TMRom(std::int32_t h, std::uint8_t* s, std::int16_t* rom) override { return current_->TMRom(h, s, rom); }
  std::int16_t TMTouchByte(std::int32_t h, std::int16_t b) override { return current_->TMTouchByte(h, b); }
  std::int16_t TMBlockIO(std::int32_t h, std::uint8_t* buf, std::int16_t n) override {
    if (n >= 12 && buf[0] == 0x55 && buf[9] == 0x33) current_ = &after_;  // Smart-on Aux
    return current_->TMBlockIO(h, buf, n);
  }
  std::int16_t TMOneWireLevel(std::int32_t h, std::int16_t o, std::int16_t m, std::int16_t p) override {
    return current_->TMOneWireLevel(h, o, m, p);
  }
  std::int16_t TMEndSession(std::int32_t h) override { return current_->TMEndSession(h); }

 private:
  Adapter* current_;
  Adapter& after_;
};

TEST_F(Discovery, ASensorFoundOnMainIsNotListedAgainUnderAux) {
  const auto couplerRom = net::MakeRom(0x1F, 0x61);
  const auto both = net::MakeRom(0x28, 0x62), auxOnly = net::MakeRom(0x26, 0x63);
  const auto c = network.AddDS2409(network.Line(), couplerRom);
  network.AddDS18B20(network.MainOf(c), both);
  network.AddDS2438(network.AuxOf(c), auxOnly);
  net::Network rewired(clock);
  const auto c2 = rewired.AddDS2409(rewired.Line(), couplerRom);
  rewired.AddDS18B20(rewired.AuxOf(c2), both);
  rewired.AddDS2438(rewired.AuxOf(c2), auxOnly);
  net::SimAdapter rewiredSim(rewired);
  rewiredSim.TMExtendedStartSession(0, 0, nullptr);  // the same handle as the discovery's session
  RewiredAtAux switching(simAdapter, rewiredSim);
  InstallAdapter(&switching);
  rewired.transcript().enabled = true;

  OpenSessionAndDiscover();

  const std::string C = Text(c);
  EXPECT_THAT(Outline(), ElementsAre("ROOT,5,,,", "," + C + ",4,,", ",,Main " + C + ",1,", ",,," + Text(both) + ",",
                                     ",,Aux " + C + ",1,", ",,," + Text(auxOnly) + ","));
  EXPECT_EQ(MinMod.AllCount, 3);
  EXPECT_THAT(rewired.transcript().lines, ::testing::Contains("search " + Text(both)))
      << "the Aux search did meet the Main sensor";
}

TEST_F(Discovery, EmptyBranchesStillGetTheirRowsWithZeroCounts) {
  const auto c = network.AddDS2409(network.Line(), net::MakeRom(0x1F, 0x42));
  OpenSessionAndDiscover();
  const std::string C = Text(c);
  EXPECT_THAT(Outline(), ElementsAre("ROOT,3,,,", "," + C + ",2,,", ",,Main " + C + ",0,", ",,Aux " + C + ",0,"));
}

TEST_F(Discovery, ACouplerBehindABranchIsALeaf) {
  const auto outer = network.AddDS2409(network.Line(), net::MakeRom(0x1F, 0x01));
  const auto inner = network.AddDS2409(network.MainOf(outer), net::MakeRom(0x1F, 0x02));
  network.AddDS18B20(network.MainOf(inner), net::MakeRom(0x28, 0x03));  // never switched on
  OpenSessionAndDiscover();
  const std::string O = Text(outer);
  EXPECT_THAT(Outline(), ElementsAre("ROOT,4,,,", "," + O + ",3,,", ",,Main " + O + ",1,", ",,," + Text(inner) + ",",
                                     ",,Aux " + O + ",0,"));
}

TEST_F(Discovery, OneSearchTakesTheFirstHundredDevicesInSearchOrder) {
  for (int devices : {100, 101}) {
    SCOPED_TRACE(devices);
    ResetSharedState();
    MinMod.MaxDevices = 100;
    MinMod.RetryLimit = 10;
    MinMod.StatusText = "0";
    net::Network big(clock);
    net::SimAdapter bigSim(big);
    InstallAdapter(&bigSim);
    std::vector<net::Rom> roms;
    for (int i = 0; i < devices; ++i) {
      roms.push_back(net::MakeRom(0x28, 0x1000 + static_cast<std::uint64_t>(i) * 7919));
      big.AddDS18B20(big.Line(), roms.back());
    }
    OpenSessionAndDiscover();
    const auto order = InSearchOrder(roms);
    const auto outline = Outline();
    ASSERT_EQ(outline.size(), 101u);
    EXPECT_EQ(outline[0], "ROOT,100,,,");
    for (int i = 0; i < 100; ++i) EXPECT_EQ(outline[static_cast<std::size_t>(i) + 1], "," + order[i] + ",,,");
    // The limit stands, but a device left out is said in the status line and the terminal.
    if (devices == 100) EXPECT_EQ(MinMod.StatusText, "0");
    else EXPECT_THAT(MinMod.StatusText, HasSubstr("only the first 100 are listed"));
    EXPECT_EQ(Rows(102, 102)[0], ",,,,");
  }
}

TEST_F(Discovery, MoreDistinctDevicesThanAllRomsHoldsFailsTheDiscovery) {
  const auto c = network.AddDS2409(network.Line(), net::MakeRom(0x1F, 0x01));
  for (int i = 0; i < 98; ++i) network.AddDS18B20(network.Line(), net::MakeRom(0x28, 0x100 + static_cast<unsigned>(i)));
  network.AddDS18B20(network.MainOf(c), net::MakeRom(0x28, 0x900));
  network.AddDS18B20(network.AuxOf(c), net::MakeRom(0x28, 0x901));
  EXPECT_NO_THROW(OpenSessionAndDiscover()) << "101 distinct devices fit";
  EXPECT_EQ(MinMod.AllCount, 101);

  network.AddDS18B20(network.AuxOf(c), net::MakeRom(0x28, 0x902));
  ResetSharedState();
  MinMod.MaxDevices = 100;
  MinMod.RetryLimit = 10;
  EXPECT_THROW(OpenSessionAndDiscover(), Failure);
  EXPECT_EQ(MinMod.AllCount, 100) << "the Aux search's two new devices do not fit";
  // The rows inserted so far stay, and the counts cover exactly them.
  const auto outline = Outline();
  EXPECT_EQ(outline.size(), 103u) << "ROOT, 99 line devices, Main, its sensor, Aux";
  EXPECT_EQ(outline[0], "ROOT,102,,,");
}

TEST_F(Discovery, ASearchInterruptedByAnErrorStartsAgainFromTheFirstDevice) {
  std::vector<net::Rom> roms;
  for (int i = 0; i < 5; ++i) {
    roms.push_back(net::MakeRom(0x28, 0x50 + static_cast<unsigned>(i)));
    network.AddDS18B20(network.Line(), roms.back());
  }
  // The simulator's bit errors strike wherever its random numbers fall; the adapter in
  // front of it breaks the search at an exact step instead. TMNext call 1 is the coupler
  // probe; call 4 is the third step of the line search.
  adapter.failNexts = {4};

  OpenSessionAndDiscover();

  const auto order = InSearchOrder(roms);
  std::vector<std::string> expected{"ROOT,5,,,"};
  for (const auto& text : order) expected.push_back("," + text + ",,,");
  EXPECT_THAT(Outline(), ElementsAreArray(expected));
  EXPECT_EQ(MinMod.ScanCount, 5) << "only the completed attempt counts";
  EXPECT_EQ(MinMod.StatusText, "NSEARCHERR 0");
  EXPECT_EQ(FMain.Label6.Caption, "NSEARCHERR 0");
}

TEST_F(Discovery, ANoisyBusNeverListsADeviceTwice) {
  // Read errors can turn a search back to a device it has already passed. Whatever else
  // the noise does (a search that ends early loses devices silently; nothing in the
  // search can tell), a discovery that succeeds leaves an outline whose names are unique,
  // so the tree can be built from it.
  int succeeded = 0, researched = 0;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    ResetSharedState();
    MinMod.MaxDevices = 100;
    MinMod.RetryLimit = 10;
    MinMod.StatusText = "0";
    const auto demo = sim::MakeDemoNetwork(clock);
    demo->faults().seed = seed;
    demo->faults().readBitErrorRate = 0.0005;
    sim::SimAdapter noisy(*demo);
    InstallAdapter(&noisy);
    try {
      OpenSessionAndDiscover();
    } catch (const Failure&) {
      continue;
    }
    ++succeeded;
    researched += MinMod.StatusText.rfind("NSEARCHERR", 0) == 0;
    const auto outline = Outline();
    const std::set<std::string> distinct(outline.begin(), outline.end());
    EXPECT_EQ(distinct.size(), outline.size());
    EXPECT_NO_THROW(BuildTreeView());
  }
  EXPECT_GT(succeeded, 200);
  EXPECT_GT(researched, 0) << "the noise did strike some searches";
}

TEST_F(Discovery, AnEmptyLineFailsTheSessionStart) {
  EXPECT_THROW(OpenSessionAndDiscover(), Failure);
  EXPECT_EQ(adapter.sessionStarts, 3);
  EXPECT_EQ(MinMod.StatusText, "INITERR 1");
  EXPECT_THAT(Rows(1, 2), ElementsAre("ROOT,0,,,", ",,,,"));
}

TEST_F(Discovery, StartsFromAnEmptiedTableWhateverWasLeftInIt) {
  network.AddDS18B20(network.Line(), net::MakeRom(0x28, 0x01));
  for (int r = 0; r < kTopologyRows; r += 37)
    for (auto& column : MinMod.TopologyTable) column[static_cast<std::size_t>(r)] = "stale";
  OpenSessionAndDiscover();
  int filled = 0;
  for (const auto& column : MinMod.TopologyTable)
    for (const auto& cell : column) filled += !cell.empty();
  EXPECT_EQ(filled, 3) << "ROOT, its count and the one device";
}

}  // namespace
}  // namespace kelvix::testing
