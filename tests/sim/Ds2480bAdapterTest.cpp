// The DS2480B adapter against the chip model over a real pseudo-terminal, on a small
// line of ROM-only devices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bus/Adapter.h"
#include "bus/Ds2480bAdapter.h"
#include "sim/ds2480b/Ds2480bServer.h"
#include "tests/sim/Ds2480bFakeWire.h"

namespace {

using kelvix::Ds2480bAdapter;
using kelvix::Ds2480bOptions;
using kelvix_test::FakeWire;
using kelvix_test::RomBytes;
using kelvix_test::WithCrc;
using Bytes = std::vector<std::uint8_t>;

// ROM codes with E3 in them, so that the escape is exercised by every exchange.
const RomBytes kRoms[] = {
    WithCrc({0x28, 0xE3, 0x01, 0x00, 0x00, 0x00, 0x00, 0}),
    WithCrc({0x28, 0xE3, 0x02, 0x00, 0x00, 0x00, 0x00, 0}),
    WithCrc({0x1F, 0x10, 0xE3, 0x00, 0x00, 0x00, 0x00, 0}),
    WithCrc({0x10, 0x77, 0x00, 0xE3, 0x00, 0x00, 0x00, 0}),
    WithCrc({0x26, 0x05, 0x00, 0x00, 0xE3, 0xE3, 0x00, 0}),
};

// The order a search finds ROM codes in: ascending from the family byte's lowest bit.
std::vector<RomBytes> SearchOrder(std::vector<RomBytes> roms) {
  auto key = [](const RomBytes& r) {
    std::vector<int> bits;
    for (int n = 0; n < 64; ++n) bits.push_back((r[n / 8] >> (n % 8)) & 1);
    return bits;
  };
  std::sort(roms.begin(), roms.end(), [&](const RomBytes& a, const RomBytes& b) { return key(a) < key(b); });
  return roms;
}

class Ds2480bAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& rom : kRoms) line.devices.push_back({rom});
    server = std::make_unique<sim::Ds2480bServer>(line.Wire());
    std::string error;
    ASSERT_TRUE(server->Open(error)) << error;
    server->Start();
  }
  void TearDown() override { server.reset(); }

  std::unique_ptr<Ds2480bAdapter> Adapter(int baud = 9600, double timeout = 0.5) {
    Ds2480bOptions options;
    options.path = server->Path();
    options.baud = baud;
    options.replyTimeoutSeconds = timeout;
    options.recoverHoldOffSeconds = 0;  // every call may try to bring the adapter back
    return std::make_unique<Ds2480bAdapter>(options);
  }
  // An open, set-up session.
  std::int32_t Open(Ds2480bAdapter& adapter) {
    const std::int32_t handle = adapter.TMExtendedStartSession(1, 5, nullptr);
    EXPECT_GT(handle, 0) << adapter.LastError();
    EXPECT_EQ(adapter.TMSetup(handle), 1) << adapter.LastError();
    return handle;
  }
  std::vector<RomBytes> SearchAll(Ds2480bAdapter& adapter, std::int32_t handle) {
    std::vector<RomBytes> found;
    std::int16_t r = adapter.TMFirst(handle, state.data());
    while (r == 1 && found.size() < 20) {
      std::int16_t rom[8] = {};
      EXPECT_EQ(adapter.TMRom(handle, state.data(), rom), 1);
      RomBytes bytes{};
      for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(rom[i]);
      found.push_back(bytes);
      r = adapter.TMNext(handle, state.data());
    }
    EXPECT_EQ(r, 0);
    return found;
  }

  FakeWire line;
  std::unique_ptr<sim::Ds2480bServer> server;
  std::vector<std::uint8_t> state = std::vector<std::uint8_t>(kelvix::kStateBufferSize, 0);
};

TEST_F(Ds2480bAdapterTest, SetupConfiguresTheChipForFlexibleSpeed) {
  auto adapter = Adapter();
  Open(*adapter);
  auto lock = server->Lock();
  auto& chip = server->chip();
  EXPECT_EQ(chip.Parameter(1), 3) << "slew 1.37 V/us";
  EXPECT_EQ(chip.Parameter(4), 2) << "write-1 low 10 us";
  EXPECT_EQ(chip.Parameter(5), 5) << "sample offset 8 us";
  EXPECT_EQ(chip.Parameter(3), 7) << "strong pull-up until ended";
  EXPECT_EQ(chip.Baud(), 9600);
}

