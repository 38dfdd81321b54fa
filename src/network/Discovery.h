#pragma once
// Discovery: what the program does with the bus to learn the network's outline, at start-up
// and at a rescan. Above the tree and the window's plain data, which the outline fills.

namespace kelvix {

// Session start with bounded retries, coupler probe, then BuildTopology. Throws Failure.
void OpenSessionAndDiscover();
// One- or two-level topology build; ends by showing StatusText in Label6. Throws Failure.
void BuildTopology(bool twoLevels);

}  // namespace kelvix
