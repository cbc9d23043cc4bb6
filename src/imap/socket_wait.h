// Waiting on a non-blocking socket with a deadline, so that no step of a
// connection can block the run for ever.
#ifndef TESSALINE_IMAP_SOCKET_WAIT_H_
#define TESSALINE_IMAP_SOCKET_WAIT_H_

#include <chrono>

#include "application/core/result.h"

namespace tessaline::imap {

using SteadyClock = std::chrono::steady_clock;

enum class WaitOutcome { kReady, kTimedOut };

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT) or `deadline`
// passes. An error, a hang-up or an invalid descriptor counts as ready:
// the next read or write reports it.
core::Result<WaitOutcome> WaitForSocket(int fd, short events,
                                        SteadyClock::time_point deadline);

// Milliseconds in a duration, for error texts.
inline long long Milliseconds(SteadyClock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration)
      .count();
}

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_SOCKET_WAIT_H_
