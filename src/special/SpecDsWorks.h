#pragma once
// SpecDsWorks: the staged, never-waiting procedures of the special list.
#include <string>

namespace kelvix {

// Picks the stage procedure by stage (1 probe, 2 start conversion, 3 read) and family.
void RunSpecialStage(const std::string& rom, int stage, int& result);
void ProbeSpecialSensor(const std::string& rom, int& result);
void StartSpecialConversion(const std::string& rom, int& result);
void ReadSpecialDs18x20(const std::string& rom, int& result);
void ReadSpecialDs2438(const std::string& rom, int& result);

}  // namespace kelvix
