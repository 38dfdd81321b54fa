#include "app/SensorReports.h"

#include <algorithm>
#include <cctype>

namespace kelvix {
namespace {

bool IsRomText(const std::string& text) {
  return text.size() == 16 &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The value slots a family fills: one temperature, or a DS2438's four values.
std::size_t SlotsOf(const std::string& rom) { return rom.rfind("26", 0) == 0 ? 4 : 1; }

// The marks of a failed reading; "Parasit" says how the sensor is wired, not that it failed.
bool IsFailureMark(const std::string& value) { return value == "Err" || value == "NO!"; }

std::string Named(const FedRow& row) { return "sensor " + row.rom + (row.name.empty() ? "" : " (" + row.name + ")"); }

}  // namespace

SensorReports::SensorReports(Print print) : print_(std::move(print)) {}

bool SensorReports::HoldStatus(const std::string& status) {
  const std::string rom = status.substr(0, 16);
  if (status.size() <= 17 || status[16] != ' ' || !IsRomText(rom)) return false;
  // The messages keep their own blanks (" CRC FAILED "); the reason reads without them.
  std::string reason = status.substr(17);
  while (!reason.empty() && reason.front() == ' ') reason.erase(reason.begin());
  while (!reason.empty() && reason.back() == ' ') reason.pop_back();
  reasons_[rom] = reason;
  // The status line may show a cycle's last message only after its readings went by.
  const auto sensor = sensors_.find(rom);
  if (sensor != sensors_.end() && sensor->second.failing && !sensor->second.told) TellFailing(sensor->second, reason);
  return true;
}

void SensorReports::TellFailing(Sensor& sensor, const std::string& reason) {
  print_(sensor.named + " fails: " + reason);
  sensor.told = true;
}

void SensorReports::TakeReadings(const FedReadings& readings) {
  for (const FedRow& row : readings.rows) {
    if (!IsRomText(row.rom)) continue;
    const std::size_t slots = std::min(SlotsOf(row.rom), row.values.size());
    const auto failed = std::find_if(row.values.begin(), row.values.begin() + static_cast<long>(slots), IsFailureMark);
    Sensor& sensor = sensors_[row.rom];
    if (failed != row.values.begin() + static_cast<long>(slots)) {
      ++sensor.failures;
      if (!sensor.failing) {
        sensor.failing = true;
        sensor.named = Named(row);
        const auto held = reasons_.find(row.rom);
        if (*failed == "NO!")
          TellFailing(sensor, "not found on the network");
        else if (held != reasons_.end())
          TellFailing(sensor, held->second);
        // else: told as soon as the sensor's message reaches the status line
      } else if (!sensor.told) {
        TellFailing(sensor, "the reading failed");
      }
    } else if (sensor.failing) {
      if (!sensor.told) TellFailing(sensor, "the reading failed");
      print_(Named(row) + " reads again after " + std::to_string(sensor.failures) + " failed reading" +
             (sensor.failures == 1 ? "" : "s"));
      sensor = Sensor{};
    } else {
      sensor.failures = 0;
    }
    reasons_.erase(row.rom);
  }
}

}  // namespace kelvix
