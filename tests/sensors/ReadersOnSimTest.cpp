// One reading of one sensor through ReadSensor on the simulated network: the temperatures
// and voltages of the data sheets' register examples, the single method's bounded passes,
// the group method's marker and power tests, and ReadSensor's own failure path.
#include <gtest/gtest.h>

#include "RegularNetwork.h"
#include "bus/Clock.h"
#include "sensors/dsWorks.h"

namespace kelvix::testing {
namespace {

using ReadersOnSim = RegularNetwork;

// One sensor of each register example, on the line and behind both branches of a coupler.
class Examples : public RegularNetwork {
 protected:
  void SetUp() override {
    RegularNetwork::SetUp();
    const auto coupler = network->AddDS2409(network->Line(), sim::MakeRom(0x1F, 0x77));
    const sim::SegmentId main = network->MainOf(coupler), aux = network->AuxOf(coupler);
    b20 = {network->AddDS18B20(network->Line(), sim::MakeRom(0x28, 1)),
           network->AddDS18B20(main, sim::MakeRom(0x28, 2)), network->AddDS18B20(aux, sim::MakeRom(0x28, 3))};
    s20 = {network->AddDS18S20(main, sim::MakeRom(0x10, 4)), network->AddDS18S20(network->Line(), sim::MakeRom(0x10, 5))};
    monitors = {network->AddDS2438(aux, sim::MakeRom(0x26, 6)), network->AddDS2438(network->Line(), sim::MakeRom(0x26, 7))};
    Discover();
  }
  std::vector<sim::DeviceId> b20, s20, monitors;
};

TEST_P(Examples, ScratchpadExamplesComeOutAsTheirTemperaturesUnderBothMethods) {
  struct Case {
    bool ds18b20;
    int index;
    double celsius;
    std::uint8_t low, high;
    const char* text;
  };
  const Case cases[] = {{true, 0, 25.0625, 0x91, 0x01, "25.0625"}, {true, 1, -10.125, 0x5E, 0xFF, "-10.125"},
                        {true, 2, 85.0, 0x50, 0x05, "85"},        {false, 0, 25.0, 0x32, 0x00, "25"},
                        {false, 1, -0.5, 0xFF, 0xFF, "-0.5"}};
  for (const Case& c : cases) {
    const sim::DeviceId d = c.ds18b20 ? b20[c.index] : s20[c.index];
    network->SetTemperature(d, c.celsius);
  }
  for (const int method : {0, 1}) {
    FMain.Check1.Value = method;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.text) + (method == 0 ? " single" : " group"));
      const sim::DeviceId d = c.ds18b20 ? b20[c.index] : s20[c.index];
      MinMod.ReadValues = {"x", "x", "x", "x", "x", "x"};
      if (method == 0) {
        ReadSensor(Rom(d), 0);
      } else {
        ReadSensor(Rom(d), 0);
        SleepMs(1000);
        ReadSensor(Rom(d), 1);
      }
      EXPECT_EQ(Slots(), Temperature(c.text));
      const auto pad = network->Scratchpad(d);
      EXPECT_EQ(pad[0], c.low);
      EXPECT_EQ(pad[1], c.high);
      EXPECT_EQ(MinMod.StatusText, "");
    }
  }
}

TEST_P(Examples, Ds2438RegisterExamplesFillFourSlotsUnderBothMethods) {
  network->SetTemperature(monitors[0], 25.5);
  network->SetVoltages(monitors[0], 4.98, 3.3);
  network->SetCurrentRegister(monitors[0], 10);
  network->SetTemperature(monitors[1], -10.0);
  network->SetVoltages(monitors[1], 5.12, 0.07);
  network->SetCurrentRegister(monitors[1], -10);
  const std::array<std::string, 6> expected[] = {{Dec("25.5"), Dec("4.98"), Dec("3.3"), Dec("2.441"), "", ""},
                                                 {"-10", Dec("5.12"), Dec("0.07"), Dec("-2.441"), "", ""}};
  for (const int method : {0, 1}) {
    FMain.Check1.Value = method;
    for (std::size_t m = 0; m < 2; ++m) {
      SCOPED_TRACE(m);
      MinMod.ReadValues = {"x", "x", "x", "x", "Err", "Err"};
      ReadSensor(Rom(monitors[m]), method);
      EXPECT_EQ(Slots(), expected[m]);
    }
  }
  const auto page = network->Scratchpad(monitors[1]);
  EXPECT_EQ(page[1], 0x00);  // -10 degrees: 0x00, 0xF6
  EXPECT_EQ(page[2], 0xF6);
  EXPECT_EQ(page[5], 0xF6);  // current -10: 0xF6, 0xFF
  EXPECT_EQ(page[6], 0xFF);
}