TEST_F(Ds2480bAdapterTest, SearchFindsEveryDeviceWithOneExchangeEach) {
  for (int baud : {9600, 115200}) {
    auto adapter = Adapter(baud);
    const auto handle = Open(*adapter);
    {
      auto lock = server->Lock();
      EXPECT_EQ(server->chip().Baud(), baud);
    }
    const long before = adapter->SearchExchanges();
    const auto found = SearchAll(*adapter, handle);
    EXPECT_EQ(found, SearchOrder({std::begin(kRoms), std::end(kRoms)})) << baud;
    EXPECT_EQ(adapter->SearchExchanges() - before, 5) << baud;
    // The end of the enumeration starts it over.
    EXPECT_EQ(adapter->TMNext(handle, state.data()), 1);
    adapter->TMEndSession(handle);
  }
}

TEST_F(Ds2480bAdapterTest, FamilySearchSetupFindsThatFamilyFirst) {
  auto adapter = Adapter();
  const auto handle = Open(*adapter);
  ASSERT_EQ(adapter->TMFirst(handle, state.data()), 1);
  ASSERT_EQ(adapter->TMFamilySearchSetup(handle, state.data(), 0x1F), 1);
  ASSERT_EQ(adapter->TMNext(handle, state.data()), 1);
  std::int16_t rom[8] = {};
  adapter->TMRom(handle, state.data(), rom);
  EXPECT_EQ(rom[0], 0x1F);
  EXPECT_EQ(rom[2], 0xE3);
  // No device of family 0x22: the pass ends on some other family.
  ASSERT_EQ(adapter->TMFamilySearchSetup(handle, state.data(), 0x22), 1);
  ASSERT_EQ(adapter->TMNext(handle, state.data()), 1);
  rom[0] = 0;
  adapter->TMRom(handle, state.data(), rom);
  EXPECT_NE(rom[0], 0x22);
}

TEST_F(Ds2480bAdapterTest, BlockIoResetsThenCarriesE3Unharmed) {
  auto adapter = Adapter();
  const auto handle = Open(*adapter);
  // Match ROM with E3 bytes, a function byte E3 and a read.
  Bytes block = {0x55};
  block.insert(block.end(), kRoms[4].begin(), kRoms[4].end());
  block.insert(block.end(), {0xE3, 0xFF});
  const Bytes sent = block;
  {
    auto lock = server->Lock();
    line.heard.clear();
  }
  ASSERT_EQ(adapter->TMBlockIO(handle, block.data(), static_cast<std::int16_t>(block.size())),
            static_cast<std::int16_t>(block.size()));
  EXPECT_EQ(block, sent) << "every byte comes back as written";
  auto lock = server->Lock();
  ASSERT_EQ(line.heard.size(), 1u) << "one reset";
  EXPECT_EQ(line.heard[0], Bytes(sent.begin() + 1, sent.end())) << "the line carried each byte once";
}

