#pragma once
// CPU seconds spent so far, for the benchmarks that set the host's CPU against the
// simulated bus time. The process clock counts every thread (a serial front end has its
// own); the thread clock only the caller.
#include <sys/resource.h>

#include <ctime>

namespace kelvix::bench {

inline double CpuSeconds(clockid_t which) {
  timespec t{};
  clock_gettime(which, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
inline double ProcessCpuSeconds() { return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }
inline double ThreadCpuSeconds() { return CpuSeconds(CLOCK_THREAD_CPUTIME_ID); }
// Times the calling thread has slept and been woken so far (each wait for an answer that
// was not there yet): a count that a loaded machine does not blur as it does CPU time.
inline long ThreadWakeUps() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw;
}

}  // namespace kelvix::bench
