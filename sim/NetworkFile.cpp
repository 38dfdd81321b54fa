// Network description files (JSON): the segments, the devices on them, what they measure
// and the faults of the run. Every problem is reported as "FILE:LINE: problem", the line
// being that of the value at fault, so an operator can go straight to it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/Network.h"

namespace sim {

namespace {

using Json = nlohmann::json;

// A key as a JSON pointer spells it.
std::string Escape(const std::string& key) {
  std::string out;
  for (char c : key) out += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
  return out;
}

// The line of every value in a file that parsed, keyed by its JSON pointer. nlohmann keeps
// no positions, so a small walker goes over the text once more; it also finds keys given
// twice in one object, which the parser would silently let the last one win.
class LineMap {
 public:
  static constexpr int kMaxDepth = 32;

  explicit LineMap(const std::string& text) : text_(text) {
    if (text_.rfind("\xEF\xBB\xBF", 0) == 0) pos_ = 3;  // a byte-order mark, which the parser skips too
    Value("");
  }
  int LineOf(const std::string& pointer) const {
    std::string p = pointer;
    for (;;) {
      const auto it = lines_.find(p);
      if (it != lines_.end()) return it->second;
      if (p.empty()) return 1;
      p.erase(p.rfind('/'));
    }
  }
  // The first key given twice, as {pointer, line}; line 0 when there is none.
  std::pair<std::string, int> duplicate;
  // The line where the values nest deeper than any network file needs; 0 when they do not.
  int tooDeep = 0;

 private:
  void Space() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
      if (text_[pos_] == '\n') ++line_;
      ++pos_;
    }
  }
  std::string String() {
    const std::size_t start = pos_++;
    bool escaped = false;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      if (text_[pos_] == '\\') {
        escaped = true;
        ++pos_;
      }
      ++pos_;
    }
    ++pos_;
    const std::string raw = text_.substr(start, pos_ - start);
    if (!escaped) return raw.substr(1, raw.size() - 2);
    return Json::parse(raw).get<std::string>();
  }
  void Value(const std::string& pointer, int depth = 0) {
    Space();
    lines_.emplace(pointer, line_);
    if (pos_ >= text_.size()) return;
    if (depth > kMaxDepth) {  // no deeper: the walk would only eat the stack
      tooDeep = line_;
      pos_ = text_.size();
      return;
    }
    const char c = text_[pos_];
    if (c == '{') {
      ++pos_;
      std::set<std::string> seen;
      for (;;) {
        Space();
        if (pos_ >= text_.size() || text_[pos_] == '}') break;
        const int keyLine = line_;
        const std::string key = String();
        const std::string child = pointer + "/" + Escape(key);
        if (!seen.insert(key).second && duplicate.second == 0) duplicate = {child, keyLine};
        Space();
        ++pos_;  // ':'
        Value(child, depth + 1);
        Space();
        if (pos_ < text_.size() && text_[pos_] == ',') ++pos_;
      }
      ++pos_;
    } else if (c == '[') {
      ++pos_;
      for (int i = 0;; ++i) {
        Space();
        if (pos_ >= text_.size() || text_[pos_] == ']') break;
        Value(pointer + "/" + std::to_string(i), depth + 1);
        Space();
        if (pos_ < text_.size() && text_[pos_] == ',') ++pos_;
      }
      ++pos_;
    } else if (c == '"') {
      String();
    } else {
      while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}' && text_[pos_] != ']' &&
             !std::isspace(static_cast<unsigned char>(text_[pos_])))
        ++pos_;
    }
  }

  const std::string& text_;
  std::size_t pos_ = 0;
  int line_ = 1;
  std::map<std::string, int> lines_;
};

constexpr std::uint8_t kFamilyDS18S20 = 0x10;
constexpr std::uint8_t kFamilyDS2409 = 0x1F;
constexpr std::uint8_t kFamilyDS2438 = 0x26;
constexpr std::uint8_t kFamilyDS18B20 = 0x28;

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

class Loader {
 public:
  Loader(const std::string& path, const LineMap& lines, Network& net) : path_(path), lines_(lines), net_(net) {}

