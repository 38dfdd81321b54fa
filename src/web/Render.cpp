/*
 * Turns a snapshot of the sensor lists into the web server's answers: a metrics text of # HELP and
 * # TYPE blocks, and the readings JSON the page polls. It also answers history queries from the
 * history database. List 0 is labelled regular and every later list special. ReadingsJsonCache
 * keeps the last JSON and rebuilds it only when handed a different snapshot pointer. HistoryAnswer
 * checks every query parameter before it opens the database, reads it in read mode, and groups the
 * range into buckets whose width it derives from the span.
 */
#include "web/Render.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "history/HistoryDb.h"

namespace kelvix::web {
namespace {

using nlohmann::json;

// Only index 0 is regular; any other index, not just 1, is named special.
const char* ListName(std::size_t list) { return list == 0 ? "regular" : "special"; }

// Any state other than Ok and Failed maps to none; these are the keys of the page's state
// captions.
const char* StateName(RowState state) {
  return state == RowState::Ok ? "ok" : state == RowState::Failed ? "failed" : "none";
}

// A label value: backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& text) {
  // Escapes what a quoted label value may not hold bare: a name like a"b becomes a\"b. Tabs,
  // carriage returns and every other character pass unchanged.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string Number(double value) {
  if (std::isnan(value)) return "NaN";
  char text[40];
  // Ten significant digits, trailing zeros dropped: 21.5 prints as 21.5 and 1/3 as 0.3333333333.
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// One metric family: its sample lines are collected while the rows are walked, and its header
// lines are added only when the family is written.
struct Family {
  const char* name;
  const char* type;
  const char* help;
  std::string samples;
};

void Write(std::string& out, const Family& family) {
  // A family without samples writes nothing, not even its HELP and TYPE lines.
  if (family.samples.empty()) return;
  out += std::string("# HELP ") + family.name + ' ' + family.help + '\n';
  out += std::string("# TYPE ") + family.name + ' ' + family.type + '\n';
  out += family.samples;
}

std::string SensorLabels(const SensorRow& row, std::size_t list) {
  // For example rom="28FF…",name="Boiler",list="regular", with the row's texts escaped.
  return "rom=\"" + LabelValue(row.rom) + "\",name=\"" + LabelValue(row.name) + "\",list=\"" + ListName(list) + '"';
}

bool ParseEpoch(const std::string& text, std::int64_t& value) {
  // Accepts an optional leading minus and at most 12 characters, all digits after the sign, so
  // stoll cannot overflow; "-" alone, "+5", "1e3" and blanks are refused.
  if (text.empty() || text.size() > 12) return false;
  std::size_t start = text[0] == '-' ? 1 : 0;
  if (start == text.size() || text.find_first_not_of("0123456789", start) != std::string::npos) return false;
  value = std::stoll(text);
  return true;
}

bool IsRomText(const std::string& rom) {
  // Only capital hex digits: a lower-case ROM is refused, as the page's link pattern also refuses
  // it.
  return rom.size() == 16 && rom.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

Answer Refuse(int status, const std::string& reason) {
  return {status, "text/plain; charset=utf-8", reason + "\n"};
}

}  // namespace

std::vector<std::string> FieldsOf(const std::string& rom) {
  // The first two characters pick the fields; an empty or unknown ROM gets no fields, which the
  // page takes as having no chart.
  const std::string family = rom.substr(0, 2);
  if (family == "28" || family == "10") return {"temperature"};
  if (family == "26") return {"temperature", "vdd", "vad", "current"};
  return {};
}

std::string MetricsText(const Snapshot& s) {
  // One family per unit: the DS2438's current slot is the voltage across its sense
  // resistor in millivolts, given here in volts as the naming rules ask.
  Family celsius{"kelvix_temperature_celsius", "gauge", "Temperature of a sensor's latest reading.", {}};
  Family volts{"kelvix_voltage_volts", "gauge", "Supply (vdd) or input (vad) voltage of a DS2438's latest reading.", {}};
  Family sense{"kelvix_sense_voltage_volts", "gauge",
               "Voltage across a DS2438's current sense resistor in its latest reading (field current).", {}};
  Family failedNow{"kelvix_sensor_failed", "gauge", "1 when the sensor's latest reading failed (its row shows a failure mark).", {}};
  Family good{"kelvix_readings_good_total", "counter", "Readings of the sensor that gave values, since the program started.", {}};
  Family bad{"kelvix_readings_failed_total", "counter", "Readings of the sensor that failed, since the program started.", {}};
  Family lastGood{"kelvix_last_good_reading_timestamp_seconds", "gauge", "Time of the sensor's last reading that gave values.", {}};
  for (std::size_t list = 0; list < s.lists.size(); ++list) {
    for (const SensorRow& row : s.lists[list]) {
      // A row without a ROM gives no samples at all, not even its failure or counter lines.
      if (row.rom.empty()) continue;
      const std::string labels = SensorLabels(row, list);
      const std::vector<std::string> fields = FieldsOf(row.rom);
      // Values are matched to fields by position; values beyond the family's fields, and fields
      // without a value, are skipped.
      for (std::size_t k = 0; k < fields.size() && k < row.values.size(); ++k) {
        // A value that IsReadingNumber rejects gives no sample for that field, rather than a zero.
        if (!IsReadingNumber(row.values[k])) continue;
        double value = std::strtod(row.values[k].c_str(), nullptr);
        Family& family = fields[k] == "temperature" ? celsius : fields[k] == "current" ? sense : volts;
        // Millivolts to volts: a current of 12.5 becomes 0.0125.
        if (fields[k] == "current") value /= 1000.0;
        family.samples += std::string(family.name) + '{' + labels + ",field=\"" + fields[k] + "\"} " + Number(value) + '\n';
      }
      failedNow.samples += std::string(failedNow.name) + '{' + labels + "} " + (row.state == RowState::Failed ? "1" : "0") + '\n';
      good.samples += std::string(good.name) + '{' + labels + "} " + std::to_string(row.good) + '\n';
      bad.samples += std::string(bad.name) + '{' + labels + "} " + std::to_string(row.failed) + '\n';
      if (row.lastGood) lastGood.samples += std::string(lastGood.name) + '{' + labels + "} " + std::to_string(*row.lastGood) + '\n';
    }
  }
  std::string out;
  // Families are written in this fixed order, each with its own header; the program-wide gauges
  // follow.
  for (const Family* family : {&celsius, &volts, &sense, &failedNow, &good, &bad, &lastGood}) Write(out, *family);
  Write(out, {"kelvix_polling", "gauge", "1 while polling runs.", std::string("kelvix_polling ") + (s.polling ? "1" : "0") + '\n'});
  // Optional values are written only when present; an unset cycle time, MQTT state or history size
  // leaves its family out.
  if (s.cycleSeconds)
    Write(out, {"kelvix_regular_cycle_duration_seconds", "gauge", "Length of the last regular cycle.",
                "kelvix_regular_cycle_duration_seconds " + Number(*s.cycleSeconds) + '\n'});
  if (s.mqttConnected)
    Write(out, {"kelvix_mqtt_connected", "gauge", "1 while connected to the MQTT broker.",
                std::string("kelvix_mqtt_connected ") + (*s.mqttConnected ? "1" : "0") + '\n'});
  if (s.historyBytes)
    Write(out, {"kelvix_history_size_bytes", "gauge", "Size of history.db with its write-ahead log.",
                "kelvix_history_size_bytes " + std::to_string(*s.historyBytes) + '\n'});
  return out;
}

std::string ReadingsJson(const Snapshot& s) {
  json root;
  // The page compares sequence with the last one it drew and skips the redraw when it is
  // unchanged.
  root["sequence"] = s.sequence;
  root["time"] = s.taken;
  root["status"] = s.status;
  root["polling"] = s.polling;
  root["start"] = s.startCaption;
  json settings = json::array();
  for (const auto& [caption, text] : s.settings) settings.push_back({{"caption", caption}, {"text", text}});
  root["settings"] = settings;
  if (s.cycleSeconds) root["cycleSeconds"] = *s.cycleSeconds;
  if (s.mqttConnected) root["mqttConnected"] = *s.mqttConnected;
  for (std::size_t list = 0; list < s.lists.size(); ++list) {
    json rows = json::array();
    for (const SensorRow& row : s.lists[list]) {
      json r{{"name", row.name}, {"rom", row.rom}, {"values", row.values}, {"state", StateName(row.state)},
             {"good", row.good}, {"failed", row.failed}, {"fields", FieldsOf(row.rom)}};
      if (!row.mark.empty()) r["mark"] = row.mark;
      if (!row.time.empty()) r["time"] = row.time;
      // lastGood is always present, as null when no reading has given values; the page shows null
      // as a dash.
      r["lastGood"] = row.lastGood ? json(*row.lastGood) : json(nullptr);
      rows.push_back(std::move(r));
    }
    root[ListName(list)] = std::move(rows);
  }
  // The replace handler turns invalid UTF-8 in the operator's names into replacement characters
  // instead of throwing.
  return root.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string ReadingsJsonCache::Of(const std::shared_ptr<const Snapshot>& snapshot) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Compares pointers, not contents: an equal snapshot at a new address is rebuilt. The lock makes
  // concurrent requests share a single build.
  if (snapshot != of_) {
    json_ = ReadingsJson(*snapshot);
    of_ = snapshot;
  }
  return json_;
}

Answer HistoryAnswer(const std::multimap<std::string, std::string>& params, const std::string& path) {
  // Any parameter other than rom, from, to and field is refused before anything else, so a
  // misspelt name is not silently ignored.
  for (const auto& [name, value] : params)
    if (name != "rom" && name != "from" && name != "to" && name != "field") return Refuse(400, "unknown parameter " + name);
  auto one = [&params](const char* name, std::string& value) {
    // A repeated parameter fails: rom=A&rom=B is refused rather than resolved.
    if (params.count(name) != 1) return false;
    value = params.find(name)->second;
    return true;
  };
  std::string rom, fromText, toText, field = "temperature";
  if (!one("rom", rom) || !IsRomText(rom)) return Refuse(400, "rom must be given once, as 16 hexadecimal digits (capitals)");
  std::int64_t from = 0, to = 0;
  if (!one("from", fromText) || !one("to", toText) || !ParseEpoch(fromText, from) || !ParseEpoch(toText, to))
    return Refuse(400, "from and to must be given once each, as whole UTC seconds since 1970");
  if (to <= from) return Refuse(400, "to must be later than from");
  if (to - from > kMaxHistoryRange) return Refuse(400, "the range may span at most 366 days");
  if (params.count("field") > 1) return Refuse(400, "field may be given once");
  // Defaults to temperature, which every family that has fields includes.
  if (params.count("field") == 1) field = params.find("field")->second;
  const std::vector<std::string> fields = FieldsOf(rom);
  if (std::find(fields.begin(), fields.end(), field) == fields.end())
    return Refuse(400, "a device of family " + rom.substr(0, 2) + " has no field \"" + field.substr(0, 40) + "\"");
  std::error_code missing;
  // A missing path, or an error while checking it, gives 404 before any database is opened; the
  // error_code form throws nothing.
  if (!std::filesystem::is_regular_file(path, missing)) return Refuse(404, "no history is kept");
  try {
    history::HistoryDb db(path, history::HistoryDb::Mode::Read);
    bool known = false;
    // An unknown ROM is a 404, unlike a known ROM with no data in range, which gets 200 with no
    // buckets.
    for (const history::Device& device : db.Devices()) known = known || device.rom == rom;
    if (!known) return Refuse(404, "no history of " + rom);
    // Both ends are in the range: its to - from + 1 seconds make at most kHistoryBuckets
    // buckets, the last one holding `to`.
    const std::int64_t width = std::max<std::int64_t>(1, (to - from + kHistoryBuckets) / kHistoryBuckets);
    json buckets = json::array();
    for (const history::Bucket& b : db.Buckets(rom, field, from, to, width))
      buckets.push_back({{"first", b.firstTime}, {"last", b.lastTime}, {"end", history::EndOf(b)}, {"min", b.min},
                         {"max", b.max}, {"count", b.count}});
    json root{{"rom", rom}, {"field", field}, {"from", from}, {"to", to}, {"width", width}, {"buckets", buckets},
              {"failures", db.FailureMoments(rom, field, from, to, width)}};
    // Only success is JSON; every refusal is plain text, which the page shows as its chart note.
    return {200, kJsonType, root.dump()};
  } catch (const std::exception& e) {
    // Any exception from opening or reading the database becomes a 503 that carries its message.
    return Refuse(503, std::string("the history cannot be read: ") + e.what());
  }
}

}  // namespace kelvix::web
