// The special pass over a simulated network in virtual time: each row's schedule, what
// the rows hold after each kind of outcome, and the pass's own failure rule.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bus/Failure.h"
#include "special/SpecialNetwork.h"

using namespace kelvix;
using kelvix::testing::SpecialNetwork;

namespace {

class SpecialPass : public SpecialNetwork {
 protected:
  sim::DeviceId AddB20(std::uint64_t serial, double celsius, sim::Power power = sim::Power::External) {
    const auto device = network_->AddDS18B20(network_->Line(), sim::MakeRom(0x28, serial), power);
    network_->SetTemperature(device, celsius);
    return device;
  }
  // The "Time" stamps of the readings a row gets while the clock runs for `seconds`.
  std::vector<std::string> ReadingTimes(int row, double seconds) {
    std::vector<std::string> times;
    const double end = clock_.slept() + seconds;
    while (clock_.slept() < end) {
      const std::string before = Time(row);
      Tick();
      if (Time(row) != before) times.push_back(Time(row));
    }
    return times;
  }
};

int SecondsOf(const std::string& time) { return *ParseTimeOfDay(time); }

TEST_F(SpecialPass, EmptyListTouchesNeitherViewNorLog) {
  const auto revision = FMain.ListView2.Revision;
  RunFor(2);
  EXPECT_EQ(FMain.ListView2.Revision, revision);
  EXPECT_FALSE(LogExists());
}

TEST_F(SpecialPass, NewRowStartsAtOnceAndIsReadOnceTheConversionTimeHasPassed) {
  const int row = AddRow(AddB20(1, 21.5));
  Tick();
  EXPECT_EQ(Convert(row), "1");
  EXPECT_NEAR(*ParseDecimal(Timer(row)), 36000.0, 0.1);  // after the probe and start
  EXPECT_EQ(Time(row), "");
  EXPECT_EQ(Value(row), "");
  EXPECT_FALSE(LogExists());  // only a conversion started: view refreshed, no log
  EXPECT_EQ(FMain.ListView2.Items.at(0).at(11), "1");

  const double started = *ParseDecimal(Timer(row));
  ASSERT_TRUE(RunUntilValueChanges(row, 3));
  const double readAt = clock_.Now().seconds;
  EXPECT_GT(readAt - started, 1.0);  // Text1 is 1000 ms
  EXPECT_LT(readAt - started, 1.2);
  EXPECT_EQ(Value(row), "21.5");
  EXPECT_EQ(Time(row), "10:00:01");
  EXPECT_EQ(Convert(row), "1");  // the next conversion is already running
  EXPECT_GT(*ParseDecimal(Timer(row)), started + 1.0);
  EXPECT_EQ(Log(), "21.5,,,,,,1," + Timer(row) + "," + DayNumberText(46000 + SecondsOf("10:00:01") / 86400.0) +
                       "\r\n");
  EXPECT_EQ(FMain.ListView2.Items.at(0).at(5), "21.5");
}

TEST_F(SpecialPass, HealthyRowIsReadOncePerIntervalOnWholeSeconds) {
  FMain.Text4.Text = "5";
  // A temperature that keeps changing: up to half a degree a second.
  const sim::Profile profile{20.0, 10.0, 120.0, 0.0};
  const auto device = AddB20(1, 0);
  network_->SetTemperatureProfile(device, profile);
  const auto at = [&](double seconds) { return profile.base + profile.amplitude * std::sin(2 * M_PI * seconds / 120.0); };
  const int row = AddRow(device);
  std::vector<std::string> times;
  std::string started;  // "Timer" of the conversion that the next reading takes
  while (times.size() < 8) {
    const std::string before = Time(row);
    const std::string timer = Timer(row);
    Tick();
    if (Time(row) == before) continue;
    times.push_back(Time(row));
    if (!started.empty()) {
      // The value was converted right after the previous reading, at the start of the
      // period (12-bit conversion, 750 ms), not at the moment it is read.
      const double value = *ParseDecimal(Value(row));
      EXPECT_NEAR(value, at(*ParseDecimal(started) + 0.75), 0.07) << Time(row);
    }
    started = Timer(row);
  }
  // Due when the whole second is strictly past stamp + 5: one reading every 6 s.
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_EQ(SecondsOf(times[i]) - SecondsOf(times[i - 1]), 6);
}

TEST_F(SpecialPass, SpecialIntervalField) {
  struct Case {
    const char* text4;
    int minReadings, maxReadings;
  };
  // Empty and "0": due again at the next whole second (at most one reading a second);
  // a day or more: the time of day never gets past it.
  const Case cases[] = {{"", 12, 20}, {"0", 12, 20}, {"86400", 0, 0}, {"99999999999999", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text4);
    SetUp();
    FMain.Text4.Text = c.text4;
    const int row = AddRow(AddB20(1, 21.5));
    const auto times = ReadingTimes(row, 20);
    EXPECT_GE(static_cast<int>(times.size()), c.minReadings);
    EXPECT_LE(static_cast<int>(times.size()), c.maxReadings);
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(SecondsOf(times[i]) - SecondsOf(times[i - 1]), 1);
    if (c.maxReadings == 0) {
      EXPECT_EQ(Convert(row), "");
      EXPECT_EQ(network_->BusTimeSeconds(), 0.0);
    }
    TearDown();
  }
}

TEST_F(SpecialPass, UnusableConversionTimeLeavesPendingRowsUnread) {
  for (const char* text1 : {"", "abc", "40000", "-1"}) {
    SCOPED_TRACE(text1);
    SetUp();
    FMain.Text1.Text = text1;
    const int row = AddRow(AddB20(1, 21.5));
    Tick();
    EXPECT_EQ(Convert(row), "1");  // an idle row is still started
    RunFor(5);                    // the pending row fails its step, alone: no error
    EXPECT_EQ(Value(row), "");

    // A second pending row makes a second failure in every pass.
    const int second = AddRow(AddB20(2, 22.0));
    Tick();
    EXPECT_EQ(Convert(second), "1");
    EXPECT_THROW(PollSpecialSensors(), Failure);
    TearDown();
  }
}

TEST_F(SpecialPass, SensorOffTheBusKeepsItsRowAndIsProbedEveryTick) {
  const auto device = AddB20(1, 21.5);
  const int row = AddRow(device);
  ASSERT_TRUE(RunUntilValueChanges(row, 3));
  network_->Unplug(device);
  RunFor(1);  // due again from the next whole second on
  std::vector<std::string> cells;
  for (int c = 5; c <= 13; ++c) cells.push_back(Cell(c, row));
  for (int tick = 0; tick < 100; ++tick) {
    const double bus = network_->BusTimeSeconds();
    Tick();
    EXPECT_GT(network_->BusTimeSeconds(), bus);  // probed
  }
  for (int c = 5; c <= 13; ++c) EXPECT_EQ(Cell(c, row), cells[c - 5]);

  network_->Plug(device);
  ASSERT_TRUE(RunUntilValueChanges(row, 3) || Value(row) == "21.5");
  EXPECT_NE(Time(row), cells[8]);
}

TEST_F(SpecialPass, FailedStartStampsTimeAndWaitsOneInterval) {
  FMain.Text4.Text = "5";
  // Powered from the data line only and given no strong pull-up, it never shows a
  // conversion in progress.
  const int row = AddRow(AddB20(1, 21.5, sim::Power::ParasiteBrownout));
  Tick();
  EXPECT_EQ(Convert(row), "0");
  EXPECT_EQ(Time(row), "10:00:00");
  EXPECT_EQ(MinMod.StatusText, Rom(row) + " TEMPCONVERT COMMANDSEND 10");
  const std::string timer = Timer(row);
  while (clock_.Now().seconds < 36006.0) {
    Tick();
    ASSERT_EQ(Timer(row), timer) << "attempted again at " << TimeOfDayText();
  }
  Tick();
  EXPECT_EQ(Time(row), "10:00:06");
  EXPECT_EQ(Convert(row), "0");
}

TEST_F(SpecialPass, PowerLossBetweenStartAndReadIsRefusedAndTheRowRecovers) {
  const auto device = AddB20(1, 21.5);
  network_->SetEepromAlarms(device, 0x4B, 0x46);
  const int row = AddRow(device);
  ASSERT_TRUE(RunUntilValueChanges(row, 3));
  const std::string time = Time(row);
  const std::string timer = Timer(row);

  network_->PowerCycle(device);  // during the conversion started after that reading
  network_->SetTemperature(device, 30.0);
  for (int tick = 0; tick < 60 && Timer(row) == timer; ++tick) Tick();
  EXPECT_EQ(MinMod.StatusText, Rom(row) + " POWER-ON VALUE 1");
  EXPECT_EQ(Value(row), "21.5");  // the refused scratchpad changes nothing
  EXPECT_EQ(Time(row), time);
  EXPECT_EQ(Convert(row), "1");  // the next conversion started at once

  // "Time" kept its old stamp, so the row is due at once and read after the conversion.
  const double restarted = *ParseDecimal(Timer(row));
  ASSERT_TRUE(RunUntilValueChanges(row, 2));
  EXPECT_EQ(Value(row), "30");
  EXPECT_LT(clock_.Now().seconds - restarted, 1.2);
}

TEST_F(SpecialPass, Ds2438RowIsReadWholeWheneverDue) {
  FMain.Text4.Text = "2";
  const auto device = network_->AddDS2438(network_->Line(), sim::MakeRom(0x26, 7));
  network_->SetTemperature(device, 25.5);
  network_->SetVoltages(device, 4.98, 2.3);
  network_->SetCurrentRegister(device, 10);
  const int row = AddRow(device);
  Convert(row) = "left";
  Timer(row) = "alone";
  Tick();
  EXPECT_EQ((std::vector<std::string>{Cell(5, row), Cell(6, row), Cell(7, row), Cell(8, row), Cell(9, row),
                                      Cell(10, row)}),
            (std::vector<std::string>{"25.5", "4.98", "2.3", "2.441", "", ""}));
  EXPECT_EQ(Time(row), "10:00:00");
  const auto times = ReadingTimes(row, 12);
  ASSERT_EQ(times.size(), 4u);
  for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(SecondsOf(times[i]), 36000 + 3 * (static_cast<int>(i) + 1));
  EXPECT_EQ(Convert(row), "left");
  EXPECT_EQ(Timer(row), "alone");
  EXPECT_EQ(Log().substr(0, 27), "25.5,4.98,2.3,2.441,,,left,");
}

TEST_F(SpecialPass, SecondUnreadableTimeEndsThePass) {
  const int bad = AddRow(AddB20(1, 21.5));
  const int good = AddRow(AddB20(2, 22.0));
  Time(bad) = "not a time";
  Tick();  // one failure: the row is skipped, the pass goes on
  EXPECT_EQ(Convert(bad), "");
  EXPECT_EQ(Convert(good), "1");

  SetUp();
  const int first = AddRow(AddB20(1, 21.5));
  const int second = AddRow(AddB20(2, 22.0));
  const int third = AddRow(AddB20(3, 23.0));
  Time(first) = "25:00:00";
  Time(second) = "12:3";
  const auto revision = FMain.ListView2.Revision;
  EXPECT_THROW(PollSpecialSensors(), Failure);
  EXPECT_EQ(Convert(third), "");  // not reached
  EXPECT_EQ(FMain.ListView2.Revision, revision);
}

TEST_F(SpecialPass, UnwritableLogRunsTheEndTwiceThenFails) {
  const int row = AddRow(AddB20(1, 21.5));
  Tick();
  SetDataFolder((folder_ / "missing").string());
  // Tick until the pass that reads the row: its end fails twice and the pass fails.
  bool failed = false;
  for (int tick = 0; tick < 40 && !failed; ++tick) {
    const auto revision = FMain.ListView2.Revision;
    try {
      Tick();
    } catch (const Failure&) {
      failed = true;
      EXPECT_EQ(FMain.ListView2.Revision, revision + 2);  // the list refreshed twice
    }
  }
  ASSERT_TRUE(failed);
  EXPECT_EQ(Value(row), "21.5");  // the reading itself stays in the table
  SetDataFolder(folder_.string());
  Time(row) = "";
  ASSERT_NO_THROW(RunFor(2));
  EXPECT_TRUE(LogExists());
}

TEST_F(SpecialPass, UnservedFamilyRowIsSkipped) {
  const int row = AddRow(network_->AddGeneric(network_->Line(), sim::MakeRom(0x22, 5)));
  const int next = AddRow(AddB20(1, 21.5));
  RunFor(3);
  EXPECT_EQ(Convert(row), "");
  EXPECT_EQ(Time(row), "");
  EXPECT_EQ(Value(row), "");
  EXPECT_EQ(Value(next), "21.5");
}

TEST_F(SpecialPass, DevicesBehindACouplerAreReachedThroughTheirTagCodes) {
  const auto coupler = network_->AddDS2409(network_->Line(), sim::MakeRom(0x1F, 9));
  const std::string c = sim::RomText(network_->RomOf(coupler));
  const auto onMain = network_->AddDS18B20(network_->MainOf(coupler), sim::MakeRom(0x28, 4));
  const auto onAux = network_->AddDS18S20(network_->AuxOf(coupler), sim::MakeRom(0x10, 5));
  network_->SetTemperature(onMain, 5.25);
  network_->SetTemperature(onAux, 19.5);
  const int main = AddRow(onMain, "55" + c + "A5");
  const int aux = AddRow(onAux, "55" + c + "33FFFFFF");
  RunFor(3);
  EXPECT_EQ(Value(main), "5.25");
  EXPECT_EQ(Value(aux), "19.5");
}

// A DS18x20 below zero has 0xFF as its temperature high byte, as an empty bus reads; it
// must still be read, and a sensor that warms up again must not be lost.
TEST_F(SpecialPass, SensorBelowZeroIsStillRead) {
  struct Case {
    double celsius;
    const char* text;
  };
  const Case cases[] = {{-0.0625, "-0.0625"}, {-10.125, "-10.125"}, {-16, "-16"}, {-25.0625, "-25.0625"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetUp();
    const auto b20 = AddB20(1, 3.5);
    const auto s20 = network_->AddDS18S20(network_->Line(), sim::MakeRom(0x10, 2));
    network_->SetTemperature(s20, 3.5);
    const int row = AddRow(b20);
    const int other = AddRow(s20);
    RunFor(3);
    network_->SetTemperature(b20, c.celsius);
    network_->SetTemperature(s20, -0.5);
    RunFor(4);
    EXPECT_EQ(Value(row), c.text);
    EXPECT_EQ(Value(other), "-0.5");
    network_->SetTemperature(b20, 0.5);
    RunFor(4);
    EXPECT_EQ(Value(row), "0.5");
    TearDown();
  }
}

}  // namespace