  void Load(const Json& root) {
    if (!root.is_object()) Fail("", "the file must hold one JSON object with a \"devices\" list");
    Keys(root, "", {"devices", "faults", "busTiming"});
    if (root.contains("busTiming")) {
      const std::string timing = Text(root["busTiming"], "/busTiming");
      if (timing == "ds2480b-9600")
        net_.SetBusTiming(BusTiming::Ds2480b9600);
      else if (timing == "standard")
        net_.SetBusTiming(BusTiming::StandardSpeed);
      else
        Fail("/busTiming", "\"busTiming\" must be \"ds2480b-9600\" or \"standard\", not " + Quoted(timing));
    }
    if (root.contains("faults")) BusFaults(root["faults"], "/faults");
    if (!root.contains("devices")) Fail("", "the file names no \"devices\"");
    const Json& devices = root["devices"];
    if (!devices.is_array()) Fail("/devices", "\"devices\" must be a list");
    for (std::size_t i = 0; i < devices.size(); ++i) Device(devices[i], "/devices/" + std::to_string(i));
  }

 private:
  [[noreturn]] void Fail(const std::string& pointer, const std::string& problem) const {
    throw NetworkError(path_ + ":" + std::to_string(lines_.LineOf(pointer)) + ": " + problem);
  }

  void Keys(const Json& object, const std::string& pointer, std::initializer_list<const char*> known) const {
    for (const auto& item : object.items()) {
      bool ok = false;
      for (const char* k : known) ok = ok || item.key() == k;
      if (ok) continue;
      std::string list;
      for (const char* k : known) list += (list.empty() ? "" : ", ") + std::string(k);
      Fail(pointer + "/" + Escape(item.key()), "unknown key " + Quoted(item.key()) + " (known here: " + list + ")");
    }
  }

  std::string Text(const Json& v, const std::string& pointer) const {
    if (!v.is_string()) Fail(pointer, Name(pointer) + " must be a text in double quotes");
    return v.get<std::string>();
  }
  double Number(const Json& v, const std::string& pointer, double low, double high) const {
    if (!v.is_number()) Fail(pointer, Name(pointer) + " must be a number");
    const double x = v.get<double>();
    if (!(x >= low && x <= high))
      Fail(pointer, Name(pointer) + " must be between " + Format(low) + " and " + Format(high) + ", not " + Format(x));
    return x;
  }
  bool Flag(const Json& v, const std::string& pointer) const {
    if (!v.is_boolean()) Fail(pointer, Name(pointer) + " must be true or false");
    return v.get<bool>();
  }
  static std::string Name(const std::string& pointer) { return Quoted(pointer.substr(pointer.rfind('/') + 1)); }
  static std::string Format(double x) {
    std::ostringstream out;
    out << x;
    return out.str();
  }

