#include "form/Report.h"

#include <cstdio>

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
  if (heldNotice.empty() || !FMain.Label6.Caption.empty()) return;
  FMain.Label6.Caption = heldNotice;
  ++FMain.Revision;
}

void ReleaseNotice() { heldNotice.clear(); }

void ShowFailure(const std::string& what, const Failure& failure, const std::string& quiet) {
  if (MinMod.StatusText == quiet || MinMod.StatusText.empty()) MinMod.StatusText = failure.what();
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
  if (source != shownSource) return;
  if (!shownFailure.empty() && FMain.Label6.Caption == shownFailure) {
    FMain.Label6.Caption.clear();
    ++FMain.Revision;
  }
  shownFailure.clear();
  shownSource.clear();
}

}  // namespace kelvix
