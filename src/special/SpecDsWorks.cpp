// Placeholder: filled in by the work on this module.
#include "special/SpecDsWorks.h"

namespace kelvix {

void RunSpecialStage(const std::string&, int, int&) {}
void ProbeSpecialSensor(const std::string&, int&) {}
void StartSpecialConversion(const std::string&, int&) {}
void ReadSpecialDs18x20(const std::string&, int&) {}
void ReadSpecialDs2438(const std::string&, int&) {}

}  // namespace kelvix
