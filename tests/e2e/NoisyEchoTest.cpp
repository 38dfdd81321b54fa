// A read slot flipped while a block goes out changes only what the adapter hands back,
// never what the reader sends next: the next block of the same reading still addresses
// the right device, so the flip costs no pass and no retry message.
#include <gtest/gtest.h>

#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "e2e/DayNetwork.h"
#include "form/convert.h"
#include "network/StartUp.h"
#include "sensors/dsWorks.h"
#include "ui/DataFolderFixture.h"
#include "ui/FMain.h"

namespace kelvix {
namespace {

// Flips one bit of what the first transfer of the given length reads back, as a noisy
// bus flips the sample of a written 1 bit; the bytes on the wire are as sent.
class FlippedEchoAdapter : public sim::SimAdapter {
 public:
  FlippedEchoAdapter(sim::Network& net, int length, int byteIndex) : SimAdapter(net), length_(length), at_(byteIndex) {}
  std::int16_t TMBlockIO(std::int32_t handle, std::uint8_t* buffer, std::int16_t count) override {
    const std::int16_t result = SimAdapter::TMBlockIO(handle, buffer, count);
    if (count == length_ && !flipped) {
      buffer[at_] ^= 0x08;
      flipped = true;
    }
    return result;
  }
  bool flipped = false;

 private:
  int length_, at_;
};

class NoisyEcho : public testing::DataFolderTest {
 protected:
  VirtualClock clock{LocalTime{46000, 9 * 3600.0}};
  e2e::DayNetwork day{clock};
};

TEST_F(NoisyEcho, AFlippedRomByteInTheConvertEchoCostsNoPass) {
  SetDecimalSeparator('.');
  InstallClock(&clock);
  // The Convert T block of a thermometer on the adapter's line is Match ROM and the ROM,
  // nine bytes; its last ROM byte comes back with one bit flipped.
  FlippedEchoAdapter adapter(*day.net, 9, 8);
  InstallAdapter(&adapter);
  StartUp();  // no settings file: discovery and the tree, which the reading needs
  SetText(FMain.Text3, "20");
  FMain.Timer1.Enabled = true;
  ReadSensor(day.room.rom, 0);
  InstallClock(nullptr);
  EXPECT_TRUE(adapter.flipped);
  EXPECT_EQ(MinMod.ReadValues[0], day.room.values[0]);
  EXPECT_EQ(MinMod.StatusText, "");  // no " CRC FAILED " pass
}

}  // namespace
}  // namespace kelvix
