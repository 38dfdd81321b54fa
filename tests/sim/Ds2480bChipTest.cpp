// The DS2480B chip model byte by byte: what the host sends, what the chip answers and
// what happens on the 1-Wire line.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sim/ds2480b/Ds2480bChip.h"
#include "tests/sim/Ds2480bFakeWire.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kelvix_test::FakeWire;
using kelvix_test::WithCrc;

// Feeds host bytes into the chip model one at a time and collects its answers. The chip drives a
// FakeWire whose counters and records the tests inspect.
class Ds2480bChipTest : public ::testing::Test {
 protected:
  // The chip is built from line.Wire(); line is declared before chip, so it is constructed first.
  Ds2480bChipTest() : chip(line.Wire()) {}

  Bytes Send(const Bytes& in) {
    Bytes out;
    // Receive appends answer bytes to out; a byte with no answer adds nothing.
    for (auto b : in) chip.Receive(b, out);
    return out;
  }
  // Power-on, the timing byte, and a device on the line.
  void SetUp() override {
    line.devices.push_back({WithCrc({0x28, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0})});
    // The first byte after power-on is taken as the timing byte and gets no answer, although the
    // same 0xC1 later answers 0xCD as a reset.
    EXPECT_TRUE(Send({0xC1}).empty());
    EXPECT_EQ(line.resets, 0) << "the timing byte makes no 1-Wire activity";
  }

  FakeWire line;
  sim::Ds2480bChip chip;
};

struct CommandCase {
  const char* what;
  Bytes in;
  Bytes out;
};

TEST_F(Ds2480bChipTest, AnswersCommandsAsTheDatasheetGives) {
  const CommandCase cases[] = {
      {"detect sequence", {0x17, 0x45, 0x5B, 0x0F, 0x91}, {0x16, 0x44, 0x5A, 0x00, 0x93}},
      {"read back written parameters", {0x17, 0x03, 0x45, 0x09, 0x5B, 0x0B}, {0x16, 0x06, 0x44, 0x04, 0x5A, 0x0A}},
      {"strong pull-up duration write", {0x3F}, {0x3E}},
      {"reset with presence, standard and flexible", {0xC1, 0xC5}, {0xCD, 0xCD}},
      {"single bits: write 0, write 1 (read), flexible", {0x81, 0x91, 0x85, 0x95}, {0x80, 0x93, 0x84, 0x97}},
      {"mode switches and accelerator commands are silent", {0xE3, 0xB5, 0xA5, 0xF1}, {}},
      {"bit 0 clear is not a command", {0x80, 0xC0, 0x16}, {}},
      {"data mode echoes, E3 E3 is one data byte", {0xE1, 0x55, 0xE3, 0xE3, 0xFF, 0xE3, 0xC5}, {0x55, 0xE3, 0xFF, 0xCD}},
  };
  // MasterReset and a new timing byte before each case keep the mode, speed and parameters set by
  // one case out of the next.
  for (const auto& c : cases) {
    chip.MasterReset();
    Send({0xC1});
    EXPECT_EQ(Send(c.in), c.out) << c.what;
  }
}

TEST_F(Ds2480bChipTest, EscapedE3ReachesTheLineOnceAndOtherBytesAfterE3AreCommands) {
  // C5 resets and E1 enters data mode. CC is the Skip ROM command, so it is not recorded. E3 E3
  // sends one E3, and 12 follows as data.
  Send({0xC5, 0xE1, 0xCC, 0xE3, 0xE3, 0x12});
  ASSERT_EQ(line.heard.size(), 1u);
  EXPECT_EQ(line.heard[0], (Bytes{0xE3, 0x12})) << "skip ROM, then E3 and 12 on the line";
  EXPECT_TRUE(chip.DataMode());
  // An E3 followed by a command byte leaves data mode and runs that command.
  EXPECT_EQ(Send({0xE3, 0xC5}), (Bytes{0xCD})) << "E3 then a command: back in command mode";
  EXPECT_FALSE(chip.DataMode());
  EXPECT_EQ(Send({0xE3, 0xC5}), (Bytes{0xCD})) << "E3 in command mode changes nothing";
}

TEST_F(Ds2480bChipTest, ResetReportsNoPresenceShortAndProgrammingVoltage) {
  line.devices[0].plugged = false;
  EXPECT_EQ(Send({0xC5}), (Bytes{0xCF}));
  line.shorted = true;
  EXPECT_EQ(Send({0xC5}), (Bytes{0xCC}));
  line.shorted = false;
  line.devices[0].plugged = true;
  chip.SetProgrammingVoltage(true);
  EXPECT_EQ(Send({0xC1}), (Bytes{0xED}));
  // The overdrive reset C9 answers EF, yet the line's reset count must stay unchanged.
  const int before = line.resets;
  EXPECT_EQ(Send({0xC9}), (Bytes{0xEF})) << "no device answers an overdrive reset";
  EXPECT_EQ(line.resets, before);
}

TEST_F(Ds2480bChipTest, BaudRateChangeAppliesToItsOwnAnswer) {
  EXPECT_EQ(chip.Baud(), 9600);
  const double before = chip.SerialSeconds();
  EXPECT_EQ(Send({0x77}), (Bytes{0x76}));
  EXPECT_EQ(chip.Baud(), 115200);
  // The command came at 9600, the answer left at 115200.
  EXPECT_NEAR(chip.SerialSeconds() - before, 10.0 / 9600 + 10.0 / 115200, 1e-9);
  EXPECT_EQ(Send({0x0F}), (Bytes{0x06}));
  chip.MasterReset();
  EXPECT_EQ(chip.Baud(), 9600) << "a master reset returns to 9600";
}

