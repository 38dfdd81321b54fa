// Checking a parsed network file and building the network from it: every key, value and
// device in turn, each problem named at its line.
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "sim/Network.h"
#include "sim/NetworkFileInternal.h"

namespace sim {

using namespace detail;

namespace {

// Checks a parsed network file and builds the network from it, one value at a time. Load takes the
// top-level keys, the bus timing and the faults first, then each device in list order. Every check
// goes through Fail, which throws NetworkError with the line that the LineMap records for a JSON
// pointer, so the first problem ends the load and leaves the network partly built. Each DS2409
// that has a name is remembered in couplers_, and a later device's "on" can then name one of its
// branches, so a coupler must come before the devices on it in the list.
constexpr std::uint8_t kFamilyDS18S20 = 0x10;
constexpr std::uint8_t kFamilyDS2409 = 0x1F;
constexpr std::uint8_t kFamilyDS2438 = 0x26;
constexpr std::uint8_t kFamilyDS18B20 = 0x28;

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Holds references to the path, the LineMap and the network, so all three must outlive it;
// BuildNetwork keeps it only for the length of one Load.
class Loader {
 public:
  Loader(const std::string& path, const LineMap& lines, Network& net) : path_(path), lines_(lines), net_(net) {}

  // An empty "devices" list passes every check and yields a network with no devices; a missing
  // one, or one that is not a list, fails.
  void Load(const Json& root) {
    // The pointer "" is the root, and LineOf gives the line where the root value begins.
    if (!root.is_object()) Fail("", "the file must hold one JSON object with a \"devices\" list");
    // Unknown top-level keys are rejected before any value is read, so a misspelt key is reported
    // ahead of the problems in its value.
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
    // The pointer "/devices/i" has the same form as the ones LineMap builds for array elements, so
    // a failure names the line of that element.
    for (std::size_t i = 0; i < devices.size(); ++i) Device(devices[i], "/devices/" + std::to_string(i));
  }

 private:
  [[noreturn]] void Fail(const std::string& pointer, const std::string& problem) const {
    throw NetworkError(path_ + ":" + std::to_string(lines_.LineOf(pointer)) + ": " + problem);
  }

  // The first key not in the known list fails, at its own pointer. The key is escaped as LineMap
  // escapes it, so a key "a/b" under "/faults" becomes "/faults/a~1b". Keys are visited in
  // nlohmann::json's object order, which is sorted by key, not in the order of the text.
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
  // Both bounds are inclusive, and the negated test also rejects NaN. For example,
  // "readBitErrorRate": 1.5 fails with "must be between 0 and 1, not 1.5".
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
  // The last step of the pointer, still in escaped form; for "/devices/3/on" it gives "on" in
  // quotes.
  static std::string Name(const std::string& pointer) { return Quoted(pointer.substr(pointer.rfind('/') + 1)); }
  // Uses the stream's default precision of six significant digits, so the limit 1e9 is printed as
  // 1e+09.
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
    // The prefix is stripped only when more digits follow it, so "0x" alone stays as it is and
    // then fails on the 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
    for (char c : s) {
      if (c == ' ' || c == '-' || c == ':') continue;
      if (!std::isxdigit(static_cast<unsigned char>(c)))
        Fail(pointer, Name(pointer) + " must be hexadecimal digits, not " + Quoted(v.get<std::string>()));
      // Separators are dropped and letters are upper-cased, so "28-00:0a" gives "28000A".
      digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // A text made only of separators, or an empty one, ends here.
    if (digits.empty()) Fail(pointer, Name(pointer) + " is empty");
    return digits;
  }

