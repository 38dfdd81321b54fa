// DS2409 couplers through whole bus exchanges: confirmation bytes, branch isolation,
// smart-on decoupling, nested couplers, status byte, activity latch and discharge.
#include <algorithm>

#include "SimFixture.h"

namespace simtest {
namespace {

// The fixture has a DS2409 hub on the trunk, a DS18B20 on its Main and a DS18S20 on its Aux. A
// thermometer on the trunk is optional.
class CouplerTest : public SimTest {
 protected:
  // The devices a search finds, in ROM order (the search order is checked elsewhere).
  std::vector<sim::Rom> Found() {
    auto found = SearchAll();
    std::sort(found.begin(), found.end());
    return found;
  }
  // Both sides are sorted, so Found can be compared with a list in any order.
  static std::vector<sim::Rom> Set(std::vector<sim::Rom> roms) {
    std::sort(roms.begin(), roms.end());
    return roms;
  }
  sim::Rom hub = sim::MakeRom(0x1F, 0x135A01);
  sim::Rom trunk = sim::MakeRom(0x28, 0x100);
  sim::Rom onMain = sim::MakeRom(0x28, 0x200);
  sim::Rom onAux = sim::MakeRom(0x10, 0x300);
  sim::DeviceId hubId = -1;

  void Build(bool withTrunkDevice = false) {
    hubId = net.AddDS2409(net.Line(), hub);
    if (withTrunkDevice) net.AddDS18B20(net.Line(), trunk);
    net.AddDS18B20(net.MainOf(hubId), onMain);
    net.AddDS18S20(net.AuxOf(hubId), onAux);
  }
  std::uint8_t AllLinesOff() {
    // Skip ROM then All Lines Off, with the reset that TMBlockIO makes first. The read slot after
    // it returns the coupler's confirmation byte.
    Bytes block{0xCC, 0x66};
    EXPECT_EQ(adapter.TMBlockIO(session, block.data(), 2), 2);
    return Touch(0xFF);
  }
  std::uint8_t DirectOnMain(const sim::Rom& coupler) {
    Addressed(coupler, {0xA5});
    return Touch(0xFF);
  }
  // The smart-on block with its reset stimulus and presence read; returns {presence, confirmation}.
  Bytes SmartOnAux(const sim::Rom& coupler) {
    // After smart-on Aux (0x33), the first 0xFF carries the coupler's reset stimulus on the branch
    // and the second its presence read. back[2] is therefore 0x00 when a device answers and 0xFF
    // when none does; the following read slot is the confirmation.
    const Bytes back = Addressed(coupler, {0x33, 0xFF, 0xFF});
    return {back[2], Touch(0xFF)};
  }
};

TEST_F(CouplerTest, ConfirmationBytes) {
  Build();
  EXPECT_EQ(AllLinesOff(), 0x66);
  EXPECT_EQ(DirectOnMain(hub), 0xA5);
  EXPECT_EQ(SmartOnAux(hub), (Bytes{0x00, 0x33})) << "presence on Aux, then the command again";
  // Sent after Match ROM, 0xCC is taken as the coupler's smart-on Main and not as Skip ROM.
  Addressed(hub, {0xCC, 0xFF});
  EXPECT_EQ(Read(2), (Bytes{0x00, 0xCC})) << "smart-on Main";
  Addressed(hub, {0x99});
  EXPECT_EQ(Touch(0xFF), 0x99) << "discharge";
}

TEST_F(CouplerTest, SmartOnAnEmptyBranchReportsNoPresence) {
  hubId = net.AddDS2409(net.Line(), hub);
  EXPECT_EQ(SmartOnAux(hub), (Bytes{0xFF, 0x33}));
}

TEST_F(CouplerTest, DevicesBehindAnOffBranchAreNotThere) {
  Build();
  EXPECT_EQ(Found(), Set({hub}));
  // Behind an off branch, Read Scratchpad finds no device and every slot reads 0xFF.
  EXPECT_EQ(ReadScratchpad(onMain), Bytes(9, 0xFF));
  DirectOnMain(hub);
  EXPECT_EQ(Found(), Set(std::vector<sim::Rom>{hub, onMain}));
  EXPECT_EQ(ReadScratchpad(onMain)[0], 0x50);
  SmartOnAux(hub);
  // Switching Aux on turns Main off.
  EXPECT_EQ(Found(), Set(std::vector<sim::Rom>{onAux, hub})) << "one branch at a time";
  AllLinesOff();
  EXPECT_EQ(Found(), Set({hub}));
}

TEST_F(CouplerTest, UnpluggedCouplerTakesItsBranchesWithIt) {
  Build();
  DirectOnMain(hub);
  net.Unplug(hubId);
  Bytes block{0xCC, 0xBE};
  EXPECT_EQ(adapter.TMBlockIO(session, block.data(), 2), -7) << "no presence: the Main device is cut off too";
  // With the coupler gone, a search finds nothing and TMFirst returns 0.
  EXPECT_EQ(adapter.TMFirst(session, state.data()), 0);
  net.Plug(hubId);
  EXPECT_EQ(Found(), Set({hub})) << "back with both branches off, as at power-on";
}

TEST_F(CouplerTest, AfterSmartOnOnlyTheBranchHearsTheNextRomCommand) {
  Build(true);
  SmartOnAux(hub);
  // No reset: the trunk thermometer was deselected by Match ROM; the branch one was just
  // reset by the coupler, so Skip ROM + Read Scratchpad reaches it alone.
  Touch(0xCC);
  Touch(0xBE);
  // These nine bytes come from the Aux DS18S20 alone, not mixed with the trunk device.
  EXPECT_EQ(Read(9), (Bytes{0xAA, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10, 0x87}));
  // After a new reset the trunk and the branch answer together.
  Block({0xCC, 0xBE});
  const Bytes both = Read(2);
  // Both devices drive the line at once, so their first bytes combine as a wired AND.
  EXPECT_EQ(both[0], 0x50 & 0xAA);
}

TEST_F(CouplerTest, NestedCouplerNeedsEveryBranchOnItsPath) {
  hubId = net.AddDS2409(net.Line(), hub);
  const auto inner = sim::MakeRom(0x1F, 0x135A02);
  // The inner coupler hangs on the hub's Main, and the deep thermometer on the inner coupler's
  // Aux.
  const auto innerId = net.AddDS2409(net.MainOf(hubId), inner);
  const auto deep = sim::MakeRom(0x28, 0x999);
  net.AddDS18B20(net.AuxOf(innerId), deep);
  DirectOnMain(hub);
  EXPECT_EQ(Found(), Set(std::vector<sim::Rom>{hub, inner}));
  SmartOnAux(inner);
  EXPECT_EQ(Found(), Set(std::vector<sim::Rom>{hub, deep, inner}));
  // All Lines Off sent by Match ROM reaches the hub alone, so the inner coupler keeps its state.
  Addressed(hub, {0x66});
  EXPECT_EQ(Found(), Set({hub}));
  DirectOnMain(hub);
  EXPECT_EQ(Found(), Set(std::vector<sim::Rom>{hub, deep, inner})) << "the inner coupler kept its Aux on";
  EXPECT_EQ(AllLinesOff(), 0x66) << "both couplers answer 0x66 at once";
  DirectOnMain(hub);
  EXPECT_EQ(Found(), Set(std::vector<sim::Rom>{hub, inner})) << "Skip ROM reached the inner coupler too";
}

TEST_F(CouplerTest, StatusByte) {
  Build();
  // 0x5A with control byte 0xFF, followed by two read slots. In each case here, the two bytes read
  // back are equal.
  Addressed(hub, {0x5A, 0xFF});
  EXPECT_EQ(Read(2), (Bytes{0x0F, 0x0F})) << "both outputs off and sensed high";
  DirectOnMain(hub);
  Addressed(hub, {0x5A, 0xFF});
  EXPECT_EQ(Read(2), (Bytes{0x0C, 0x0C}));
  Addressed(hub, {0x5A, 0x20 | 0x80});  // manual mode, transistor on
  EXPECT_EQ(Read(2), (Bytes{0xCC, 0xCC}));
}

TEST_F(CouplerTest, ArrivalOnAnInactiveBranchLatchesActivity) {
  hubId = net.AddDS2409(net.Line(), hub);
  const auto probe = net.AddDS18B20(net.MainOf(hubId), onMain);
  net.AddDS18B20(net.Line(), trunk);
  // The thermometer is unplugged and plugged again while Main is off. Before the plug, an alarm
  // search finds nothing; after it, the hub alone turns up.
  net.Unplug(probe);
  EXPECT_EQ(adapter.TMFirstAlarm(session, state.data()), 0);
  net.Plug(probe);
  Addressed(hub, {0x5A, 0xFF});
  // Bit 0x10 of the status byte is the activity latch.
  EXPECT_EQ(Read(1)[0] & 0x10, 0x10);
  ASSERT_EQ(adapter.TMFirstAlarm(session, state.data()), 1);
  std::int16_t rom[8] = {0};
  // TMRom fills eight 16-bit values, one ROM byte each, family first.
  adapter.TMRom(session, state.data(), rom);
  EXPECT_EQ(rom[0], 0x1F);
  EXPECT_EQ(adapter.TMNextAlarm(session, state.data()), 0);
  AllLinesOff();
  EXPECT_EQ(adapter.TMFirstAlarm(session, state.data()), 0) << "All Lines Off clears the latch";
}

TEST_F(CouplerTest, LongDischargePowerCyclesParasiteDevices) {
  hubId = net.AddDS2409(net.Line(), hub);
  net.AddDS18B20(net.MainOf(hubId), onMain, sim::Power::Parasite);
  DirectOnMain(hub);
  // A distinct value goes into scratchpad byte 2 (0x01) so a power cycle shows up as a change.
  Addressed(onMain, {0x4E, 0x01, 0x02, 0x7F});
  Addressed(hub, {0x99});
  // Discharge lasts 50 ms, then the branch is switched back on.
  clock.Advance(0.05);
  Addressed(hub, {0xA5});  // no confirmation read: the branch is on regardless
  EXPECT_EQ(ReadScratchpad(onMain)[2], 0x01) << "50 ms is too short to drain it";
  Addressed(hub, {0x99});
  // A 150 ms discharge followed by lines off and Main on brings byte 2 back to 0x4B, as from a
  // fresh device.
  clock.Advance(0.15);
  AllLinesOff();
  DirectOnMain(hub);
  EXPECT_EQ(ReadScratchpad(onMain)[2], 0x4B);
}

}  // namespace
}  // namespace simtest
