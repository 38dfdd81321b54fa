#pragma once
// dsWorks: one reading of one listed sensor, and the DS18x20 and DS2438 readers.
#include <string>

namespace kelvix {

// One reading of the sensor with this ROM text into ReadValues; phase 0 = conversion
// pass, other = read pass (group method only). Never throws.
void ReadSensor(const std::string& rom, int phase);
// Single method: convert with strong pull-up, wait, check, read. Never throws.
void ReadDs18x20Single(const std::string& rom);
// Group method, conversion pass: alarm marker and conversion start; a failure records
// the ROM text in FailedConverts. Never throws.
void StartGroupConversion(const std::string& rom);
// Group method, read pass: power-supply test, scratchpad, marker test. Never throws.
void ReadGroupResult(const std::string& rom);
// DS2438: VDD pass and VAD/current/temperature pass. Never throws.
void ReadDs2438(const std::string& rom);

// True when the last ReadSensor ended because polling was switched off under it (Stop,
// SIGTERM): its slots then say nothing about the sensor.
bool ReadingStopped();

// The whole two-pass DS2438 exchange shared with the special stage: fills slots 0..3 of
// ReadValues (and empties 4, 5) on success. Throws Failure, leaving the slots untouched.
void ExchangeDs2438(const std::string& rom);

}  // namespace kelvix
