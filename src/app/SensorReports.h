#pragma once
// What the journal of an unattended run says about sensors: one line when a sensor starts
// failing, with the reason, and one when it reads again, with the number of failed
// readings between; not a line for every retried exchange of every cycle. Readings come
// from the readings feed; the bus messages that name a sensor (its ROM text in front, as
// "28FF4A1D93160338 CRC FAILED 3") are held as that sensor's latest reason.
#include <functional>
#include <map>
#include <string>

#include "feed/ReadingsFeed.h"

namespace kelvix {

class SensorReports {
 public:
  using Print = std::function<void(const std::string&)>;
  explicit SensorReports(Print print);

  // A new status message. True when it names a sensor and is held as its reason rather
  // than printed; false when it is for the caller to print.
  bool HoldStatus(const std::string& status);
  // The rows of one regular cycle or special pass.
  void TakeReadings(const FedReadings& readings);

 private:
  struct Sensor {
    bool failing = false;
    bool told = false;  // its failing is printed (a reason may come after the readings)
    long failures = 0;
    std::string named;
  };
  void TellFailing(Sensor& sensor, const std::string& reason);
  Print print_;
  std::map<std::string, std::string> reasons_;  // ROM -> its latest bus message
  std::map<std::string, Sensor> sensors_;
};

}  // namespace kelvix
