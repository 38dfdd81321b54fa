// The DS2480B adapter against the chip model over a real pseudo-terminal, on a small
// line of ROM-only devices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adapters/Adapter.h"
#include "adapters/ds2480b/Ds2480bAdapter.h"
#include "adapters/ds2480b/Ds2480bLine.h"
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

// A chip on a wire sends each answer byte when its slots are done, not the whole answer at
// once as the model does for the other tests: the adapter, which then looks for an answer
// only when all of it can be there, must read the same bytes, with nothing left over.
TEST(Ds2480bTricklingAnswersTest, SearchBlockAndTouchesAheadReadTheSameAsAtOnce) {
  for (const int baud : {9600, 115200}) {
    SCOPED_TRACE(baud);
    FakeWire line;
    for (const auto& rom : kRoms) line.devices.push_back({rom});
    sim::Ds2480bServer server(line.Wire(), 9600, sim::Pacing::RealTime);
    std::string error;
    ASSERT_TRUE(server.Open(error)) << error;
    server.Start();
    Ds2480bOptions options;
    options.path = server.Path();
    options.baud = baud;
    Ds2480bAdapter adapter(options);
    const std::int32_t handle = adapter.TMExtendedStartSession(1, 5, nullptr);
    ASSERT_GT(handle, 0) << adapter.LastError();
    ASSERT_EQ(adapter.TMSetup(handle), 1) << adapter.LastError();
    std::vector<std::uint8_t> state(kelvix::kStateBufferSize, 0);
    // Twice: the first passes teach the line that its answers trickle in.
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<RomBytes> found;
      for (std::int16_t r = adapter.TMFirst(handle, state.data()); r == 1 && found.size() < 20;
           r = adapter.TMNext(handle, state.data())) {
        std::int16_t rom[8] = {};
        ASSERT_EQ(adapter.TMRom(handle, state.data(), rom), 1);
        RomBytes bytes{};
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(rom[i]);
        found.push_back(bytes);
      }
      EXPECT_EQ(found, SearchOrder({std::begin(kRoms), std::end(kRoms)})) << adapter.LastError();
    }
    {
      auto lock = server.Lock();
      line.devices.resize(1);
      line.heard.clear();
    }
    // Read ROM, its eight bytes announced: one packet, read in pieces as it arrives.
    const Bytes reads(8, 0xFF);
    Bytes block = {0x33};
    adapter.ExpectTouches(handle, reads.data(), 8);
    ASSERT_EQ(adapter.TMBlockIO(handle, block.data(), 1), 1) << adapter.LastError();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(adapter.TMTouchByte(handle, 0xFF), kRoms[0][i]) << i;
    // Match ROM with E3 bytes in it and a function byte E3, as a block.
    block = {0x55};
    block.insert(block.end(), kRoms[0].begin(), kRoms[0].end());
    block.insert(block.end(), {0xE3, 0xFF});
    const Bytes sent = block;
    ASSERT_EQ(adapter.TMBlockIO(handle, block.data(), static_cast<std::int16_t>(block.size())),
              static_cast<std::int16_t>(block.size()));
    EXPECT_EQ(block, sent);
    EXPECT_TRUE(adapter.LastError().empty()) << adapter.LastError();
    auto lock = server.Lock();
    ASSERT_EQ(line.heard.size(), 2u) << "two resets";
    EXPECT_EQ(line.heard[1], Bytes(sent.begin() + 1, sent.end())) << "the line carried each byte once";
  }
}

// The terminal line under the adapter, with this test as the far end of a pseudo-terminal.
struct FarEnd {
  FarEnd() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    kelvix::LineOpenError e = kelvix::LineOpenError::None;
    std::string message;
    line = kelvix::OpenTerminalLine(ptsname(master), 9600, e, message);
    EXPECT_TRUE(line) << message;
  }
  ~FarEnd() {
    line.reset();
    if (master >= 0) close(master);
  }
  void Send(const Bytes& bytes) const { ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  int master = -1;
  std::unique_ptr<kelvix::SerialLine> line;
};

using Steady = std::chrono::steady_clock;
double SecondsSince(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

// However late the caller says the last byte can come, the wait ends at the deadline
// with what came, and a far end that goes away during the wait is a line gone away.
TEST(Ds2480bTerminalLineTest, AnAnswerExpectedLateStillEndsAtTheDeadlineOrWhenTheLineGoes) {
  {
    FarEnd end;
    ASSERT_TRUE(end.line);
    Bytes in(8, 0);
    end.Send({0xCD, 0x55, 0x28});  // teaches the line nothing yet: its first answer
    const auto start = Steady::now();
    EXPECT_EQ(end.line->ReadAnswer(in.data(), in.size(), 30.0, 1.0, 0.2), 3);
    EXPECT_LT(SecondsSince(start), 10.0) << "not the half minute the caller expected";
    EXPECT_EQ(Bytes(in.begin(), in.begin() + 3), Bytes({0xCD, 0x55, 0x28}));
    // Now the line knows answers trickle in: it sleeps before it looks, as long as the
    // deadline allows and no longer.
    end.Send({0x01, 0x02});
    const auto again = Steady::now();
    EXPECT_EQ(end.line->ReadAnswer(in.data(), in.size(), 30.0, 1.0, 0.2), 2);
    EXPECT_LT(SecondsSince(again), 10.0);
    EXPECT_EQ(Bytes(in.begin(), in.begin() + 2), Bytes({0x01, 0x02}));
  }
  {
    FarEnd end;
    ASSERT_TRUE(end.line);
    Bytes in(8, 0);
    end.Send({0xCD, 0x55});
    std::thread away([&end] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      close(end.master);
      end.master = -1;
    });
    const auto start = Steady::now();
    EXPECT_EQ(end.line->ReadAnswer(in.data(), in.size(), 0.3, 0.001, 5.0), -1);
    away.join();
    EXPECT_LT(SecondsSince(start), 4.0) << "not the whole timeout";
  }
  {
    // Gone while the line waits for the first byte of an answer.
    FarEnd end;
    ASSERT_TRUE(end.line);
    Bytes in(4, 0);
    std::thread away([&end] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      close(end.master);
      end.master = -1;
    });
    const auto start = Steady::now();
    EXPECT_EQ(end.line->Read(in.data(), in.size(), 5.0), -1);
    away.join();
    EXPECT_LT(SecondsSince(start), 4.0) << "not the whole timeout";
  }
}

}  // namespace
