// Placeholder: filled in by the work on this module.
#include "sensors/dsWorks.h"

namespace kelvix {

void ReadSensor(const std::string&, int) {}
void ReadDs18x20Single(const std::string&) {}
void StartGroupConversion(const std::string&) {}
void ReadGroupResult(const std::string&) {}
void ReadDs2438(const std::string&) {}
void ExchangeDs2438(const std::string&) {}

}  // namespace kelvix