  // Fields that the file leaves out keep whatever value net_.faults() already holds.
  void BusFaults(const Json& f, const std::string& pointer) {
    if (!f.is_object()) Fail(pointer, "\"faults\" must be an object");
    Keys(f, pointer, {"seed", "adapterAbsent", "setupFails", "readBitErrorRate", "blockCutRate"});
    Faults& faults = net_.faults();
    if (f.contains("seed")) {
      // Only non-negative integers are kept as unsigned numbers, so -1 and 1.5 are both rejected
      // here.
      if (!f["seed"].is_number_unsigned()) Fail(pointer + "/seed", "\"seed\" must be a whole number, 0 or more");
      faults.seed = f["seed"].get<std::uint64_t>();
    }
    if (f.contains("adapterAbsent")) faults.adapterAbsent = Flag(f["adapterAbsent"], pointer + "/adapterAbsent");
    if (f.contains("setupFails")) faults.setupFails = Flag(f["setupFails"], pointer + "/setupFails");
    if (f.contains("readBitErrorRate"))
      faults.readBitErrorRate = Number(f["readBitErrorRate"], pointer + "/readBitErrorRate", 0.0, 1.0);
    if (f.contains("blockCutRate")) faults.blockCutRate = Number(f["blockCutRate"], pointer + "/blockCutRate", 0.0, 1.0);
  }

  // A device is named either by a full "rom" or by "family" plus "serial". Both ways build the ROM
  // through MakeRom from the family byte and a serial. When a full ROM is given, the rebuilt one
  // is returned, so a 14-digit ROM gets its last byte from MakeRom.
  Rom RomOf(const Json& d, const std::string& pointer) const {
    const bool hasRom = d.contains("rom");
    if (hasRom && (d.contains("family") || d.contains("serial")))
      Fail(pointer + "/rom", "give either \"rom\" or \"family\" and \"serial\", not both");
    if (hasRom) {
      const std::string digits = Hex(d["rom"], pointer + "/rom");
      if (digits.size() != 14 && digits.size() != 16)
        Fail(pointer + "/rom", "\"rom\" must be 14 hexadecimal digits (16 with the CRC byte), family code first");
      Rom rom{};
      // Each pair of digits becomes one byte, family first; with 14 digits, byte 7 stays 0 until
      // MakeRom rebuilds it.
      for (std::size_t i = 0; i < digits.size() / 2; ++i)
        rom[i] = static_cast<std::uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
      std::uint64_t serial = 0;
      // Bytes 6 down to 1 are shifted in, so byte 1 ends up least significant. For example,
      // "28AABBCCDDEEFF" gives a serial of 0xFFEEDDCCBBAA.
      for (int i = 6; i >= 1; --i) serial = serial << 8 | rom[static_cast<std::size_t>(i)];
      const Rom made = MakeRom(rom[0], serial);
      // The last byte given is compared with the one MakeRom rebuilt, and the message quotes the
      // expected pair of digits.
      if (digits.size() == 16 && made[7] != rom[7])
        Fail(pointer + "/rom", "the CRC byte of ROM " + digits + " should be " + RomText(made).substr(14));
      if (rom[0] == 0) Fail(pointer + "/rom", "family code 00 is not a device");
      return made;
    }
    if (!d.contains("family")) Fail(pointer, "a device needs \"family\" and \"serial\", or \"rom\"");
    if (!d.contains("serial")) Fail(pointer, "a device needs a \"serial\" next to its \"family\"");
    const std::string family = Hex(d["family"], pointer + "/family");
    // Two digits at most, so "028" fails even though its value fits in one byte; "0" and "00" fail
    // as well.
    if (family.size() > 2 || family == "0" || family == "00")
      Fail(pointer + "/family", "\"family\" must be one byte other than 00, e.g. \"28\"");
    const std::string serial = Hex(d["serial"], pointer + "/serial");
    // Leading zeros count toward the twelve digits, and the limit keeps stoull inside 48 bits.
    if (serial.size() > 12) Fail(pointer + "/serial", "\"serial\" must be at most 12 hexadecimal digits (48 bits)");
    return MakeRom(static_cast<std::uint8_t>(std::stoul(family, nullptr, 16)), std::stoull(serial, nullptr, 16));
  }

