/*
 * A process-wide flag, set and cleared by the calls below and read by every adapter wait through
 * AdapterWaitsAbandoned.
 */
#include "adapters/Abandon.h"

#include <atomic>

namespace kelvix {

namespace {
std::atomic<bool> abandoned{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
}  // namespace

// Relaxed order suffices: only the flag itself is stored and read.
void AbandonAdapterWaits() { abandoned.store(true, std::memory_order_relaxed); }
void ResumeAdapterWaits() { abandoned.store(false, std::memory_order_relaxed); }
bool AdapterWaitsAbandoned() { return abandoned.load(std::memory_order_relaxed); }

}  // namespace kelvix
