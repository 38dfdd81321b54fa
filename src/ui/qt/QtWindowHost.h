#pragma once
// The window edge for the real program: letting pending events run means running Qt's
// event loop once, and showing the window means showing the Qt window.
#include "form/FMainModel.h"

namespace kelvix::qt {

class MainWindow;

class QtWindowHost : public WindowHost {
 public:
  explicit QtWindowHost(MainWindow& window) : window_(window) {}
  // Shows the model's state, then lets queued clicks, edits and repaints run.
  void DoEvents() override;
  void Show() override;

 private:
  MainWindow& window_;
};

}  // namespace kelvix::qt
