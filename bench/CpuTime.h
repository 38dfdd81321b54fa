#pragma once
// CPU seconds spent so far, for the benchmarks that set the host's CPU against the
// simulated bus time. The process clock counts every thread (a serial front end has its
// own); the thread clock only the caller.
#include <ctime>

namespace kelvix::bench {

inline double CpuSeconds(clockid_t which) {
  timespec t{};
  clock_gettime(which, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
inline double ProcessCpuSeconds() { return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }
inline double ThreadCpuSeconds() { return CpuSeconds(CLOCK_THREAD_CPUTIME_ID); }

}  // namespace kelvix::bench
