// Network description files: the documented example loads into the network it describes,
// and every malformed file is refused with one "FILE:LINE: problem" message, also by the
// program's adapter choice, so Kelvix does not start on it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "SimFixture.h"
#include "app/Run.h"
#include "bus/Tmex.h"

namespace simtest {
namespace {

namespace fs = std::filesystem;

// The example lives in the source tree, not next to the test binary, so both the loading test and
// the documentation check read the same copy.
const std::string kExample = (fs::path(KELVIX_SOURCE_DIR) / "docs/examples/two-couplers.json").string();

// A file of its own for each test, removed afterwards.
class NetworkFileTest : public ::testing::Test {
 protected:
  kelvix::VirtualClock clock;
  // The name joins the process id and the test's name, so tests running at the same time in
  // separate processes never share a file. Each test starts with no file at that path unless it
  // calls Write.
  fs::path file = fs::temp_directory_path() /
                  ("kelvix-net-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json");

  // Binary mode writes every "\n" as given, so the line numbers the cases expect match the text
  // exactly. The default open mode truncates, so each write replaces the last case's text.
  void Write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
  void TearDown() override { fs::remove(file); }
  // The message of a refused file, or "" when it loaded.
  std::string Refusal() {
    // Only NetworkError counts as a refusal. Any other exception escapes and fails the test. A
    // network that loads is discarded at once.
    try {
      sim::LoadNetworkFile(file.string(), clock);
    } catch (const sim::NetworkError& e) {
      return e.what();
    }
    return "";
  }
};

// Search order follows the ROM bits, not the order in the file, so both sides of each comparison
// are sorted before they are compared.
std::vector<sim::Rom> Sorted(std::vector<sim::Rom> roms) {
  std::sort(roms.begin(), roms.end());
  return roms;
}

// Five of the file's ten devices sit on coupler branches, and one is unplugged. Only the line
// devices and the couplers show until a branch is switched on.
TEST(NetworkFileExample, LoadsIntoTheNetworkItDescribes) {
  kelvix::VirtualClock clock;
  auto net = sim::LoadNetworkFile(kExample, clock);
  ASSERT_EQ(net->DeviceCount(), 10);
  EXPECT_EQ(net->faults().seed, 42u);
  EXPECT_DOUBLE_EQ(net->faults().readBitErrorRate, 0.0005);
  // The faults stay writable after loading. With the read error rate at zero, the exchanges below
  // cannot fail at random.
  net->faults().readBitErrorRate = 0.0;  // the exchanges below check values, not retries

  sim::SimAdapter adapter(*net);
  const auto session = adapter.TMExtendedStartSession(1, 5, nullptr);
  // TMFirst and TMNext share this zeroed search state. A fresh search always starts from TMFirst
  // with it.
  Bytes state(kelvix::kStateBufferSize, 0);
  auto searchAll = [&] {
    std::vector<sim::Rom> found;
    // The search runs while each step reports 1. The cap of 50 ends a search that would otherwise
    // never stop.
    for (auto r = adapter.TMFirst(session, state.data()); r == 1 && found.size() < 50;
         r = adapter.TMNext(session, state.data())) {
      // TMRom fills eight 16-bit values, one per ROM byte. They are copied into the byte array so
      // they can be compared.
      std::int16_t rom[8] = {0};
      adapter.TMRom(session, state.data(), rom);
      sim::Rom code{};
      std::copy(rom, rom + 8, code.begin());
      found.push_back(code);
    }
    return Sorted(found);
  };
  // TMBlockIO overwrites the buffer with what came back from the line. A short count fails the
  // expectation, but the reply is still returned.
  auto block = [&](Bytes bytes) {
    EXPECT_EQ(adapter.TMBlockIO(session, bytes.data(), static_cast<std::int16_t>(bytes.size())),
              static_cast<std::int16_t>(bytes.size()));
    return bytes;
  };
  // Match ROM (0x55) and the eight ROM bytes take up the first 9 reply bytes. The returned tail
  // therefore starts with the echo of the command byte, and data starts at index 1.
  auto select = [&](const sim::Rom& rom, Bytes tail) {
    Bytes b{0x55};
    b.insert(b.end(), rom.begin(), rom.end());
    b.insert(b.end(), tail.begin(), tail.end());
    const Bytes back = block(b);
    return Bytes(back.begin() + 9, back.end());
  };

  // MakeRom takes the family byte and a serial number, and RomText prints the ROM with its CRC
  // byte at the end.
  const auto room = sim::MakeRom(0x28, 0x00000A1C2E01);
  const auto hub1 = sim::MakeRom(0x1F, 0x000000135A01), hub2 = sim::MakeRom(0x1F, 0x000000135A02);
  EXPECT_EQ(sim::RomText(room), "28012E1C0A000033") << "the serial is a 48-bit number, low byte sent first";
  EXPECT_EQ(searchAll(), Sorted({room, hub1, hub2})) << "every coupler starts with both branches off";

  select(hub1, {0xA5, 0xFF});  // Direct-on Main
  const auto boiler = sim::MakeRom(0x28, 0x00000A1C2E02), ret = sim::MakeRom(0x10, 0x0008019B4C01);
  EXPECT_EQ(searchAll(), Sorted({room, hub1, hub2, boiler, ret}));
  // With the echo at index 0, reply index 3 is scratchpad byte 2 (TH) and index 4 is byte 3 (TL).
  const Bytes boilerPad = select(boiler, {0xBE, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(boilerPad[3], 80) << "TH from the file's alarms, in the EEPROM";
  EXPECT_EQ(boilerPad[4], 10) << "TL";
  // Convert T (0x44) is followed by 0.75 s of clock time, the longest 12-bit conversion, before
  // the scratchpad is read.
  select(ret, {0x44});
  clock.Advance(0.75);
  EXPECT_EQ(select(ret, {0xBE, 0xFF, 0xFF})[1], 85) << "DS18S20 at 42.5 C: 0x0055";

  // After Smart-on Aux, the search no longer finds the Main branch's devices, so turning on one
  // branch turns off the other.
  select(hub1, {0x33, 0xFF, 0xFF, 0xFF});  // Smart-on Aux
  const auto battery = sim::MakeRom(0x26, 0x000001F3A801), outdoor = sim::MakeRom(0x28, 0x00000A1C2E03);
  EXPECT_EQ(searchAll(), Sorted({room, hub1, hub2, battery, outdoor})) << "the ROM given without its CRC byte";
  // Read Power Supply (0xB4) answers 0x00 from a parasite-powered device.
  EXPECT_EQ(select(outdoor, {0xB4, 0xFF})[1], 0x00) << "parasite powered";

  // Once 0x66 is sent to hub1, none of hub1's branch devices show, and only hub2's Aux device
  // joins the line devices.
  select(hub1, {0x66, 0xFF});
  select(hub2, {0x33, 0xFF, 0xFF, 0xFF});
  const auto attic = sim::MakeRom(0x28, 0x00000A1C2E05);
  EXPECT_EQ(searchAll(), Sorted({room, hub1, hub2, attic})) << "the unplugged door sensor is not there";
}

// A file that is missing or cannot be opened reads as an empty string. The ASSERT below turns that
// into a clear failure.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(NetworkFileExample, IsQuotedWholeInTheFormatDescription) {
  const std::string example = Slurp(kExample);
  ASSERT_FALSE(example.empty());
  // Two parent steps from the example file lead to the docs folder.
  const std::string doc = Slurp((fs::path(kExample).parent_path().parent_path() / "network-file.md").string());
  // The example is joined straight to the closing fence. The block can only match if the file ends
  // with its own newline and the doc quotes it byte for byte.
  EXPECT_NE(doc.find("```json\n" + example + "```"), std::string::npos)
      << "docs/network-file.md must show docs/examples/two-couplers.json as it is";
  EXPECT_NE(doc.find(sim::RomText(sim::MakeRom(0x28, 0x00000A1C2E01))), std::string::npos);
}

// Line is the 1-based line the message must name, and problem is a piece that must appear
// somewhere in it.
struct BadFile {
  const char* text;
  int line;
  const char* problem;  // a piece of the message
};

TEST_F(NetworkFileTest, MalformedFilesNameTheLineAndTheProblem) {
  const std::vector<BadFile> cases = {
      {"", 1, "not valid JSON"},
      {"{\n  \"devices\": [\n    {\"family\": \"28\" \"serial\": \"1\"}\n  ]\n}\n", 3, "not valid JSON"},
      {"{\n  \"devices\": [\n    {\"family\": \"28\", \"serial\": \"1\"},\n  ]\n}\n", 4, "not valid JSON"},
      {"[1, 2]", 1, "one JSON object"},
      {"{\"devices\": [],\n \"faults\": {\"blockCutRate\": 1e999}}", 2, "number overflow"},
      {"{\n  \"faults\": {}\n}\n", 1, "no \"devices\""},
      {"{\n  \"devices\": {}\n}\n", 2, "must be a list"},
      {"{\n  \"devices\": [],\n  \"fautls\": {}\n}\n", 3, "unknown key \"fautls\""},
      {"{\"devices\": [\n  {\"family\": \"28\", \"serial\": \"1\",\n   \"tempreature\": 20}\n]}", 3,
       "unknown key \"tempreature\""},
      {"{\"devices\": [\n  {\"family\": \"28\",\n   \"family\": \"10\", \"serial\": \"1\"}\n]}", 3, "given twice"},
      {"{\"devices\": [\n  {\"serial\": \"1\"}\n]}", 2, "needs \"family\""},
      {"{\"devices\": [\n  {\"family\": \"2G\", \"serial\": \"1\"}\n]}", 2, "hexadecimal"},
      {"{\"devices\": [\n  {\"family\": \"00\", \"serial\": \"1\"}\n]}", 2, "other than 00"},
      {"{\"devices\": [\n  {\"family\": 28, \"serial\": \"1\"}\n]}", 2, "in double quotes"},
      {"{\"devices\": [\n  {\"family\": \"28\",\n   \"serial\": \"1234567890ABC\"}\n]}", 3, "at most 12"},
      {"{\"devices\": [\n  {\"rom\": \"28012E1C0A000000\"}\n]}", 2, "should be"},
      {"{\"devices\": [\n  {\"rom\": \"28012E\"}\n]}", 2, "14 hexadecimal digits"},
      {"{\"devices\": [\n  {\"rom\": \"28012E1C0A0000\", \"family\": \"28\"}\n]}", 2, "not both"},
      {"{\"devices\": [\n  {\"family\": \"28\", \"serial\": \"1\"},\n  {\"family\": \"28\", \"serial\": \"01\"}\n]}", 3,
       "already in the network"},
      {"{\"devices\": [\n  {\"family\": \"28\", \"serial\": \"1\",\n   \"on\": \"hub9.main\"}\n]}", 3,
       "no coupler named \"hub9\""},
      {"{\"devices\": [\n  {\"name\": \"hub\", \"family\": \"1F\", \"serial\": \"1\"},\n"
       "  {\"family\": \"28\", \"serial\": \"1\", \"on\": \"hub.side\"}\n]}",
       3, "COUPLER.main"},
      {"{\"devices\": [\n  {\"name\": \"x\", \"family\": \"28\", \"serial\": \"1\"},\n"
       "  {\"name\": \"x\", \"family\": \"28\", \"serial\": \"2\"}\n]}",
       3, "already taken"},
      {"{\"devices\": [\n  {\"family\": \"26\", \"serial\": \"1\",\n   \"power\": \"parasite\"}\n]}", 3,
       "for DS18B20 and DS18S20 only"},
      {"{\"devices\": [\n  {\"family\": \"28\", \"serial\": \"1\",\n   \"power\": \"battery\"}\n]}", 3, "\"power\" must be"},
      {"{\"devices\": [\n  {\"family\": \"28\", \"serial\": \"1\",\n   \"temperature\": \"warm\"}\n]}", 3,
       "must be a number (degrees C) or a profile"},
      {"{\"devices\": [\n  {\"family\": \"28\", \"serial\": \"1\", \"temperature\": {\n"
       "     \"amplitude\": 2}}\n]}",
       2, "needs its \"base\""},
      {"{\"devices\": [\n  {\"family\": \"28\", \"serial\": \"1\",\n   \"alarms\": {\"th\": 200, \"tl\": 0}}\n]}", 3,
       "between -128 and 127"},
      {"{\"devices\": [\n  {\"family\": \"28\", \"serial\": \"1\",\n   \"alarms\": {\"th\": 20}}\n]}", 3, "both"},
      {"{\"devices\": [\n  {\"family\": \"26\", \"serial\": \"1\",\n   \"current\": 1.5}\n]}", 3, "whole number"},
      {"{\"devices\": [\n  {\"family\": \"28\", \"serial\": \"1\",\n   \"vdd\": 5}\n]}", 3, "for DS2438 only"},
      {"{\"faults\": {\n  \"readBitErrorRate\": 1.5\n}, \"devices\": []}", 2, "between 0 and 1"},
      {"{\"devices\": [\n  {\"family\": \"28\", \"serial\": \"1\", \"unplug\": [\n    {\"at\": 5}]}\n]}", 3,
       "{\"at\": seconds, \"for\": seconds}"},
      {"{\"devices\": [\n  {\"family\": \"28\", \"serial\": \"1\", \"unplug\": [\n    {\"at\": 5, \"for\": 0}]}\n]}",
       3, "\"for\" must be between"},
      {"{\"faults\": {\n  \"seed\": -1\n}, \"devices\": []}", 2, "whole number"},
      {"{\"busTiming\": \"fast\",\n \"devices\": []}", 1, "busTiming"},
      {"{\"devices\": [\n  {\"family\": \"10\", \"serial\": \"1\",\n   \"kind\": \"B1\"}\n]}", 3, "for DS18B20 only"},
      {"{\"devices\": [\n  {\"family\": \"28\", \"serial\": \"1\",\n   \"kind\": \"F\"}\n]}", 3, "\"kind\" must be"},
      {"{\"devices\": [\n  {\"family\": \"28\", \"serial\": \"1\", \"power\": \"parasite\",\n   \"kind\": \"D1\"}\n]}", 3,
       "cannot be powered from the data line"},
      {"{\"devices\": [\n  {\"family\": \"28\", \"serial\": \"1\", \"kind\": \"E\",\n   \"alarms\": {\"th\": 1, \"tl\": 0}}\n]}",
       3, "no EEPROM"},
      {"{\"devices\": [\n  {\"family\": \"28\", \"serial\": \"1\",\n   \"resolution\": 13}\n]}", 3, "between 9 and 12"},
      {"{\"devices\": [\n  {\"family\": \"28\", \"serial\": \"1\",\n   \"resolution\": 10.5}\n]}", 3, "9, 10, 11 or 12"},
      {"{\"devices\": [\n  {\"family\": \"28\", \"serial\": \"1\", \"kind\": \"C\",\n   \"resolution\": 10}\n]}", 3,
       "12 bits only"},
      {"{\"devices\": [\n  {\"family\": \"26\", \"serial\": \"1\",\n   \"resolution\": 10}\n]}", 3, "for DS18B20 only"},
  };
  for (const BadFile& c : cases) {
    Write(c.text);
    const std::string message = Refusal();
    const std::string where = file.string() + ":" + std::to_string(c.line) + ": ";
    // rfind with position 0 only matches at the start, so this checks that the message begins with
    // "PATH:LINE: ".
    EXPECT_EQ(message.rfind(where, 0), 0u) << c.text << "\n -> " << message;
    EXPECT_NE(message.find(c.problem), std::string::npos) << c.text << "\n -> " << message;
    // A message that spans lines would break the one-line "FILE:LINE: problem" form.
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
  }
}

TEST_F(NetworkFileTest, DeepNestingIsRefusedWithoutCrashing) {
  Write("{\"devices\": [],\n \"faults\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
  const std::string message = Refusal();
  EXPECT_EQ(message.rfind(file.string() + ":2: values nested more than", 0), 0u) << message;
}

// Nothing is written, so the fixture's path does not exist. The whole message is just the path and
// the reason.
TEST_F(NetworkFileTest, MissingFileIsNamed) {
  const std::string message = Refusal();
  EXPECT_EQ(message, file.string() + ": cannot open the network file");
}

// What is not a file is refused at once, naming it: a device that never ends, a FIFO
// nobody writes (which would block at open), a folder, a file far too large.
TEST_F(NetworkFileTest, OnlyARegularFileOfSaneSizeIsRead) {
  // mkfifo fails if the path already exists, so a FIFO left by an earlier run is removed first.
  // Mode 0600 limits access to the owner.
  const fs::path fifo = file.string() + ".fifo";
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = file.string() + ".huge.json";
  {
    std::ofstream out(huge);
    // 5u << 20 is 5,242,880 bytes of padding inside an otherwise well-formed object.
    out << "{\"devices\": [], \"pad\": \"" << std::string(5u << 20, 'x') << "\"}";
  }
  // The four paths are a device that never ends, a FIFO, the temp folder itself and the oversized
  // file. Each must throw a message that starts with its own path. A load that returns fails the
  // test.
  for (const std::string& path : {std::string("/dev/zero"), fifo.string(), file.parent_path().string(), huge.string()}) {
    SCOPED_TRACE(path);
    try {
      sim::LoadNetworkFile(path, clock);
      ADD_FAILURE() << "read";
    } catch (const sim::NetworkError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
    }
  }
  fs::remove(fifo);
  fs::remove(huge);
}

TEST_F(NetworkFileTest, MinimalFileAndDefaults) {
  // The file starts with a UTF-8 byte order mark, and family and serial carry a "0x" prefix. Both
  // must be accepted.
  Write("\xEF\xBB\xBF{\"devices\": [{\"family\": \"0x3A\", \"serial\": \"0x12\"}]}");
  auto net = sim::LoadNetworkFile(file.string(), clock);
  ASSERT_EQ(net->DeviceCount(), 1);
  // Devices are numbered from 0 in file order.
  EXPECT_EQ(net->RomOf(0), sim::MakeRom(0x3A, 0x12)) << "any other family answers the ROM layer";
  // With no "faults" object, the seed is 1.
  EXPECT_EQ(net->faults().seed, 1u);
}

TEST_F(NetworkFileTest, FaultsAndStuckConversionFromTheFile) {
  Write(R"({"faults": {"setupFails": true},
            "devices": [{"family": "26", "serial": "7", "stuckConverting": true}]})");
  auto net = sim::LoadNetworkFile(file.string(), clock);
  sim::SimAdapter adapter(*net);
  const auto session = adapter.TMExtendedStartSession(1, 5, nullptr);
  EXPECT_EQ(adapter.TMSetup(session), 0);
  // Skip ROM (0xCC) then Convert T starts a conversion on every device. After 5 s, a stuck device
  // still reads 0x00.
  Bytes convert{0xCC, 0x44};
  adapter.TMBlockIO(session, convert.data(), 2);
  clock.Advance(5.0);
  EXPECT_EQ(adapter.TMTouchByte(session, 0xFF), 0x00) << "still busy";
}

// A device that goes away for a while and comes back powered on, as an operator pulls a
// probe and plugs it in again.
TEST_F(NetworkFileTest, ScheduledUnplugTakesTheDeviceAwayForAWhile) {
  Write(R"({"devices": [{"family": "28", "serial": "1", "temperature": 30,
                         "unplug": [{"at": 10, "for": 5}, {"at": 100, "for": 1}]}]})");
  auto net = sim::LoadNetworkFile(file.string(), clock);
  sim::SimAdapter adapter(*net);
  const auto session = adapter.TMExtendedStartSession(1, 5, nullptr);
  // Skip ROM, Read Scratchpad, then two read slots put scratchpad byte 1, the temperature MSB, in
  // block[3]. Any other count is returned as-is, so a bus error shows as its negative code.
  auto readTemperatureMsb = [&] {
    Bytes block{0xCC, 0xBE, 0xFF, 0xFF};
    const auto n = adapter.TMBlockIO(session, block.data(), 4);
    return n == 4 ? int(block[3]) : int(n);
  };
  Bytes convert{0xCC, 0x44};
  adapter.TMBlockIO(session, convert.data(), 2);
  clock.Advance(1.0);
  // 30 C is 480 sixteenths, which is 0x01E0, so the MSB is 0x01.
  EXPECT_EQ(readTemperatureMsb(), 0x01) << "30 C";
  clock.Advance(9.0);
  // 10 s of clock time have now passed in all, which falls inside the first outage from 10 to 15
  // s.
  EXPECT_EQ(readTemperatureMsb(), -7) << "gone: no presence";
  clock.Advance(5.0);
  // At 15 s the device is back and powered on with 85 C, which is 0x0550, so the MSB is 0x05.
  EXPECT_EQ(readTemperatureMsb(), 0x05) << "back, powered on: 85 C";
  clock.Advance(85.0);
  // At 100 s the second outage, which lasts one second, has begun.
  EXPECT_EQ(readTemperatureMsb(), -7) << "the second outage";
  clock.Advance(1.0);
  EXPECT_EQ(readTemperatureMsb(), 0x05);
}

