/*
 * Reports failures and problems in FMain.Label6 and on standard error. The last failure text and
 * its source are remembered so that ClearShownFailure removes it only when the same source
 * succeeds and the line still shows it. A held notice is kept apart and reshown only while the
 * status line is empty. StatusInWords turns status codes into readable terminal text.
 */
#include "form/Report.h"

#include <cstdio>
#include <string>

#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "form/FMainModel.h"

namespace kelvix {
namespace {
std::string shownFailure;  // the status line's text as a failure left it
std::string shownSource;   // and what failed

void Show(const std::string& text, const std::string& source) {
  FMain_Load();
  FMain.Label6.Caption = text;
  shownFailure = text;
  shownSource = source;
  ++FMain.Revision;
}
std::string heldNotice;
}  // namespace

void HoldNotice(const std::string& text) { heldNotice = text; }

void ShowHeldNotice() {
  // Only an empty status line is filled, so a newer message is never overwritten.
  if (heldNotice.empty() || !FMain.Label6.Caption.empty()) return;
  FMain.Label6.Caption = heldNotice;
  ++FMain.Revision;
}

void ReleaseNotice() { heldNotice.clear(); }

std::string StatusInWords(const std::string& status) {
  const auto digitsAfter = [&status](std::size_t at) {
    // True only when at least one character follows `at` and all of them are digits; a bare
    // "INITERR " does not match.
    return status.size() > at && status.find_first_not_of("0123456789", at) == std::string::npos;
  };
  if (status == "0") {
    int devices = 0;
    // A node counts as a device when its key is 16 characters long; three such nodes give
    // "discovery done: 3 devices found, no retries".
    for (int i = 1; i <= FMain.TreeView1.Count(); ++i) devices += FMain.TreeView1.Node(i).Key.size() == 16;
    return "discovery done: " + std::to_string(devices) + (devices == 1 ? " device" : " devices") +
           " found, no retries";
  }
  if (status.rfind("INITERR ", 0) == 0 && digitsAfter(8))
    return status + " (starting the 1-Wire session failed and was retried)";
  if (status.rfind("NSEARCHERR ", 0) == 0 && digitsAfter(11))
    return status + " (a branch search failed and was retried)";
  // A plain number such as "7" becomes "status 7".
  if (digitsAfter(0)) return "status " + status;
  return status;
}

void ShowFailure(const std::string& what, const Failure& failure, const std::string& quiet) {
  // If the work left StatusText at its earlier value or empty, the failure's reason takes its
  // place. Example: with quiet "" and the work having written "INITERR 2", the line shows "INITERR
  // 2: " followed by the reason.
  if (MinMod.StatusText == quiet || MinMod.StatusText.empty()) MinMod.StatusText = failure.what();
  // A retry message alone ("INITERR 0") does not say that the work failed: the status
  // line adds the reason.
  if (MinMod.StatusText != failure.what())
    Show(MinMod.StatusText + ": " + failure.what(), what);
  else
    Show(MinMod.StatusText, what);
  if (MinMod.StatusText == failure.what())
    std::fprintf(stderr, "kelvix: %s: %s\n", what.c_str(), failure.what());
  else
    std::fprintf(stderr, "kelvix: %s: %s (%s)\n", what.c_str(), failure.what(), MinMod.StatusText.c_str());
}

void ShowProblem(const std::string& text, const std::string& source) {
  Show(text, source);
  std::fprintf(stderr, "kelvix: %s\n", text.c_str());
}

void ClearShownFailure(const std::string& source) {
  // Only the source that put the failure there can clear it.
  if (source != shownSource) return;
  // The line is emptied only while it still shows that failure, but the remembered text and source
  // are dropped either way.
  if (!shownFailure.empty() && FMain.Label6.Caption == shownFailure) {
    FMain.Label6.Caption.clear();
    ++FMain.Revision;
  }
  shownFailure.clear();
  shownSource.clear();
}

}  // namespace kelvix
