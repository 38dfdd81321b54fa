#pragma once
// How the 1-Wire line has behaved lately. Every page read and every block transfer of
// the readers is noted here, good or failed. Two things follow from it:
//  - while the line has shown a failure lately, a page is trusted only when a second
//    read of it agrees (a CRC-8 lets one damaged page in 256 through, and such a page
//    looks like any other); on a clean line no second read is made;
//  - when the share of failed exchanges among the recent ones passes a threshold, the
//    operator is told once that the line is noisy, and once again when it is clean.
#include <string>

namespace kelvix {

// Notes one exchange (a page read or a block transfer) and whether it failed.
void NoteLineExchange(bool failed);
// True while one of the last exchanges failed: pages then need a second, agreeing read.
bool LineShowedErrors();
// True from the moment the line was reported noisy until it was reported clean again.
bool LineReportedNoisy();
// The message of the last change of the line's state ("" when none yet).
std::string LineStateText();
// Forgets everything (a new run, a test).
void ResetLineHealth();

}  // namespace kelvix