TEST_F(Ds2480bAdapterTest, ReadRomReturnsE3BytesFromTheLine) {
  {
    auto lock = server->Lock();
    line.devices.resize(1);
  }
  auto adapter = Adapter();
  const auto handle = Open(*adapter);
  {
    auto lock = server->Lock();
    line.heard.clear();
  }
  // TMTouchByte after a block: no reset of its own.
  Bytes block = {0x33};
  ASSERT_EQ(adapter->TMBlockIO(handle, block.data(), 1), 1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(adapter->TMTouchByte(handle, 0xFF), kRoms[0][i]) << i;
  auto lock = server->Lock();
  EXPECT_EQ(line.heard.size(), 1u);
}

TEST_F(Ds2480bAdapterTest, ResetFailuresAreFailedExchanges) {
  auto adapter = Adapter();
  const auto handle = Open(*adapter);
  Bytes block = {0xCC, 0x44};
  {
    auto lock = server->Lock();
    for (auto& d : line.devices) d.plugged = false;
  }
  EXPECT_EQ(adapter->TMBlockIO(handle, block.data(), 2), kelvix::kErrNoDevice);
  EXPECT_EQ(adapter->TMFirst(handle, state.data()), 0);
  {
    auto lock = server->Lock();
    line.shorted = true;
  }
  EXPECT_EQ(adapter->TMBlockIO(handle, block.data(), 2), kelvix::kErrReadWrite);
  EXPECT_LT(adapter->TMFirst(handle, state.data()), 0);
  EXPECT_EQ(adapter->TMSetup(handle), kelvix::kSetupShorted);
}

TEST_F(Ds2480bAdapterTest, DeviceLeavingDuringAPassFailsTheSearch) {
  {
    auto lock = server->Lock();
    line.devices.resize(2);  // two 0x28 devices; the second pass takes the 1 branch at bit 16
  }
  auto adapter = Adapter();
  const auto handle = Open(*adapter);
  ASSERT_EQ(adapter->TMFirst(handle, state.data()), 1);
  {
    auto lock = server->Lock();
    // Gone at bit 20 of the next pass: the search command, then three slots a bit.
    line.dropDevice = 0;
    line.dropAtSlot = line.slots + 8 + 3 * 20;
  }
  EXPECT_LT(adapter->TMNext(handle, state.data()), 0);
  EXPECT_EQ(adapter->TMFirst(handle, state.data()), 1) << "a new search works";
}

TEST_F(Ds2480bAdapterTest, StrongPullupStartsAfterTheByteAndEndsOnRequest) {
  auto adapter = Adapter();
  const auto handle = Open(*adapter);
  {
    auto lock = server->Lock();
    line.heard.clear();
  }
  Bytes block = {0xCC};
  ASSERT_EQ(adapter->TMBlockIO(handle, block.data(), 1), 1);
  adapter->TMOneWireLevel(handle, 0, 1, 2);
  {
    auto lock = server->Lock();
    EXPECT_FALSE(line.pullup) << "armed, not yet on";
  }
  EXPECT_EQ(adapter->TMTouchByte(handle, 0x44), 0x44);
  {
    auto lock = server->Lock();
    EXPECT_TRUE(line.pullup);
    ASSERT_EQ(line.heard.size(), 1u);
    EXPECT_EQ(line.heard.back(), Bytes{0x44}) << "the byte went out whole before the pull-up";
  }
  EXPECT_EQ(adapter->TMOneWireLevel(handle, 1, 0, 0), 1) << "read: strong pull-up on";
  adapter->TMOneWireLevel(handle, 0, 0, 0);
  {
    auto lock = server->Lock();
    EXPECT_FALSE(line.pullup);
    EXPECT_EQ(line.pullupOnCount, 1);
  }
  // The line carries on normally.
  block = {0xCC, 0xBE};
  EXPECT_EQ(adapter->TMBlockIO(handle, block.data(), 2), 2);
}

TEST_F(Ds2480bAdapterTest, SilentAdapterGivesFailuresThenRecovers) {
  auto adapter = Adapter(9600, 0.05);
  const auto handle = Open(*adapter);
  server->SetSilent(true);
  Bytes block = {0xCC, 0x44};
  EXPECT_EQ(adapter->TMBlockIO(handle, block.data(), 2), kelvix::kErrComFailure);
  EXPECT_EQ(adapter->TMTouchByte(handle, 0xFF), kelvix::kErrComFailure);
  EXPECT_LT(adapter->TMFirst(handle, state.data()), 0);
  EXPECT_NE(adapter->LastError().find("no answer"), std::string::npos) << adapter->LastError();
  server->SetSilent(false);
  block = {0xCC, 0x44};
  EXPECT_EQ(adapter->TMBlockIO(handle, block.data(), 2), 2) << adapter->LastError();
  EXPECT_EQ(SearchAll(*adapter, handle).size(), 5u);
}

TEST_F(Ds2480bAdapterTest, LostAdapterIsNotWaitedForAgainUntilItsHoldOffIsOver) {
  Ds2480bOptions options;
  options.path = server->Path();
  options.replyTimeoutSeconds = 0.05;
  options.recoverHoldOffSeconds = 60;
  Ds2480bAdapter adapter(options);
  const auto handle = Open(adapter);
  server->SetSilent(true);
  Bytes block = {0xCC, 0x44};
  EXPECT_EQ(adapter.TMBlockIO(handle, block.data(), 2), kelvix::kErrComFailure) << "waits for the answer";
  EXPECT_EQ(adapter.TMBlockIO(handle, block.data(), 2), kelvix::kErrComFailure) << "tries to bring it back";
  const long heard = server->BytesReceived();
  const auto started = std::chrono::steady_clock::now();
  for (int retry = 0; retry < 100; ++retry) {
    block = {0xCC, 0x44};
    EXPECT_EQ(adapter.TMBlockIO(handle, block.data(), 2), kelvix::kErrComFailure);
  }
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 0.05)
      << "retries fail at once";
  EXPECT_EQ(server->BytesReceived(), heard) << "nothing sent while holding off";
  // A new session start sets the adapter up again at once.
  server->SetSilent(false);
  EXPECT_EQ(adapter.TMSetup(handle), 1);
  block = {0xCC, 0x44};
  EXPECT_EQ(adapter.TMBlockIO(handle, block.data(), 2), 2);
}