  // With no "on", the device sits on the main line. Otherwise the text is split at its last dot,
  // so "hub.aux" means the aux branch of the coupler named "hub". A text without a dot has an
  // empty branch and fails before the coupler lookup.
  SegmentId SegmentOf(const Json& d, const std::string& pointer) const {
    if (!d.contains("on")) return net_.Line();
    const std::string on = Text(d["on"], pointer + "/on");
    if (on == "line") return net_.Line();
    const auto dot = on.rfind('.');
    const std::string branch = dot == std::string::npos ? "" : on.substr(dot + 1);
    if (branch != "main" && branch != "aux")
      Fail(pointer + "/on", "\"on\" must be \"line\" or COUPLER.main / COUPLER.aux, not " + Quoted(on));
    const auto it = couplers_.find(on.substr(0, dot));
    // couplers_ holds only the DS2409 devices loaded so far, so a coupler listed later in the file
    // is not found.
    if (it == couplers_.end())
      Fail(pointer + "/on", "no coupler named " + Quoted(on.substr(0, dot)) + " above this device");
    return branch == "main" ? net_.MainOf(it->second) : net_.AuxOf(it->second);
  }

  // A number sets a fixed temperature; an object sets a profile, in which only "base" is required
  // and the other fields keep the defaults of Profile.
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

