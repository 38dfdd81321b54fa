// The regular cycle over a discovered network, alone and inside the polling tick: what
// lands in the rows under each method, where Stop takes effect, and the log a reader
// finds after every cycle.
#include <gtest/gtest.h>

#include "RegularNetwork.h"
#include "bus/Clock.h"
#include "sensors/PubRead.h"

namespace kelvix::testing {
namespace {

// A coupler with a thermometer of each kind and a battery monitor behind it, two parasite
// thermometers on the line (one that needs the strong pull-up to convert), and a blank
// row at the end of the list.
class RegularCycle : public RegularNetwork {
 protected:
  void SetUp() override {
    RegularNetwork::SetUp();
    const auto coupler = network->AddDS2409(network->Line(), sim::MakeRom(0x1F, 0x90));
    main20 = network->AddDS18B20(network->MainOf(coupler), sim::MakeRom(0x28, 0x91));
    aux10 = network->AddDS18S20(network->AuxOf(coupler), sim::MakeRom(0x10, 0x92));
    monitor = network->AddDS2438(network->AuxOf(coupler), sim::MakeRom(0x26, 0x93));
    parasite = network->AddDS18B20(network->Line(), sim::MakeRom(0x28, 0x94), sim::Power::Parasite);
    weak = network->AddDS18B20(network->Line(), sim::MakeRom(0x28, 0x95), sim::Power::ParasiteBrownout);
    network->SetTemperature(main20, 21.5);
    network->SetTemperature(aux10, -3.5);
    network->SetTemperature(parasite, 4.25);
    network->SetTemperature(weak, 0.0625);
    network->SetTemperature(monitor, 25.5);
    network->SetVoltages(monitor, 4.98, 1.5);
    network->SetCurrentRegister(monitor, 10);
    Discover();
    blank = MinMod.RegularCount++;  // a blank row, as the list commands make one
    for (auto& column : MinMod.RegularTable) column[static_cast<std::size_t>(blank)].clear();
    MinMod.RetryLimit = 3;
  }
  int Row(sim::DeviceId d) const { return RowOf(Rom(d)); }
  std::array<std::string, 6> MonitorValues() const {
    return {Dec("25.5"), Dec("4.98"), Dec("1.5"), Dec("2.441"), "", ""};
  }
  sim::DeviceId main20 = 0, aux10 = 0, monitor = 0, parasite = 0, weak = 0;
  int blank = 0;
};

TEST_P(RegularCycle, SingleMethodReadsRowByRowWithAWaitEach) {
  ASSERT_EQ(MinMod.RegularCount, 6);
  const auto revision = FMain.ListView1.Revision;
  const double start = clock.slept();
  PollRegularSensors();
  EXPECT_EQ(Values(Row(main20)), Temperature("21.5"));
  EXPECT_EQ(Values(Row(parasite)), Temperature("4.25"));   // the strong pull-up carries them
  EXPECT_EQ(Values(Row(weak)), Temperature("0.0625"));
  EXPECT_EQ(Values(Row(aux10)), Temperature("-3.5"));
  EXPECT_EQ(Values(Row(monitor)), MonitorValues());
  EXPECT_EQ(Values(blank), AllErr());
  EXPECT_GE(clock.slept() - start, 4.0);  // one conversion wait per thermometer
  EXPECT_EQ(host.doEventsCalls, 4);       // one yield per pass
  EXPECT_GT(FMain.ListView1.Revision, revision);
  EXPECT_EQ(FMain.ListView1.Items.size(), 6u);
}

TEST_P(RegularCycle, GroupMethodWaitsOnceAndRefusesParasitesAndFailedConversions) {
  FMain.Check1.Value = 1;
  const double start = clock.slept();
  PollRegularSensors();
  EXPECT_EQ(Values(Row(main20)), Temperature("21.5"));
  EXPECT_EQ(Values(Row(parasite)), Only("Parasit"));
  EXPECT_EQ(Values(Row(weak)), Only("Err"));  // its conversion start was never accepted
  EXPECT_EQ(Values(Row(aux10)), Temperature("-3.5"));
  EXPECT_EQ(Values(Row(monitor)), MonitorValues());
  EXPECT_EQ(Values(blank), AllErr());
  // The blank row, read as "28", has no node: ReadSensor fails before any reader runs.
  EXPECT_EQ(MinMod.FailedCount, 1);
  EXPECT_EQ(MinMod.FailedConverts[0], Rom(weak));
  EXPECT_GE(clock.slept() - start, 1.0);
  EXPECT_LT(clock.slept() - start, 2.0);  // one wait for all of them
}

TEST_P(RegularCycle, StopDuringASingleReadingEndsTheCycleThere) {
  // The list: the "28" rows in tree order, the "10" row, the "26" row, the blank row.
  const int second = 1;
  host.onDoEvents = [](int call) {
    if (call == 2) Command3_Click();  // Stop, as the second row's first pass starts
  };
  for (int r = 0; r < MinMod.RegularCount; ++r) MinMod.RegularTable[5][static_cast<std::size_t>(r)] = "old";
  PollRegularSensors();
  EXPECT_FALSE(FMain.Timer1.Enabled);
  EXPECT_NE(Values(0)[0], "");
  EXPECT_NE(Values(0)[0], "old");
  EXPECT_NE(Values(0)[0], "Err");
  // The reading under way noticed the stop and measured nothing: the healthy sensor gets
  // no "Err"; it and the rows not reached keep what they held.
  for (int r = second; r < MinMod.RegularCount; ++r) EXPECT_EQ(Values(r), Only("old")) << "row " << r;
}

// The operator deletes the row being read while its reading yields: the reading goes on
// with the device it started with, never with the next row's ROM under the first's tag.
TEST_P(RegularCycle, ARowDeletedDuringItsReadingDoesNotChangeTheDeviceBeingRead) {
  ShowRegularList();
  const std::string first = MinMod.RegularTable[2][0];
  const std::string next = MinMod.RegularTable[2][1];
  adapter->garblePages = 1;  // a second pass, which starts with a yield
  host.onDoEvents = [&](int call) {
    if (call != 2) return;
    ListView1_ItemClick(1);
    Command1_Click();
    Record();
  };
  PollRegularSensors();
  ASSERT_EQ(MinMod.RegularTable[2][0], next);
  // The ROM texts addressed by Match ROM in the second pass.
  std::vector<std::string> addressed;
  const auto& lines = Transcript();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("write 55", 0) != 0 || i + 8 >= lines.size()) continue;
    std::string rom;
    for (std::size_t k = 1; k <= 8; ++k) rom += lines[i + k].substr(lines[i + k].find(' ') + 1, 2);
    addressed.push_back(rom);
    if (lines[i + 9].rfind("write BE", 0) == 0) break;  // the end of the deleted row's reading
  }
  ASSERT_FALSE(addressed.empty());
  EXPECT_EQ(addressed.back(), first);
}

