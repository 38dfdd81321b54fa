// The window needs a display; without one the program says so and names --headless
// instead of letting the toolkit abort.
#include <gtest/gtest.h>

#include <string>

#include "app/Display.h"

namespace kelvix {
namespace {

TEST(Display, WithoutADisplayTheReasonNamesHeadless) {
  struct Case {
    const char* what;
    DisplayEnvironment env;
    const char* reason;  // a part of the message; "" when the window may be tried
  };
  const Case cases[] = {
      {"nothing set", {}, "(DISPLAY and WAYLAND_DISPLAY are not set)"},
      {"an X display that does not run", {"", ":97", "", "", {}}, "the X display :97 is not running"},
      {"xcb asked for, no DISPLAY", {"xcb", "", "", "", {}}, "DISPLAY and WAYLAND_DISPLAY are not set"},
      {"wayland asked for, none running", {"wayland", "", "wayland-9", "/nonexistent", {}}, "no Wayland display"},
      {"the offscreen platform", {"offscreen", "", "", "", {}}, ""},
      {"offscreen on Qt's command line", {"", "", "", "", {"-platform", "offscreen"}}, ""},
      {"a display on another host", {"", "otherhost:0", "", "", {}}, ""},
      {"a Wayland name without a runtime folder", {"", "", "wayland-0", "", {}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reason = NoDisplayReason(c.env);
    if (std::string(c.reason).empty()) {
      EXPECT_EQ(reason, "");
    } else {
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
      EXPECT_EQ(reason.rfind("no display to open the window on", 0), 0u) << reason;
      EXPECT_NE(reason.find("--headless"), std::string::npos) << reason;
    }
  }
}

}  // namespace
}  // namespace kelvix