// Behind a coupler: the tag code switches the branch on before the device is addressed,
// and all lines go off after the reading, in this order on the wire.
TEST_P(Examples, SingleMethodBusSequenceBehindACoupler) {
  network->SetTemperature(b20[1], 21.5);
  network->SetBusTiming(sim::BusTiming::Ds2480b9600);
  Record();
  ReadSensor(Rom(b20[1]), 0);
  EXPECT_EQ(Slots(), Temperature("21.5"));
  // The wire as one line per step: the eight ROM bytes after a Match ROM and the names of
  // the devices that answered are left out, and the nine bytes of a page read are one step.
  std::vector<std::string> steps;
  const auto& lines = Transcript();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i].substr(0, lines[i].find(" from "));
    if (line.rfind("read", 0) == 0) line = "read";
    if (line == "read" && !steps.empty() && steps.back().rfind("read", 0) == 0) {
      steps.back() = "read x" + std::to_string(std::stoi("0" + steps.back().substr(steps.back().find('x') + 1)) + 1);
      continue;
    }
    if (line == "read") line = "read x1";
    steps.push_back(line);
    if (line == "write 55") i += 8;
  }
  // The tag code (Match ROM to the coupler, Direct-on Main), the device's Match ROM and
  // the marker in TH and TL (the configuration byte of ones reads as a slot), Convert T
  // with the strong pull-up after it, the wait, the normal level, the two finished-test
  // touches, the scratchpad with its CRC, and all lines off confirmed.
  const std::vector<std::string> expected = {
      "reset presence", "write 55",     "write A5", "reset presence", "write 55", "write 4E", "write A5",
      "write 5A",       "read x1",      "reset presence", "write 55", "level strong-after-byte",
      "write 44",       "level strong", "level normal", "write 01",   "write 01", "reset presence",
      "write 55",       "write BE",     "read x9",      "reset presence", "write CC", "write 66", "read x1"};
  EXPECT_EQ(steps, expected) << ::testing::PrintToString(lines);
  EXPECT_GE(clock.slept(), 1.0);
}

TEST_P(ReadersOnSim, SingleMethodGivesUpAfterElevenUnfinishedPassesAtRetryLimit100) {
  const auto coupler = network->AddDS2409(network->Line(), sim::MakeRom(0x1F, 0x10));
  const auto d = network->AddDS18B20(network->AuxOf(coupler), sim::MakeRom(0x28, 0x11));
  Discover();
  network->SetStuckConverting(d, true);
  MinMod.RetryLimit = 100;
  Record();
  const double start = clock.slept();
  ReadSensor(Rom(d), 0);
  EXPECT_EQ(Slots(), Only("Err"));
  EXPECT_EQ(host.doEventsCalls, 11);                 // one yield at the start of every pass
  // A full conversion wait each, plus the bus work of the pass (the marker, Convert T,
  // the finished test: under a tenth of a second).
  EXPECT_GE(clock.slept() - start, 11.0);
  EXPECT_LT(clock.slept() - start, 12.1);
  EXPECT_EQ(CountLines("level strong-after-byte"), 11);
  EXPECT_EQ(MinMod.StatusText, Rom(d) + " TEMPCONVERT FAILED 10");
  EXPECT_EQ(FMain.Label6.Caption, MinMod.StatusText);
  ASSERT_GE(Transcript().size(), 2u);
  EXPECT_EQ(Transcript()[Transcript().size() - 2].rfind("write 66", 0), 0u) << "all lines off after the failure";
}

