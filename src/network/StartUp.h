#pragma once
// Start-up and the shared state's reset: they run, or reset, every module below them
// (the outline, the tree, the settings and lists, the line's health, the window's data).

namespace kelvix {

// Zeroes every table and value of the shared state (MinMod, TreeWork's counters, the line
// health and the window's LastPollTime), as at program start.
void ResetSharedState();

// Start-up: defaults, discovery, tree, settings, lists, autostart, window shown.
// Returns whether every step ran (false: a step failed and ended start-up early).
bool StartUp();
// The defaults start-up sets before its discovery: listed families, MaxDevices, the
// default port, StatusText "0" and RetryLimit 10.
void SetStartUpDefaults();

}  // namespace kelvix