  // Hexadecimal digits, optionally with a 0x in front; spaces, '-' and ':' are separators.
  std::string Hex(const Json& v, const std::string& pointer) const {
    // A number would be read as decimal, and "family": 28 is meant as 0x28: digits go in quotes.
    if (!v.is_string()) Fail(pointer, Name(pointer) + " must be hexadecimal digits in double quotes, e.g. \"28\"");
    std::string digits;
    std::string s = v.get<std::string>();
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
    for (char c : s) {
      if (c == ' ' || c == '-' || c == ':') continue;
      if (!std::isxdigit(static_cast<unsigned char>(c)))
        Fail(pointer, Name(pointer) + " must be hexadecimal digits, not " + Quoted(v.get<std::string>()));
      digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (digits.empty()) Fail(pointer, Name(pointer) + " is empty");
    return digits;
  }

  void BusFaults(const Json& f, const std::string& pointer) {
    if (!f.is_object()) Fail(pointer, "\"faults\" must be an object");
    Keys(f, pointer, {"seed", "adapterAbsent", "setupFails", "readBitErrorRate", "blockCutRate"});
    Faults& faults = net_.faults();
    if (f.contains("seed")) {
      if (!f["seed"].is_number_unsigned()) Fail(pointer + "/seed", "\"seed\" must be a whole number, 0 or more");
      faults.seed = f["seed"].get<std::uint64_t>();
    }
    if (f.contains("adapterAbsent")) faults.adapterAbsent = Flag(f["adapterAbsent"], pointer + "/adapterAbsent");
    if (f.contains("setupFails")) faults.setupFails = Flag(f["setupFails"], pointer + "/setupFails");
    if (f.contains("readBitErrorRate"))
      faults.readBitErrorRate = Number(f["readBitErrorRate"], pointer + "/readBitErrorRate", 0.0, 1.0);
    if (f.contains("blockCutRate")) faults.blockCutRate = Number(f["blockCutRate"], pointer + "/blockCutRate", 0.0, 1.0);
  }

  Rom RomOf(const Json& d, const std::string& pointer) const {
    const bool hasRom = d.contains("rom");
    if (hasRom && (d.contains("family") || d.contains("serial")))
      Fail(pointer + "/rom", "give either \"rom\" or \"family\" and \"serial\", not both");
    if (hasRom) {
      const std::string digits = Hex(d["rom"], pointer + "/rom");
      if (digits.size() != 14 && digits.size() != 16)
        Fail(pointer + "/rom", "\"rom\" must be 14 hexadecimal digits (16 with the CRC byte), family code first");
      Rom rom{};
      for (std::size_t i = 0; i < digits.size() / 2; ++i)
        rom[i] = static_cast<std::uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
      std::uint64_t serial = 0;
      for (int i = 6; i >= 1; --i) serial = serial << 8 | rom[static_cast<std::size_t>(i)];
      const Rom made = MakeRom(rom[0], serial);
      if (digits.size() == 16 && made[7] != rom[7])
        Fail(pointer + "/rom", "the CRC byte of ROM " + digits + " should be " + RomText(made).substr(14));
      if (rom[0] == 0) Fail(pointer + "/rom", "family code 00 is not a device");
      return made;
    }
    if (!d.contains("family")) Fail(pointer, "a device needs \"family\" and \"serial\", or \"rom\"");
    if (!d.contains("serial")) Fail(pointer, "a device needs a \"serial\" next to its \"family\"");
    const std::string family = Hex(d["family"], pointer + "/family");
    if (family.size() > 2 || family == "0" || family == "00")
      Fail(pointer + "/family", "\"family\" must be one byte other than 00, e.g. \"28\"");
    const std::string serial = Hex(d["serial"], pointer + "/serial");
    if (serial.size() > 12) Fail(pointer + "/serial", "\"serial\" must be at most 12 hexadecimal digits (48 bits)");
    return MakeRom(static_cast<std::uint8_t>(std::stoul(family, nullptr, 16)), std::stoull(serial, nullptr, 16));
  }

  SegmentId SegmentOf(const Json& d, const std::string& pointer) const {
    if (!d.contains("on")) return net_.Line();
    const std::string on = Text(d["on"], pointer + "/on");
    if (on == "line") return net_.Line();
    const auto dot = on.rfind('.');
    const std::string branch = dot == std::string::npos ? "" : on.substr(dot + 1);
    if (branch != "main" && branch != "aux")
      Fail(pointer + "/on", "\"on\" must be \"line\" or COUPLER.main / COUPLER.aux, not " + Quoted(on));
    const auto it = couplers_.find(on.substr(0, dot));
    if (it == couplers_.end())
      Fail(pointer + "/on", "no coupler named " + Quoted(on.substr(0, dot)) + " above this device");
    return branch == "main" ? net_.MainOf(it->second) : net_.AuxOf(it->second);
  }

  void Temperature(const Json& t, const std::string& pointer, DeviceId id) {
    if (t.is_number()) {
      net_.SetTemperature(id, Number(t, pointer, -273.0, 1000.0));
      return;
    }
    if (!t.is_object())
      Fail(pointer, "\"temperature\" must be a number (degrees C) or a profile {\"base\", \"amplitude\", \"period\", \"noise\"}");
    Keys(t, pointer, {"base", "amplitude", "period", "noise"});
    Profile p;
    if (!t.contains("base")) Fail(pointer, "a temperature profile needs its \"base\"");
    p.base = Number(t["base"], pointer + "/base", -273.0, 1000.0);
    if (t.contains("amplitude")) p.amplitude = Number(t["amplitude"], pointer + "/amplitude", 0.0, 1000.0);
    if (t.contains("period")) p.periodSeconds = Number(t["period"], pointer + "/period", 1.0, 1e9);
    if (t.contains("noise")) p.noise = Number(t["noise"], pointer + "/noise", 0.0, 1000.0);
    net_.SetTemperatureProfile(id, p);
  }

  void Device(const Json& d, const std::string& pointer) {
    if (!d.is_object()) Fail(pointer, "each device must be an object");
    Keys(d, pointer,
         {"name", "family", "serial", "rom", "on", "power", "temperature", "conversionSeconds", "alarms", "vdd", "vad",
          "current", "stuckConverting", "unplugged", "unplug", "kind", "resolution"});
    const Rom rom = RomOf(d, pointer);
    const SegmentId segment = SegmentOf(d, pointer);
    for (int i = 0; i < net_.DeviceCount(); ++i)
      if (net_.RomOf(i) == rom) Fail(pointer, "ROM " + RomText(rom) + " is already in the network");

    const std::uint8_t family = rom[0];
    const bool thermometer = family == kFamilyDS18B20 || family == kFamilyDS18S20;
    const bool measures = thermometer || family == kFamilyDS2438;
    auto only = [&](const char* key, bool allowed, const char* which) {
      if (d.contains(key) && !allowed)
        Fail(pointer + "/" + key, Quoted(key) + " is for " + which + " only; this device is family " +
                                      RomText(rom).substr(0, 2));
    };
    only("power", thermometer, "DS18B20 and DS18S20");
    only("alarms", thermometer, "DS18B20 and DS18S20");
    only("temperature", measures, "DS18B20, DS18S20 and DS2438");
    only("conversionSeconds", measures, "DS18B20, DS18S20 and DS2438");
    only("stuckConverting", measures, "DS18B20, DS18S20 and DS2438");
    only("vdd", family == kFamilyDS2438, "DS2438");
    only("vad", family == kFamilyDS2438, "DS2438");
    only("current", family == kFamilyDS2438, "DS2438");
    only("kind", family == kFamilyDS18B20, "DS18B20");
    only("resolution", family == kFamilyDS18B20, "DS18B20");

    Power power = Power::External;
    if (d.contains("power")) {
      const std::string p = Text(d["power"], pointer + "/power");
      if (p == "external")
        power = Power::External;
      else if (p == "parasite")
        power = Power::Parasite;
      else if (p == "parasite-brownout")
        power = Power::ParasiteBrownout;
      else
        Fail(pointer + "/power", "\"power\" must be \"external\", \"parasite\" or \"parasite-brownout\", not " + Quoted(p));
    }

    DeviceId id = -1;
    switch (family) {
      case kFamilyDS18B20: id = net_.AddDS18B20(segment, rom, power); break;
      case kFamilyDS18S20: id = net_.AddDS18S20(segment, rom, power); break;
      case kFamilyDS2438: id = net_.AddDS2438(segment, rom); break;
      case kFamilyDS2409: id = net_.AddDS2409(segment, rom); break;
      default: id = net_.AddGeneric(segment, rom); break;
    }

    if (d.contains("name")) {
      const std::string name = Text(d["name"], pointer + "/name");
      if (name.empty() || name == "line" || name.find('.') != std::string::npos)
        Fail(pointer + "/name", "\"name\" must be a word without dots, other than \"line\"");
      if (!names_.insert(name).second) Fail(pointer + "/name", "the name " + Quoted(name) + " is already taken");
      if (family == kFamilyDS2409) couplers_[name] = id;
    }
    Ds18b20Kind kind = Ds18b20Kind::Genuine;
    if (d.contains("kind")) {
      const std::string k = Text(d["kind"], pointer + "/kind");
      const std::pair<const char*, Ds18b20Kind> kinds[] = {
          {"genuine", Ds18b20Kind::Genuine}, {"B1", Ds18b20Kind::CloneB1}, {"B2", Ds18b20Kind::CloneB2},
          {"C", Ds18b20Kind::CloneC},        {"D1", Ds18b20Kind::CloneD1}, {"D2", Ds18b20Kind::CloneD2},
          {"E", Ds18b20Kind::CloneE}};
      bool known = false;
      for (const auto& [name, value] : kinds)
        if (k == name) {
          kind = value;
          known = true;
        }
      if (!known)
        Fail(pointer + "/kind", "\"kind\" must be \"genuine\", \"B1\", \"B2\", \"C\", \"D1\", \"D2\" or \"E\", not " + Quoted(k));
      if (kind == Ds18b20Kind::CloneD1 && power != Power::External)
        Fail(pointer + "/kind", "a clone D1 cannot be powered from the data line");
      if ((kind == Ds18b20Kind::CloneD2 || kind == Ds18b20Kind::CloneE) && d.contains("alarms"))
        Fail(pointer + "/alarms", "a clone " + k + " has no EEPROM to hold \"alarms\"");
      net_.SetDs18b20Kind(id, kind);
    }
    if (d.contains("resolution")) {
      const double bits = Number(d["resolution"], pointer + "/resolution", 9.0, 12.0);
      if (bits != std::floor(bits)) Fail(pointer + "/resolution", "\"resolution\" must be 9, 10, 11 or 12 (bits)");
      if (kind == Ds18b20Kind::CloneC && bits != 12)
        Fail(pointer + "/resolution", "a clone C converts at 12 bits only");
      net_.SetResolution(id, static_cast<int>(bits));
    }
    if (d.contains("temperature")) Temperature(d["temperature"], pointer + "/temperature", id);
    if (d.contains("conversionSeconds"))
      net_.SetConversionTime(id, Number(d["conversionSeconds"], pointer + "/conversionSeconds", 1e-6, 3600.0));
    if (d.contains("alarms")) {
      const Json& a = d["alarms"];
      const std::string ap = pointer + "/alarms";
      if (!a.is_object()) Fail(ap, "\"alarms\" must be an object {\"th\": C, \"tl\": C}");
      Keys(a, ap, {"th", "tl"});
      if (!a.contains("th") || !a.contains("tl")) Fail(ap, "\"alarms\" needs both \"th\" and \"tl\"");
      auto whole = [&](const char* key) {
        const double c = Number(a[key], ap + "/" + key, -128.0, 127.0);
        if (c != std::floor(c)) Fail(ap + "/" + key, Quoted(key) + " must be whole degrees");
        return static_cast<std::uint8_t>(static_cast<std::int8_t>(c));
      };
      net_.SetEepromAlarms(id, whole("th"), whole("tl"));
      net_.PowerCycle(id);  // the scratchpad takes its alarm registers from the EEPROM
    }
    if (d.contains("vdd") || d.contains("vad")) {
      const double vdd = d.contains("vdd") ? Number(d["vdd"], pointer + "/vdd", 0.0, 10.23) : 5.0;
      const double vad = d.contains("vad") ? Number(d["vad"], pointer + "/vad", 0.0, 10.23) : 0.0;
      net_.SetVoltages(id, vdd, vad);
    }
    if (d.contains("current")) {
      const double raw = Number(d["current"], pointer + "/current", -1024.0, 1023.0);
      if (raw != std::floor(raw)) Fail(pointer + "/current", "\"current\" is the register value, a whole number");
      net_.SetCurrentRegister(id, static_cast<std::int16_t>(raw));
    }
    if (d.contains("stuckConverting")) net_.SetStuckConverting(id, Flag(d["stuckConverting"], pointer + "/stuckConverting"));
    if (d.contains("unplugged") && Flag(d["unplugged"], pointer + "/unplugged")) net_.Unplug(id);
    if (d.contains("unplug")) {
      const Json& list = d["unplug"];
      const std::string lp = pointer + "/unplug";
      if (!list.is_array()) Fail(lp, "\"unplug\" must be a list of {\"at\": seconds, \"for\": seconds}");
      for (std::size_t i = 0; i < list.size(); ++i) {
        const Json& o = list[i];
        const std::string op = lp + "/" + std::to_string(i);
        if (!o.is_object() || !o.contains("at") || !o.contains("for"))
          Fail(op, "each outage must be {\"at\": seconds, \"for\": seconds}");
        Keys(o, op, {"at", "for"});
        net_.ScheduleUnplug(id, Number(o["at"], op + "/at", 0.0, 1e9), Number(o["for"], op + "/for", 1e-3, 1e9));
      }
    }
  }

  const std::string& path_;
  const LineMap& lines_;
  Network& net_;
  std::map<std::string, DeviceId> couplers_;
  std::set<std::string> names_;
};

// The line of a byte offset in the text.
int LineAt(const std::string& text, std::size_t byte) {
  int line = 1;
  for (std::size_t i = 0; i < byte && i < text.size(); ++i)
    if (text[i] == '\n') ++line;
  return line;
}

}  // namespace

