#pragma once
// A stop asked for (SIGTERM, SIGINT) cuts every adapter's waits short: a hung adapter must
// not hold a stop for the length of its time-outs. The flag is a lock-free atomic, so a
// signal handler may set it.
namespace kelvix {

// Waits under way and to come give up at once (a signal handler may call this).
void AbandonAdapterWaits();
// Waits run their course again (the session is to be ended cleanly, a new run starts).
void ResumeAdapterWaits();
bool AdapterWaitsAbandoned();

}  // namespace kelvix
