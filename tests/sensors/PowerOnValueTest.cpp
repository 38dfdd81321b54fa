// A sensor that loses and regains power in the middle of a reading answers with its
// power-on register: 85 C (genuine DS18B20, the B, C and E clones, DS18S20) or 25 C (the
// D clones), and a DS2438 with empty registers (VDD 0). Whatever the moment of the
// re-plug and whatever the kind of part, no such value may come out as a reading under
// the single method, the group method or the special stages: the reading is either the
// value the sensor measured or a failure that names the power-on value.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "RegularNetwork.h"
#include "bus/Clock.h"
#include "network/StartUp.h"
#include "sensors/dsWorks.h"
#include "special/SpecDsWorks.h"

namespace kelvix::testing {
namespace {

// When the sensor loses power, counted on the wire as a master would see it.
enum class Moment {
  BeforeConvert,   // Convert T, in whatever form the reader sends it
  BeforeRead,      // the first Read Scratchpad block after the conversion
  DuringRead,      // after the third byte of that page
  BeforeRecall,    // DS2438: the first Recall Memory after a Convert V
  Never,
};

const char* Name(Moment m) {
  switch (m) {
    case Moment::BeforeConvert: return "before Convert T";
    case Moment::BeforeRead: return "between Convert T and the read";
    case Moment::DuringRead: return "during the read";
    case Moment::BeforeRecall: return "between Convert V and Recall";
    default: return "never";
  }
}

// The simulated adapter that power-cycles one device once, at the chosen moment.
class ReplugAdapter : public sim::SimAdapter {
 public:
  ReplugAdapter(sim::Network& net, sim::DeviceId device, Moment moment)
      : SimAdapter(net), net_(net), device_(device), moment_(moment) {}

  std::int16_t TMBlockIO(std::int32_t handle, std::uint8_t* buffer, std::int16_t count) override {
    const bool addressed = count >= 10 && buffer[0] == 0x55;
    if (addressed && count == 10 && buffer[9] == 0x44 && moment_ == Moment::BeforeConvert) Cycle();
    if (addressed && buffer[9] == 0xBE && moment_ == Moment::BeforeRead) Cycle();
    if (addressed && buffer[9] == 0xBE && moment_ == Moment::DuringRead && !fired_) readsLeft_ = 3;
    if (addressed && count == 11 && buffer[9] == 0xB8 && moment_ == Moment::BeforeRecall) Cycle();
    return SimAdapter::TMBlockIO(handle, buffer, count);
  }
  std::int16_t TMTouchByte(std::int32_t handle, std::int16_t byte) override {
    if (byte == 0x44 && moment_ == Moment::BeforeConvert) Cycle();  // the single method's touched Convert T
    if (byte == 0xFF && readsLeft_ > 0 && --readsLeft_ == 0) Cycle();
    return SimAdapter::TMTouchByte(handle, byte);
  }
  bool fired() const { return fired_; }

