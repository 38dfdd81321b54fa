#include "app/Display.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace kelvix {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool IsSocket(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// An X display on this machine (":0", ":1.0", "unix:0") has its socket in /tmp/.X11-unix;
// a display on another host is left to Qt.
bool LocalXDisplayMissing(const std::string& display) {
  std::string rest;
  if (display.rfind(':', 0) == 0) rest = display.substr(1);
  else if (display.rfind("unix:", 0) == 0) rest = display.substr(5);
  else return false;
  const std::string number = rest.substr(0, rest.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  return !IsSocket("/tmp/.X11-unix/X" + number);
}

const char* kHint = "; start it with --headless to poll without a window";

}  // namespace

DisplayEnvironment CurrentDisplayEnvironment(const std::vector<std::string>& toolkitArgs) {
  return {Env("QT_QPA_PLATFORM"), Env("DISPLAY"), Env("WAYLAND_DISPLAY"), Env("XDG_RUNTIME_DIR"), toolkitArgs};
}

std::string NoDisplayReason(const DisplayEnvironment& env) {
  std::string platform = env.qtPlatform;
  for (std::size_t i = 0; i + 1 < env.toolkitArgs.size(); ++i)
    if (env.toolkitArgs[i] == "-platform" || env.toolkitArgs[i] == "--platform") platform = env.toolkitArgs[i + 1];
  // The platform's own name, without its options ("xcb:...") and fallbacks ("wayland;xcb").
  const std::string name = platform.substr(0, platform.find_first_of(":;"));
  const bool x = name.empty() || name == "xcb";
  const bool wayland = name.empty() || name.rfind("wayland", 0) == 0;
  if (!x && !wayland) return "";  // offscreen, vnc, linuxfb, eglfs...: no display server needed
  if (wayland && !env.waylandDisplay.empty()) {
    // A name is relative to XDG_RUNTIME_DIR; without that directory it cannot be checked.
    if (env.waylandDisplay.front() == '/' ? IsSocket(env.waylandDisplay)
                                          : env.runtimeDir.empty() || IsSocket(env.runtimeDir + "/" + env.waylandDisplay))
      return "";
  }
  if (x && !env.display.empty()) {
    if (!LocalXDisplayMissing(env.display)) return "";
    return "no display to open the window on: the X display " + env.display + " is not running" + kHint;
  }
  if (!name.empty() && !x)
    return "no display to open the window on: no Wayland display (WAYLAND_DISPLAY) is running" + std::string(kHint);
  return "no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set)" + std::string(kHint);
}

bool CheckDisplayForWindow(const std::vector<std::string>& toolkitArgs) {
  const std::string reason = NoDisplayReason(CurrentDisplayEnvironment(toolkitArgs));
  if (reason.empty()) return true;
  std::fprintf(stderr, "kelvix: %s\n", reason.c_str());
  return false;
}

}  // namespace kelvix