TEST_F(Ds2480bChipTest, PulseOfInfiniteDurationLastsUntilTerminated) {
  // 0x3F sets the pulse duration that the test name calls infinite; 0xED then starts the pulse
  // without an immediate answer.
  Send({0x3F});
  EXPECT_EQ(Send({0xED}), Bytes{});
  EXPECT_TRUE(line.pullup);
  EXPECT_EQ(Send({0xF1}), (Bytes{0xEC})) << "termination has no answer; the pulse answers";
  EXPECT_FALSE(line.pullup);
}

TEST_F(Ds2480bChipTest, PulseOfPredefinedDurationAnswersWhenItsTimeIsUp) {
  Send({0x39});  // 524 ms
  std::vector<sim::ChipAnswer> answers;
  // This overload stamps the byte with the chip's current time and returns answers with the time
  // each is due.
  chip.Receive(0xED, chip.Now(), answers);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].byte, 0xEC);
  EXPECT_FALSE(line.pullup);
  EXPECT_EQ(line.pullupOnCount, 1);
  // The pulse runs from the command's arrival; its answer is out one byte time after.
  EXPECT_NEAR(answers[0].due - chip.ReceivedAt(), 0.524 + 10.0 / 9600, 1e-9);
}

TEST_F(Ds2480bChipTest, SingleBitWithStrongPullupAnswersTwice) {
  Send({0x3F});
  EXPECT_EQ(Send({0x97}), (Bytes{0x97})) << "bit answer at once";
  EXPECT_TRUE(line.pullup);
  EXPECT_EQ(Send({0xF1}), (Bytes{0xEC}));
  EXPECT_FALSE(line.pullup);
}

TEST_F(Ds2480bChipTest, PullupArmedAfterEveryDataByteEndsWithTheNextByte) {
  // 0xEF arms the pull-up and starts a pulse of its own, which F1 ends. Each later data byte
  // switches the pull-up on after its slots.
  Send({0x3F, 0xEF, 0xF1});  // arm, end the command's own pulse
  EXPECT_EQ(Send({0xE1, 0x44}), (Bytes{0x44}));
  EXPECT_TRUE(line.pullup);
  EXPECT_EQ(Send({0xFF}), (Bytes{0xFF}));
  EXPECT_TRUE(line.pullup) << "and again after this byte";
  // E3 returns to command mode, ED re-issues the pulse without arming, and F1 ends it.
  Send({0xE3, 0xED, 0xF1});  // disarm
  EXPECT_FALSE(line.pullup);
}

TEST_F(Ds2480bChipTest, SearchAcceleratorFindsTheRomInSixteenBytes) {
  // This device differs from the first only in byte 1 (0x10 against 0x11), so ROM bit 8 is the
  // only conflict.
  line.devices.push_back({WithCrc({0x28, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66, 0})});
  Bytes request(16, 0x00);  // take 0 at every conflict
  // Reset, data mode, Search ROM, E3 B5 to turn the accelerator on, then data mode again for the
  // 16 request bytes; E3 A5 turns it off. The 18 answer bytes are the reset answer, the F0 echo
  // and 16 response bytes.
  Bytes in = {0xC5, 0xE1, 0xF0, 0xE3, 0xB5, 0xE1};
  in.insert(in.end(), request.begin(), request.end());
  in.insert(in.end(), {0xE3, 0xA5});
  const Bytes out = Send(in);
  ASSERT_EQ(out.size(), 18u);
  EXPECT_EQ(out[0], 0xCD);
  EXPECT_EQ(out[1], 0xF0);
  Bytes rom(8, 0);
  std::vector<int> conflicts;
  for (int n = 0; n < 64; ++n) {
    // Each ROM bit n takes two response bits: bit 2n flags a conflict and bit 2n+1 is the bit
    // taken.
    const int d = (out[2 + (2 * n) / 8] >> ((2 * n) % 8)) & 1;
    const int r = (out[2 + (2 * n + 1) / 8] >> ((2 * n + 1) % 8)) & 1;
    if (r) rom[n / 8] |= static_cast<std::uint8_t>(1 << (n % 8));
    if (d) conflicts.push_back(n);
  }
  const auto& lower = line.devices[1].rom;  // 0x10 < 0x11 at the first differing bit
  EXPECT_EQ(rom, Bytes(lower.begin(), lower.end()));
  EXPECT_EQ(conflicts, (std::vector<int>{8}));
  EXPECT_EQ(line.slots, 8 + 64 * 3) << "search command, then twelve slots per request byte";
}

TEST_F(Ds2480bChipTest, SearchAcceleratorOnEmptyLineAnswersAllOnes) {
  // With no device, every response bit reads 1, and the reset answers CF.
  line.devices[0].plugged = false;
  Bytes in = {0xC5, 0xE1, 0xF0, 0xE3, 0xB5, 0xE1};
  in.insert(in.end(), 16, 0x00);
  const Bytes out = Send(in);
  ASSERT_EQ(out.size(), 18u);
  EXPECT_EQ(out[0], 0xCF);
  EXPECT_TRUE(std::all_of(out.begin() + 2, out.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

}  // namespace
