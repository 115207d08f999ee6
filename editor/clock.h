// Wall-clock time stamps of snapshots and ledger steps.
#pragma once
#include <ctime>

namespace sorvo::editor {

// Seconds since the epoch, with fractions, as the host's time.time().
inline double epoch_seconds() {
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace sorvo::editor
