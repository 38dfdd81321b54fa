#pragma once
// Where every control of the main window sits, in twips (1/1440 inch), and the
// conversion to pixels for the screen the window is on.
#include <array>
#include <cmath>

namespace kelvix::qt {

struct Place {
  const char* name;
  int left, top, width, height;
};

// The window's own size, and every control's place (left, top, width, height).
constexpr int kWindowWidthTwips = 14385;
constexpr int kWindowHeightTwips = 9180;

constexpr std::array<Place, 29> kPlaces{{
    {"TreeView1", 0, 0, 3135, 2655},      {"Command6", 3240, 120, 1095, 375},
    {"Command5", 3240, 600, 1095, 375},   {"Command4", 3240, 1080, 1095, 435},
    {"Command2", 3240, 1560, 1095, 375},  {"Command1", 3240, 2040, 1095, 375},
    {"Check1", 4440, 0, 2655, 255},       {"Text1", 4440, 360, 1095, 285},
    {"Label8", 5640, 360, 2055, 255},     {"Text2", 4440, 720, 1095, 285},
    {"Label9", 5640, 720, 1695, 255},     {"Text3", 4440, 1080, 1095, 285},
    {"Label2", 5640, 1080, 975, 255},     {"Text4", 4440, 1440, 1095, 285},
    {"Label4", 5640, 1440, 3255, 255},    {"Command3", 4440, 1800, 1095, 255},
    {"Label1", 5640, 1800, 375, 255},     {"Command7", 6840, 1800, 1215, 495},
    {"Command8", 8160, 1800, 1215, 495},  {"Check2", 4440, 2160, 1095, 255},
    {"Check3", 4440, 2400, 1575, 255},    {"Label5", 9600, 2040, 2175, 255},
    {"Label3", 9600, 2400, 2175, 255},    {"Label6", 7800, 0, 6495, 375},
    {"UpDown1", 0, 2760, 240, 3255},      {"ListView1", 240, 2760, 13935, 3255},
    {"UpDown2", 0, 6000, 240, 3135},      {"ListView2", 240, 6000, 13935, 3135},
    {"UpDown3", 14160, 2760, 240, 6375},
}};

// The order in which Tab walks the controls: the screen's order, column by column from
// the left and down each column (the tree; the file and list buttons; the settings with
// Start/Stop and the two start-up boxes; the rescan-keeping-lists and add buttons), then
// the lists from the top, each after the arrows on its left edge, and last the arrows on
// the right edge that move rows between the lists. "UpDown1.Up" is the upper arrow of
// UpDown1. Labels and hidden or disabled controls take no focus and are passed over.
constexpr std::array<const char*, 24> kTabOrder{{
    "TreeView1",  "Command6",     "Command5",  "Command4",   "Command2",     "Command1",
    "Check1",     "Text1",        "Text2",     "Text3",      "Text4",        "Command3",
    "Check2",     "Check3",       "Command7",  "Command8",   "UpDown1.Up",   "UpDown1.Down",
    "ListView1",  "UpDown2.Up",   "UpDown2.Down", "ListView2", "UpDown3.Up", "UpDown3.Down",
}};

// Twips to pixels: 15 twips a pixel at 96 dpi, in proportion at other resolutions.
inline int TwipsToPixels(int twips, double dpi) { return static_cast<int>(std::lround(twips * dpi / 1440.0)); }

}  // namespace kelvix::qt