TEST_P(ReadersOnSim, SingleMethodCountsCrcAndConversionFailuresTogether) {
  const auto d = network->AddDS18B20(network->Line(), sim::MakeRom(0x28, 0x21));
  network->SetTemperature(d, 19.0);
  Discover();
  MinMod.RetryLimit = 30;
  adapter->garblePages = 3;
  host.onDoEvents = [&](int call) {
    if (call == 4) network->SetStuckConverting(d, true);
  };
  ReadSensor(Rom(d), 0);
  // Three CRC failures make j = 3; the unfinished fourth pass says 3 and makes j = 4,
  // which is over 30 / 10.
  EXPECT_EQ(host.doEventsCalls, 4);
  EXPECT_EQ(MinMod.StatusText, Rom(d) + " TEMPCONVERT FAILED 3");
  EXPECT_EQ(Slots(), Only("Err"));
}

TEST_P(ReadersOnSim, SingleMethodDeliversAfterACrcFailureAndKeepsItsMessage) {
  const auto d = network->AddDS18S20(network->Line(), sim::MakeRom(0x10, 0x22));
  network->SetTemperature(d, 23.5);
  Discover();
  adapter->garblePages = 1;
  ReadSensor(Rom(d), 0);
  EXPECT_EQ(Slots(), Temperature("23.5"));
  EXPECT_EQ(host.doEventsCalls, 2);
  EXPECT_EQ(FMain.Label6.Caption, Rom(d) + " CRC FAILED 1");
}

// A retry count of 0 means one attempt and no retry: on a fault-free bus every reader
// reads, behind a coupler too; with every block cut short, every reader fails at once.
TEST_P(ReadersOnSim, RetryLimitZeroReadsOnAFaultFreeBusAndFailsAtTheFirstFault) {
  const auto coupler = network->AddDS2409(network->Line(), sim::MakeRom(0x1F, 0x30));
  const auto line = network->AddDS18B20(network->Line(), sim::MakeRom(0x28, 0x31));
  const auto behind = network->AddDS18S20(network->MainOf(coupler), sim::MakeRom(0x10, 0x32));
  const auto monitor = network->AddDS2438(network->Line(), sim::MakeRom(0x26, 0x33));
  network->SetTemperature(line, 21.5);
  network->SetTemperature(behind, -3.5);
  network->SetTemperature(monitor, 25.5);
  Discover();
  MinMod.RetryLimit = 0;
  for (const int method : {0, 1}) {
    FMain.Check1.Value = method;
    SCOPED_TRACE(method);
    for (const auto& [device, text] : {std::pair{line, "21.5"}, std::pair{behind, "-3.5"}}) {
      MinMod.ReadValues = {"a", "b", "c", "d", "e", "f"};
      ReadSensor(Rom(device), 0);
      if (method == 1) {
        EXPECT_EQ(MinMod.FailedCount, 0);
        SleepMs(1000);
        ReadSensor(Rom(device), 1);
      }
      EXPECT_EQ(Slots(), Temperature(text));
    }
    ReadSensor(Rom(monitor), 1);
    EXPECT_EQ(Slots()[0], Dec("25.5"));
    EXPECT_EQ(MinMod.StatusText, "") << "no retry was needed";
  }
  network->faults().blockCutRate = 1.0;
  FMain.Check1.Value = 0;
  ReadSensor(Rom(line), 0);
  EXPECT_EQ(Slots(), Only("Err"));
}

TEST_P(ReadersOnSim, AFailingAllLinesOffOverwritesAGoodReading) {
  const auto coupler = network->AddDS2409(network->Line(), sim::MakeRom(0x1F, 0x40));
  const auto monitor = network->AddDS2438(network->MainOf(coupler), sim::MakeRom(0x26, 0x41));
  const auto b20 = network->AddDS18B20(network->AuxOf(coupler), sim::MakeRom(0x28, 0x42));
  network->SetTemperature(b20, 12.5);
  Discover();
  MinMod.RetryLimit = 2;
  // One cut block is retried and the reading stands.
  adapter->cutAllLinesOff = 1;
  ReadSensor(Rom(b20), 0);
  EXPECT_EQ(Slots(), Temperature("12.5"));
  EXPECT_EQ(FMain.Label6.Caption, " OPENALL 1");
  // Three are one more than the limit allows.
  for (const int method : {0, 1}) {
    FMain.Check1.Value = method;
    adapter->cutAllLinesOff = 3;
    ReadSensor(Rom(monitor), 1);
    EXPECT_EQ(Slots(), AllErr());
    EXPECT_EQ(FMain.Label6.Caption, " OPENALL 2");
  }
}