// Each kind of DS18B20 in a file powers on with the scratchpad that kind shows on the bench
// (power-on values of genuine parts and clones as measured); the resolution lands in the
// configuration byte and sets the conversion time the datasheet gives for it.
TEST_F(NetworkFileTest, ThermometerKindsAndResolutionsFromTheFile) {
  // The devices get indices 0 to 7 in this order. The first has no kind given.
  Write(R"({"devices": [
    {"family": "28", "serial": "1"},
    {"family": "28", "serial": "2", "kind": "B1"},
    {"family": "28", "serial": "3", "kind": "C"},
    {"family": "28", "serial": "4", "kind": "D2"},
    {"family": "28", "serial": "5", "kind": "E"},
    {"family": "28", "serial": "6", "kind": "D1"},
    {"family": "28", "serial": "7", "resolution": 9},
    {"family": "28", "serial": "8", "resolution": 11}]})");
  auto net = sim::LoadNetworkFile(file.string(), clock);
  // Byte 4 is the configuration byte, and 0x7F is 12 bits. A device with no kind matches B1.
  const Bytes genuine{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C};
  EXPECT_EQ(net->Scratchpad(0), genuine);
  EXPECT_EQ(net->Scratchpad(1), genuine);
  EXPECT_EQ(net->Scratchpad(2), (Bytes{0x50, 0x05, 0x55, 0x00, 0x7F, 0xFF, 0x0C, 0x10, 0x21}));
  // (The power-on row published for D2 ends in 27, which is not the CRC-8 of its bytes.)
  const Bytes d2 = net->Scratchpad(3);
  // Only the first eight bytes are compared, leaving the CRC byte out.
  EXPECT_EQ(Bytes(d2.begin(), d2.begin() + 8), (Bytes{0x90, 0x01, 0x55, 0x05, 0x7F, 0x7E, 0x81, 0x66}));
  const Bytes e = net->Scratchpad(4);
  EXPECT_EQ(Bytes(e.begin() + 2, e.begin() + 8), (Bytes{0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}));
  const Bytes d1 = net->Scratchpad(5);
  EXPECT_EQ(Bytes(d1.begin(), d1.begin() + 5), (Bytes{0x90, 0x01, 0x55, 0x05, 0x7F}));
  // D1's bytes 5 and 6 are only checked to differ from these values, not to equal a fixed one.
  EXPECT_NE(d1[5], 0xFF);
  EXPECT_NE(d1[6], 0x81);
  EXPECT_EQ(d1[7], 0x66);
  // The configuration byte is 0x1F at 9 bits and 0x5F at 11 bits.
  EXPECT_EQ(net->Scratchpad(6)[4], 0x1F);
  EXPECT_EQ(net->Scratchpad(7)[4], 0x5F);
  // Conversion times: 93.75 ms at 9 bits, 375 ms at 11; the fast clones far less.
  sim::SimAdapter adapter(*net);
  const auto session = adapter.TMExtendedStartSession(1, 5, nullptr);
  // Match ROM addresses one device with Convert T. After the given wait, a read slot of 0x00 means
  // it is still converting. The extra second lets the conversion finish before the next call.
  auto busyAfter = [&](int device, double seconds) {
    Bytes convert{0x55};
    const auto rom = net->RomOf(device);
    convert.insert(convert.end(), rom.begin(), rom.end());
    convert.push_back(0x44);
    adapter.TMBlockIO(session, convert.data(), static_cast<std::int16_t>(convert.size()));
    clock.Advance(seconds);
    const bool busy = adapter.TMTouchByte(session, 0xFF) == 0x00;
    clock.Advance(1.0);
    return busy;
  };
  // 93.75 ms at 9 bits falls between 90 and 95 ms, and 375 ms at 11 bits between 370 and 380 ms.
  EXPECT_TRUE(busyAfter(6, 0.090));
  EXPECT_FALSE(busyAfter(6, 0.095));
  EXPECT_TRUE(busyAfter(7, 0.370));
  EXPECT_FALSE(busyAfter(7, 0.380));
  EXPECT_FALSE(busyAfter(3, 0.015)) << "clone D2: about 11 ms";
  // 700 ms is short of the 750 ms a genuine part takes at 12 bits.
  EXPECT_TRUE(busyAfter(0, 0.700)) << "genuine at 12 bits";
}

