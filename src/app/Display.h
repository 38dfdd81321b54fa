#pragma once
// Whether the window can open at all. Qt ends the program with an abort when its platform
// finds no display; a user who started Kelvix on a machine without one (over ssh, as a
// service) must learn instead that there is no display and that --headless polls without
// a window.
#include <string>
#include <vector>

namespace kelvix {

// The environment as the check reads it (tests give their own).
struct DisplayEnvironment {
  std::string qtPlatform;       // QT_QPA_PLATFORM
  std::string display;          // DISPLAY
  std::string waylandDisplay;   // WAYLAND_DISPLAY
  std::string runtimeDir;       // XDG_RUNTIME_DIR
  std::vector<std::string> toolkitArgs;  // arguments passed on to Qt ("-platform NAME")
};
DisplayEnvironment CurrentDisplayEnvironment(const std::vector<std::string>& toolkitArgs);

// "" when a window can be tried; otherwise the message for the terminal.
std::string NoDisplayReason(const DisplayEnvironment& env);

// Checks the process's environment; prints "kelvix: REASON" on standard error and returns
// false when there is no display.
bool CheckDisplayForWindow(const std::vector<std::string>& toolkitArgs);

}  // namespace kelvix
