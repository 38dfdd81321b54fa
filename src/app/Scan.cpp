// Placeholder until the discovery lands.
#include "app/Scan.h"

#include <cstdio>

namespace kelvix {

int RunScan(const Options&) {
  std::fputs("scan: not available yet\n", stdout);
  return 1;
}

}  // namespace kelvix