// The program refuses to start on a malformed file and says where it is wrong.
TEST_F(NetworkFileTest, ProgramRefusesAMalformedFile) {
  Write("{\"devices\": [\n  {\"family\": \"28\", \"serial\": \"1\", \"on\": \"nowhere.main\"}\n]}");
  try {
    // The "sim:" prefix makes MakeAdapter load the file that follows it, so a bad file fails there
    // with the loader's message.
    kelvix::MakeAdapter("sim:" + file.string(), clock);
    ADD_FAILURE() << "the adapter was made";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(file.string() + ":2: no coupler named \"nowhere\""), std::string::npos)
        << e.what();
  }
  kelvix::Options options;
  options.dataDir = (fs::temp_directory_path() / ("kelvix-netfile-" + std::to_string(::getpid()))).string();
  options.adapter = "sim:" + file.string();
  std::string error;
  // PrepareRun reports the failure through its error string rather than by throwing.
  EXPECT_FALSE(kelvix::PrepareRun(options, error));
  // One message, naming the file once.
  EXPECT_EQ(error.rfind(file.string() + ":2: ", 0), 0u) << error;
  // The same options with the example file succeed, so the failure above came from the file alone.
  options.adapter = "sim:" + kExample;
  EXPECT_TRUE(kelvix::PrepareRun(options, error)) << error;
  // The installed adapter is cleared before the data folder is removed.
  kelvix::InstallAdapter(nullptr);
  fs::remove_all(options.dataDir);
}

}  // namespace
}  // namespace simtest