 private:
  void Cycle() {
    if (fired_) return;
    fired_ = true;
    net_.PowerCycle(device_);
  }
  sim::Network& net_;
  sim::DeviceId device_;
  Moment moment_;
  bool fired_ = false;
  int readsLeft_ = 0;
};

enum class Method { Single, Group, Special };
const char* Name(Method m) { return m == Method::Single ? "single" : m == Method::Group ? "group" : "special"; }

class PowerOnValues : public RegularNetwork {
 protected:
  // One reading of the device by the method; the slots as the list would take them, or
  // empty slots when a special read failed (the row then keeps its previous values).
  std::array<std::string, 6> ReadBy(Method method, sim::DeviceId d) {
    const std::string rom = Rom(d);
    MinMod.RetryLimit = 10;
    if (method == Method::Special) {
      int result = 1;
      if (rom.rfind("26", 0) == 0) {
        ReadSpecialDs2438(rom, result);
      } else {
        StartSpecialConversion(rom, result);
        if (result != 1) return {};
        SleepMs(1000);
        ReadSpecialDs18x20(rom, result);
      }
      if (result != 1) return {};
      return Slots();
    }
    FMain.Check1.Value = method == Method::Single ? 0 : 1;
    MinMod.FailedCount = 0;
    if (method == Method::Group && rom.rfind("26", 0) != 0) {
      ReadSensor(rom, 0);
      SleepMs(1000);
    }
    ReadSensor(rom, 1);
    return Slots();
  }
  void Use(sim::DeviceId d, Moment moment) {
    replug = std::make_unique<ReplugAdapter>(*network, d, moment);
    InstallAdapter(replug.get());
  }
  std::unique_ptr<ReplugAdapter> replug;
};

struct Part {
  const char* name;
  bool s20;
  sim::Ds18b20Kind kind;
};
const Part kParts[] = {{"genuine DS18B20", false, sim::Ds18b20Kind::Genuine},
                       {"clone B1", false, sim::Ds18b20Kind::CloneB1},
                       {"clone B2", false, sim::Ds18b20Kind::CloneB2},
                       {"clone C", false, sim::Ds18b20Kind::CloneC},
                       {"clone D1", false, sim::Ds18b20Kind::CloneD1},
                       {"clone D2", false, sim::Ds18b20Kind::CloneD2},
                       {"clone E", false, sim::Ds18b20Kind::CloneE},
                       {"DS18S20", true, sim::Ds18b20Kind::Genuine}};

TEST_P(PowerOnValues, ThermometerReplugNeverLogsThePowerOnRegister) {
  int serial = 1;
  for (const Part& part : kParts) {
    for (const Moment moment : {Moment::BeforeConvert, Moment::BeforeRead, Moment::DuringRead}) {
      for (const Method method : {Method::Single, Method::Group, Method::Special}) {
        SCOPED_TRACE(std::string(part.name) + ", " + Name(moment) + ", " + Name(method));
        ResetSharedState();
        network = std::make_unique<sim::Network>(clock);
        const auto rom = sim::MakeRom(part.s20 ? 0x10 : 0x28, static_cast<std::uint64_t>(serial++));
        const sim::DeviceId d = part.s20 ? network->AddDS18S20(network->Line(), rom) : network->AddDS18B20(network->Line(), rom);
        if (!part.s20) network->SetDs18b20Kind(d, part.kind);
        network->SetTemperature(d, 21.5);
        Use(d, moment);
        FMain.Text1.Text = "1000";
        FMain.Timer1.Enabled = true;
        Discover();
        const auto slots = ReadBy(method, d);
        ASSERT_TRUE(replug->fired());
        EXPECT_NE(slots[0], Dec("85"));
        EXPECT_NE(slots[0], Dec("25"));
        if (method == Method::Special) {
          // The stage never waits for a conversion, so it cannot prove a new one: it
          // fails, the row keeps its values, and the next conversion starts at once.
          EXPECT_EQ(slots[0], "");
          EXPECT_NE(MinMod.StatusText.find(" POWER-ON VALUE "), std::string::npos) << MinMod.StatusText;
        } else {
          // Retried with a conversion of its own: the sensor's value.
          EXPECT_EQ(slots, Temperature("21.5")) << MinMod.StatusText;
          if (moment != Moment::DuringRead || method == Method::Group) {
            EXPECT_NE(MinMod.StatusText.find(" POWER-ON VALUE "), std::string::npos) << MinMod.StatusText;
          }
        }
      }
    }
  }
}

// A thermometer stuck converting since power-on keeps its power-on register whatever the
// marker says; the group method proves a conversion before it takes 85 C and finds none.
TEST_P(PowerOnValues, StuckConversionGivesNoPowerOnValue) {
  int serial = 0x40;
  for (const Part& part : kParts) {
    for (const Method method : {Method::Single, Method::Group, Method::Special}) {
      SCOPED_TRACE(std::string(part.name) + ", " + Name(method));
      ResetSharedState();
      network = std::make_unique<sim::Network>(clock);
      const auto rom = sim::MakeRom(part.s20 ? 0x10 : 0x28, static_cast<std::uint64_t>(serial++));
      const sim::DeviceId d = part.s20 ? network->AddDS18S20(network->Line(), rom) : network->AddDS18B20(network->Line(), rom);
      if (!part.s20) network->SetDs18b20Kind(d, part.kind);
      network->SetStuckConverting(d, true);
      Use(d, Moment::Never);
      FMain.Text1.Text = "1000";
      FMain.Timer1.Enabled = true;
      Discover();
      const auto slots = ReadBy(method, d);
      EXPECT_NE(slots[0], Dec("85"));
      EXPECT_NE(slots[0], Dec("25"));
      if (method == Method::Single) {
        EXPECT_EQ(slots[0], "Err");
      }
      if (method == Method::Group) {
        EXPECT_EQ(slots[0], "Err");
        EXPECT_NE(MinMod.StatusText.find(" POWER-ON VALUE "), std::string::npos) << MinMod.StatusText;
      }
    }
  }
}

// A sensor that really reads its power-on temperature is still read: a genuine part shows
// the conversion in byte 6; a clone under the group method is proven by a conversion
// followed to its end.
TEST_P(PowerOnValues, ARealPowerOnTemperatureIsStillRead) {
  struct Case {
    const char* name;
    sim::Ds18b20Kind kind;
    double celsius;
    bool special;  // read in the special list too
  };
  const Case cases[] = {{"genuine at 85", sim::Ds18b20Kind::Genuine, 85.0, true},
                        {"clone B1 at 85", sim::Ds18b20Kind::CloneB1, 85.0, false},
                        {"clone D1 at 25", sim::Ds18b20Kind::CloneD1, 25.0, false}};
  int serial = 0x80;
  for (const Case& c : cases) {
    for (const Method method : {Method::Single, Method::Group, Method::Special}) {
      if (method == Method::Special && !c.special) continue;
      SCOPED_TRACE(std::string(c.name) + ", " + Name(method));
      ResetSharedState();
      network = std::make_unique<sim::Network>(clock);
      const sim::DeviceId d = network->AddDS18B20(network->Line(), sim::MakeRom(0x28, static_cast<std::uint64_t>(serial++)));
      network->SetDs18b20Kind(d, c.kind);
      network->SetTemperature(d, c.celsius);
      Use(d, Moment::Never);
      FMain.Text1.Text = "1000";
      FMain.Timer1.Enabled = true;
      Discover();
      // The group and special readers see the power-on register of a fresh part first if
      // nothing converted it yet; one reading before makes the case a running sensor.
      ReadBy(method, d);
      EXPECT_EQ(ReadBy(method, d), Temperature(c.celsius == 85.0 ? "85" : "25")) << MinMod.StatusText;
    }
  }
}

TEST_P(PowerOnValues, Ds2438ReplugBetweenConvertVAndRecallGivesNoZeroVdd) {
  int serial = 0x100;
  for (const Method method : {Method::Single, Method::Group, Method::Special}) {
    SCOPED_TRACE(Name(method));
    ResetSharedState();
    network = std::make_unique<sim::Network>(clock);
    const sim::DeviceId d = network->AddDS2438(network->Line(), sim::MakeRom(0x26, static_cast<std::uint64_t>(serial++)));
    network->SetTemperature(d, 21.5);
    network->SetVoltages(d, 4.98, 2.5);
    Use(d, Moment::BeforeRecall);
    FMain.Text1.Text = "1000";
    FMain.Timer1.Enabled = true;
    Discover();
    const auto slots = ReadBy(method, d);
    ASSERT_TRUE(replug->fired());
    EXPECT_EQ(slots, (std::array<std::string, 6>{Dec("21.5"), Dec("4.98"), Dec("2.5"), "0", "", ""}));
    EXPECT_EQ(MinMod.StatusText, Rom(d) + " POWER-ON VALUE 1");
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, PowerOnValues, ::testing::Values('.'));

}  // namespace
}  // namespace kelvix::testing
