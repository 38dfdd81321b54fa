/*
 * Each host call first syncs the Qt window from the model, then runs events or shows it.
 */
#include "ui/qt/QtWindowHost.h"

#include <QCoreApplication>

#include "ui/qt/MainWindow.h"

namespace kelvix::qt {

void QtWindowHost::DoEvents() {
  window_.Sync();
  QCoreApplication::processEvents();
}

void QtWindowHost::Show() {
  window_.Sync();
  window_.show();
}

}  // namespace kelvix::qt