TEST_F(Ds2480bAdapterTest, GarbageAnswersFailSetup) {
  server->SetGarbage(true);
  auto adapter = Adapter(9600, 0.05);
  const auto handle = adapter->TMExtendedStartSession(1, 5, nullptr);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(adapter->TMSetup(handle), 0);
  EXPECT_NE(adapter->LastError().find("does not answer as a DS2480B"), std::string::npos) << adapter->LastError();
  Bytes block = {0xCC};
  EXPECT_LT(adapter->TMBlockIO(handle, block.data(), 1), 0);
}

TEST_F(Ds2480bAdapterTest, PortGoneMidSessionFailsWithoutHanging) {
  auto adapter = Adapter(9600, 0.05);
  const auto handle = Open(*adapter);
  server.reset();  // the far end disappears
  Bytes block = {0xCC, 0x44};
  EXPECT_LT(adapter->TMBlockIO(handle, block.data(), 2), 0);
  EXPECT_LT(adapter->TMFirst(handle, state.data()), 0);
  EXPECT_LT(adapter->TMTouchByte(handle, 0xFF), 0);
  EXPECT_EQ(adapter->TMEndSession(handle), 1);
}

TEST(Ds2480bSessionTest, PortsThatCannotServeFailTheSession) {
  Ds2480bOptions options;
  options.path = "/dev/kelvix-no-such-port";
  Ds2480bAdapter missing(options);
  EXPECT_LT(missing.TMExtendedStartSession(1, 5, nullptr), 0);
  EXPECT_NE(missing.LastError().find("/dev/kelvix-no-such-port"), std::string::npos);
  EXPECT_EQ(missing.TMSetup(1), 0);

  options.path = "/dev/null";  // exists, but no serial port
  Ds2480bAdapter notSerial(options);
  EXPECT_LT(notSerial.TMExtendedStartSession(1, 5, nullptr), 0);
  EXPECT_NE(notSerial.LastError().find("not a serial port"), std::string::npos) << notSerial.LastError();

  options.baud = 38400;  // no such DS2480B rate
  Ds2480bAdapter badRate(options);
  EXPECT_LT(badRate.TMExtendedStartSession(1, 5, nullptr), 0);
}

TEST(Ds2480bSessionTest, SecondProgramOnTheSamePortFindsItBusy) {
  FakeWire line;
  sim::Ds2480bServer server(line.Wire());
  std::string error;
  ASSERT_TRUE(server.Open(error)) << error;
  Ds2480bOptions options;
  options.path = server.Path();
  Ds2480bAdapter first(options);
  Ds2480bAdapter second(options);
  const auto handle = first.TMExtendedStartSession(1, 5, nullptr);
  EXPECT_GT(handle, 0);
  EXPECT_EQ(second.TMExtendedStartSession(1, 5, nullptr), 0);
  EXPECT_NE(second.LastError().find("in use"), std::string::npos);
  first.TMEndSession(handle);
  EXPECT_GT(second.TMExtendedStartSession(1, 5, nullptr), 0) << "free again once closed";
}

}  // namespace