TEST_P(RegularCycle, StopDuringTheGroupConversionPassKeepsEveryRow) {
  FMain.Check1.Value = 1;
  PollRegularSensors();
  std::array<std::array<std::string, 6>, 6> before;
  for (int r = 0; r < MinMod.RegularCount; ++r) before[static_cast<std::size_t>(r)] = Values(r);
  Record();
  host.doEventsCalls = 0;
  host.onDoEvents = [](int call) {
    if (call == 1) Command3_Click();
  };
  PollRegularSensors();
  for (int r = 0; r < MinMod.RegularCount; ++r) EXPECT_EQ(Values(r), before[static_cast<std::size_t>(r)]) << r;
  EXPECT_EQ(CountLines("write BE"), 0) << "no read pass";
  EXPECT_EQ(CountLines("write B4"), 0) << "no power test, no DS2438";
}

TEST_P(RegularCycle, AMalformedRomEndsAGroupCycleAtItsRow) {
  FMain.Check1.Value = 1;
  MinMod.RegularTable[2][static_cast<std::size_t>(blank)] = "ZZ";
  PollRegularSensors();
  for (int r = 0; r < MinMod.RegularCount; ++r) EXPECT_EQ(Values(r), (std::array<std::string, 6>{})) << r;
  FMain.Check1.Value = 0;
  PollRegularSensors();
  EXPECT_EQ(Values(blank), AllErr());  // the single method hands it to ReadSensor
  EXPECT_EQ(Values(Row(monitor)), MonitorValues());
}

