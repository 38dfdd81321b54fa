#pragma once
// PubRead: the two polling cycles.
namespace kelvix {

// One regular cycle over RegularTable (single or group method); redraws ListView1.
void PollRegularSensors();
// One special pass over SpecialTable; never waits. Throws Failure on a second failure
// within the pass (the tick's error path).
void PollSpecialSensors();

}  // namespace kelvix
