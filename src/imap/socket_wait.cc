/*
 * Polls one descriptor in a loop against a fixed deadline, so interrupted or early-ending polls do
 * not extend the wait.
 */
#include "imap/socket_wait.h"

#include <errno.h>
#include <poll.h>

#include <algorithm>

#include "application/core/format.h"
#include "application/core/system_error.h"

namespace tessaline::imap {

core::Result<WaitOutcome> WaitForSocket(int fd, short events,
                                        SteadyClock::time_point deadline) {
  for (;;) {
    const auto left = deadline - SteadyClock::now();
    if (left <= SteadyClock::duration::zero()) return WaitOutcome::kTimedOut;
    // Round up so a wait never ends a fraction of a millisecond early.
    const long long millis =
        std::clamp<long long>(Milliseconds(left) + 1, 1, 60 * 60 * 1000);
    // With 2.5 ms left, Milliseconds gives 2 and the wait is 3; above an hour it is cut to one
    // hour and the loop polls again.
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(millis));
    if (ready > 0) return WaitOutcome::kReady;
    if (ready < 0 && errno != EINTR) {
      return core::Errorf("poll: %s", core::ErrnoText(errno));
    }
  }
}

}  // namespace tessaline::imap