  // The steps run in this order: keys, ROM, segment, duplicate ROM, keys that suit the family,
  // power, adding the device, and then the options on its new id. Every option check that comes
  // after adding the device therefore fails with the device already in the network.
  void Device(const Json& d, const std::string& pointer) {
    if (!d.is_object()) Fail(pointer, "each device must be an object");
    Keys(d, pointer,
         {"name", "family", "serial", "rom", "on", "power", "temperature", "conversionSeconds", "alarms", "vdd", "vad",
          "current", "stuckConverting", "unplugged", "unplug", "kind", "resolution"});
    const Rom rom = RomOf(d, pointer);
    const SegmentId segment = SegmentOf(d, pointer);
    // The new ROM is compared with every device added so far.
    for (int i = 0; i < net_.DeviceCount(); ++i)
      if (net_.RomOf(i) == rom) Fail(pointer, "ROM " + RomText(rom) + " is already in the network");

    const std::uint8_t family = rom[0];
    const bool thermometer = family == kFamilyDS18B20 || family == kFamilyDS18S20;
    const bool measures = thermometer || family == kFamilyDS2438;
    // A key that does not suit the family fails at that key's line, and the message names the
    // family by the first two digits of the ROM text.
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

    // Families with no case of their own become generic devices, and the only() checks above leave
    // them none of the family-specific options.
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
      // Only a DS2409 with a name becomes a coupler, so a coupler without a name cannot carry
      // devices on its branches.
      if (family == kFamilyDS2409) couplers_[name] = id;
    }
    Ds18b20Kind kind = Ds18b20Kind::Genuine;
    if (d.contains("kind")) {
      const std::string k = Text(d["kind"], pointer + "/kind");
      const std::pair<const char*, Ds18b20Kind> kinds[] = {
          {"genuine", Ds18b20Kind::Genuine}, {"B1", Ds18b20Kind::CloneB1}, {"B2", Ds18b20Kind::CloneB2},
          {"C", Ds18b20Kind::CloneC},        {"D1", Ds18b20Kind::CloneD1}, {"D2", Ds18b20Kind::CloneD2},
          {"E", Ds18b20Kind::CloneE}};
      // Names must match exactly, so "b1" is not the same as "B1".
      bool known = false;
      for (const auto& [name, value] : kinds)
        if (k == name) {
          kind = value;
          known = true;
        }
      if (!known)
        Fail(pointer + "/kind", "\"kind\" must be \"genuine\", \"B1\", \"B2\", \"C\", \"D1\", \"D2\" or \"E\", not " + Quoted(k));
      // The power check relies on the power read above, which defaults to external.
      if (kind == Ds18b20Kind::CloneD1 && power != Power::External)
        Fail(pointer + "/kind", "a clone D1 cannot be powered from the data line");
      if ((kind == Ds18b20Kind::CloneD2 || kind == Ds18b20Kind::CloneE) && d.contains("alarms"))
        Fail(pointer + "/alarms", "a clone " + k + " has no EEPROM to hold \"alarms\"");
      net_.SetDs18b20Kind(id, kind);
    }
    if (d.contains("resolution")) {
      const double bits = Number(d["resolution"], pointer + "/resolution", 9.0, 12.0);
      if (bits != std::floor(bits)) Fail(pointer + "/resolution", "\"resolution\" must be 9, 10, 11 or 12 (bits)");
      // kind stays Genuine when "kind" is not given, so this rule only applies to an explicit "C".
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
      // The value must lie between -128 and 127 and be whole. It is cast to int8 and then to
      // uint8, giving its two's-complement byte, so -10 becomes 0xF6.
      auto whole = [&](const char* key) {
        const double c = Number(a[key], ap + "/" + key, -128.0, 127.0);
        if (c != std::floor(c)) Fail(ap + "/" + key, Quoted(key) + " must be whole degrees");
        return static_cast<std::uint8_t>(static_cast<std::int8_t>(c));
      };
      net_.SetEepromAlarms(id, whole("th"), whole("tl"));
      // The power cycle has to come after SetEepromAlarms, or the scratchpad would take the
      // registers from before.
      net_.PowerCycle(id);  // the scratchpad takes its alarm registers from the EEPROM
    }
    if (d.contains("vdd") || d.contains("vad")) {
      // A value left out takes a default only when the other one is given: 5.0 for vdd and 0.0 for
      // vad.
      const double vdd = d.contains("vdd") ? Number(d["vdd"], pointer + "/vdd", 0.0, 10.23) : 5.0;
      const double vad = d.contains("vad") ? Number(d["vad"], pointer + "/vad", 0.0, 10.23) : 0.0;
      net_.SetVoltages(id, vdd, vad);
    }
    if (d.contains("current")) {
      const double raw = Number(d["current"], pointer + "/current", -1024.0, 1023.0);
      // The range -1024..1023 checked above, together with this test for whole numbers, keeps the
      // cast to int16 exact.
      if (raw != std::floor(raw)) Fail(pointer + "/current", "\"current\" is the register value, a whole number");
      net_.SetCurrentRegister(id, static_cast<std::int16_t>(raw));
    }
    if (d.contains("stuckConverting")) net_.SetStuckConverting(id, Flag(d["stuckConverting"], pointer + "/stuckConverting"));
    // "unplugged": false is checked as a flag but changes nothing.
    if (d.contains("unplugged") && Flag(d["unplugged"], pointer + "/unplugged")) net_.Unplug(id);
    if (d.contains("unplug")) {
      const Json& list = d["unplug"];
      const std::string lp = pointer + "/unplug";
      if (!list.is_array()) Fail(lp, "\"unplug\" must be a list of {\"at\": seconds, \"for\": seconds}");
      for (std::size_t i = 0; i < list.size(); ++i) {
        const Json& o = list[i];
        const std::string op = lp + "/" + std::to_string(i);
        // The presence of "at" and "for" is checked before Keys, so a missing field is reported
        // ahead of an unknown one.
        if (!o.is_object() || !o.contains("at") || !o.contains("for"))
          Fail(op, "each outage must be {\"at\": seconds, \"for\": seconds}");
        Keys(o, op, {"at", "for"});
        // An outage must last at least one millisecond, and both times are in seconds.
        net_.ScheduleUnplug(id, Number(o["at"], op + "/at", 0.0, 1e9), Number(o["for"], op + "/for", 1e-3, 1e9));
      }
    }
  }

  const std::string& path_;
  const LineMap& lines_;
  Network& net_;
  // Maps a coupler's name to its device id so that later devices can use it in "on"; names_ holds
  // the names of every device, couplers or not, so that each name is taken once.
  std::map<std::string, DeviceId> couplers_;
  std::set<std::string> names_;
};

}  // namespace

namespace detail {

// Each call uses a fresh Loader, so coupler names and device names never carry over from one file
// to the next.
void BuildNetwork(const std::string& path, const LineMap& lines, const Json& root, Network& net) {
  Loader(path, lines, net).Load(root);
}

}  // namespace detail

}  // namespace sim
