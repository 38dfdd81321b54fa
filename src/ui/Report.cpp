/*
 * Puts failure and problem messages on the status line and standard error through one helper that
 * remembers the text it wrote, so a later success clears the line only while it still shows that
 * text.
 */
#include "ui/Report.h"

#include <cstdio>

#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "ui/FMain.h"

namespace kelvix {
namespace {
std::string shownFailure;  // the status line's text as a failure left it

void Show(const std::string& text) {
  FMain_Load();
  FMain.Label6.Caption = text;
  shownFailure = text;
  ++FMain.Revision;
}
}  // namespace

void ShowFailure(const std::string& what, const Failure& failure, const std::string& quiet) {
  // StatusText is replaced by the failure's reason only while it is empty or still equals its
  // value from before the work.
  if (MinMod.StatusText == quiet || MinMod.StatusText.empty()) MinMod.StatusText = failure.what();
  Show(MinMod.StatusText);
  if (MinMod.StatusText == failure.what())
    std::fprintf(stderr, "kelvix: %s: %s\n", what.c_str(), failure.what());
  else
    std::fprintf(stderr, "kelvix: %s: %s (%s)\n", what.c_str(), failure.what(), MinMod.StatusText.c_str());
}

void ShowProblem(const std::string& text) {
  Show(text);
  std::fprintf(stderr, "kelvix: %s\n", text.c_str());
}

void ClearShownFailure() {
  if (!shownFailure.empty() && FMain.Label6.Caption == shownFailure) {
    FMain.Label6.Caption.clear();
    ++FMain.Revision;
  }
  shownFailure.clear();
}

}  // namespace kelvix