TEST_P(ReadersOnSim, GroupMethodMarkerPowerAndConversionTests) {
  const auto good = network->AddDS18B20(network->Line(), sim::MakeRom(0x28, 0x51));
  const auto parasite = network->AddDS18B20(network->Line(), sim::MakeRom(0x28, 0x52), sim::Power::Parasite);
  const auto weak = network->AddDS18S20(network->Line(), sim::MakeRom(0x10, 0x53), sim::Power::ParasiteBrownout);
  const auto cycled = network->AddDS18B20(network->Line(), sim::MakeRom(0x28, 0x54));
  network->SetTemperature(good, 30.0625);
  network->SetTemperature(parasite, 20.0);
  network->SetEepromAlarms(cycled, 0x4B, 0x46);
  Discover();
  FMain.Check1.Value = 1;
  MinMod.RetryLimit = 3;
  for (const auto d : {good, parasite, cycled, weak}) ReadSensor(Rom(d), 0);
  // Without the strong pull-up the weak parasite sensor cannot hold its conversion: it is
  // recorded after RetryLimit + 1 attempts.
  ASSERT_EQ(MinMod.FailedCount, 1);
  EXPECT_EQ(MinMod.FailedConverts[0], Rom(weak));
  EXPECT_EQ(MinMod.StatusText, Rom(weak) + " TEMPCONVERT COMMANDSEND 3");
  // A yield after every attempt of both exchanges, but for the last, which fails first.
  EXPECT_EQ(host.doEventsCalls, 3 * 2 + 1 + 3);
  network->PowerCycle(cycled);  // loses the 0xFF marker, comes back with 0x4B / 0x46
  SleepMs(1000);
  Record();
  ReadSensor(Rom(good), 1);
  EXPECT_EQ(Slots(), Temperature("30.0625"));
  ReadSensor(Rom(parasite), 1);
  EXPECT_EQ(Slots(), Only("Parasit"));
  const auto linesBefore = Transcript().size();
  ReadSensor(Rom(weak), 1);
  EXPECT_EQ(Slots(), Only("Err"));
  EXPECT_EQ(Transcript().size(), linesBefore) << "a recorded ROM is not read";
  // The power-on scratchpad is no reading: the marker is written again, a conversion is
  // followed to its end, and its result stands.
  ReadSensor(Rom(cycled), 1);
  EXPECT_EQ(Slots(), Temperature("20"));
  EXPECT_EQ(MinMod.StatusText, Rom(cycled) + " POWER-ON VALUE 1");
}

TEST_P(ReadersOnSim, ReadSensorFailsOnItsOwnLookups) {
  const auto d = network->AddDS18B20(network->Line(), sim::MakeRom(0x28, 0x61));
  Discover();
  MinMod.StatusText = "earlier";
  FMain.Label6.Caption = "";
  Record();
  for (const char* rom : {"", "28", "2800000000000000"}) {
    MinMod.ReadValues = {"a", "b", "c", "d", "e", "f"};
    ReadSensor(rom, 0);
    EXPECT_EQ(Slots(), AllErr()) << rom;
  }
  EXPECT_TRUE(Transcript().empty());
  EXPECT_EQ(FMain.Label6.Caption, "earlier");  // the lookup comes before the clearing
  ReadSensor(Rom(d), 0);
  EXPECT_NE(Slots()[0], "Err");
}

INSTANTIATE_TEST_SUITE_P(Locales, Examples, ::testing::Values('.', ','));
INSTANTIATE_TEST_SUITE_P(Locales, ReadersOnSim, ::testing::Values('.', ','));

}  // namespace
}  // namespace kelvix::testing