// The tick on a discovered network: a cycle at once, the next one the interval after the
// end of the last, and after each a log a reader can take the values from.
TEST_P(RegularCycle, TheTickPollsAndLogsEveryCycle) {
  FMain.Text2.Text = "5";
  std::vector<double> ends;
  std::string log;
  for (int tick = 0; tick < 500; ++tick) {
    const double before = FMain.LastPollTime;
    Timer1_Timer();
    if (FMain.LastPollTime != before) {
      ends.push_back(FMain.LastPollTime);
      EXPECT_NE(Log(), log) << "the log is rewritten after every cycle";
      log = Log();
    }
    clock.Advance(0.05);
  }
  ASSERT_GE(ends.size(), 2u);
  EXPECT_GT(ends[1] - ends[0], 5.0 + 4.0);  // the interval, then a cycle of four waits
  const auto n = log.find("\r\n");
  ASSERT_NE(n, std::string::npos);
  std::vector<std::string> lines;
  for (std::size_t at = n + 2; at < log.size();) {
    const auto end = log.find("\r\n", at);
    lines.push_back(log.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[static_cast<std::size_t>(Row(main20))], "21.5,,,,,,");  // a point in any locale
  EXPECT_EQ(lines[static_cast<std::size_t>(Row(aux10))], "-3.5,,,,,,");
  EXPECT_EQ(lines[static_cast<std::size_t>(Row(monitor))], "25.5,4.98,1.5,2.441,,,");
  EXPECT_EQ(lines[static_cast<std::size_t>(blank)], "Err,Err,Err,Err,Err,Err,");
  EXPECT_FALSE(FMain.Label1.Visible);
}

TEST_P(RegularCycle, ACycleStoppedInItsMiddleIsStillLogged) {
  FMain.Text2.Text = "5";
  host.onDoEvents = [](int call) {
    if (call == 3) Command3_Click();  // the tick's own yield, then two rows' first passes
  };
  Timer1_Timer();
  EXPECT_FALSE(FMain.Timer1.Enabled);
  EXPECT_FALSE(FMain.Label1.Visible);
  const std::string log = Log();
  std::vector<std::string> lines;
  for (std::size_t at = log.find("\r\n") + 2; at < log.size();) {
    const auto end = log.find("\r\n", at);
    lines.push_back(log.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 6u);
  // No earlier cycle: the rows not read keep their empty values, and none reads "Err".
  EXPECT_NE(lines[0], ",,,,,,");
  for (std::size_t r = 1; r < 6; ++r) EXPECT_EQ(lines[r], ",,,,,,") << r;
}

// A stop in the middle of a later cycle: log1.txt keeps the previous cycle's readings for
// the row under way and the rows not reached; nothing reads "Err", nothing goes empty.
TEST_P(RegularCycle, AStopMidCycleKeepsThePreviousReadingsInTheLog) {
  FMain.Text2.Text = "0";
  Timer1_Timer();
  const std::string first = Log();
  ASSERT_NE(first.find("21.5,,,,,,"), std::string::npos) << first;
  clock.Advance(1.0);
  host.doEventsCalls = 0;
  host.onDoEvents = [](int call) {
    if (call == 3) Command3_Click();
  };
  Timer1_Timer();
  EXPECT_FALSE(FMain.Timer1.Enabled);
  const std::string second = Log();
  // The first row was read again (same values on this network), the rest kept.
  EXPECT_EQ(second.substr(second.find("\r\n")), first.substr(first.find("\r\n")));
}

INSTANTIATE_TEST_SUITE_P(Locales, RegularCycle, ::testing::Values('.', ','));

}  // namespace
}  // namespace kelvix::testing