namespace {

// A network file of the largest network a discovery can hold, with every option, is a
// few hundred kilobytes; anything larger is not a network file.
constexpr std::size_t kMostNetworkFileBytes = 4u << 20;

// The file's text. Only a regular file of sane size is read: a device such as /dev/zero
// would be read without end, and a FIFO would block for ever.
std::string ReadNetworkFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw NetworkError(path + ": cannot open the network file");
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw NetworkError(path + ": not a regular file, so not a network file");
  }
  if (static_cast<std::size_t>(info.st_size) > kMostNetworkFileBytes) {
    ::close(fd);
    throw NetworkError(path + ": " + std::to_string(info.st_size) + " bytes is too large for a network file");
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() + static_cast<std::size_t>(n) > kMostNetworkFileBytes) {
      ::close(fd);
      if (n == 0) return text;
      throw NetworkError(path + (n < 0 ? ": cannot read the network file" : ": too large for a network file"));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::unique_ptr<Network> LoadNetworkFile(const std::string& path, kelvix::Clock& clock) {
  const std::string text = ReadNetworkFile(path);

  Json root;
  try {
    root = Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The parser's own words, without its error number and position (the line is ours).
    std::string what = e.what();
    const auto column = what.find("column");
    const auto colon = column == std::string::npos ? std::string::npos : what.find(": ", column);
    if (colon != std::string::npos) what = what.substr(colon + 2);
    // e.byte counts from 1 and points just past the offending character.
    throw NetworkError(path + ":" + std::to_string(LineAt(text, e.byte == 0 ? 0 : e.byte - 1)) + ": not valid JSON: " + what);
  } catch (const Json::exception& e) {
    // A number too large for any type, e.g. 1e999: the message quotes it, which finds its line.
    std::string what = e.what();
    const auto bracket = what.find("] ");
    if (bracket != std::string::npos) what = what.substr(bracket + 2);
    const auto open = what.find('\''), close = what.rfind('\'');
    std::size_t at = std::string::npos;
    if (open != std::string::npos && close > open) at = text.find(what.substr(open + 1, close - open - 1));
    throw NetworkError(path + ":" + std::to_string(at == std::string::npos ? 1 : LineAt(text, at)) +
                       ": not valid JSON: " + what);
  }
  const LineMap lines(text);
  if (lines.tooDeep != 0)
    throw NetworkError(path + ":" + std::to_string(lines.tooDeep) + ": values nested more than " +
                       std::to_string(LineMap::kMaxDepth) + " levels deep");
  if (lines.duplicate.second != 0) {
    const std::string& p = lines.duplicate.first;
    throw NetworkError(path + ":" + std::to_string(lines.duplicate.second) + ": the key \"" + p.substr(p.rfind('/') + 1) +
                       "\" is given twice in one object");
  }
  auto net = std::make_unique<Network>(clock);
  try {
    Loader(path, lines, *net).Load(root);
  } catch (const Json::exception& e) {
    throw NetworkError(path + ": " + e.what());  // a value the checks above did not foresee
  }
  return net;
}

}  // namespace sim
