// The retry policy of the server conversation: a number of attempts with
// randomised, growing waits between them.
#ifndef TESSALINE_IMAP_RETRY_H_
#define TESSALINE_IMAP_RETRY_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "application/core/result.h"
#include "imap/retry_environment.h"

namespace tessaline::imap {

// An attempt, or a step around one: returns an error or success.
using RetryStep = std::function<core::Error()>;

// Runs `attempt` up to `retries` + 1 times until it succeeds. After each
// failed attempt (the last one too) runs `after_failure`, whose error is
// ignored; before each attempt but the first runs `before_retry`, whose
// failure ends the run with "retry before function: %s". Between attempts
// i and i+1 (counting from 0) waits min(750 i, 15000) + r milliseconds,
// r drawn uniformly from -500..1000 (no wait when that is not positive).
// Returns the last attempt's error unchanged when every attempt failed.
core::Error RunWithRetries(
    const RetryStep& attempt, int retries,
    const RetryStep& after_failure = nullptr,
    const RetryStep& before_retry = nullptr,
    const RetryEnvironment& environment = SystemRetryEnvironment());

// What a failed attempt means for the attempts after it.
enum class RetryVerdict {
  kRetry,    // another attempt may succeed
  kOneMore,  // one more attempt at most
  kStop,     // no further attempt can change the outcome
};

// The time after which a retry cycle starts no new attempt: unset until
// its first failure, then that time plus the budget. A cycle run inside
// another's step (the reopening before a command's retry) is handed the
// outer one's and keeps to it.
using RetryDeadline = std::optional<RetryClock::time_point>;

struct RetrySteps {
  RetryStep attempt;
  // After each failed attempt, the last one too; its error is ignored.
  RetryStep after_failure;
  // Before each attempt but the first; its failure ends the cycle with
  // "retry before function: %s".
  RetryStep before_retry;
  // Asked after each failed attempt, after `after_failure`; empty means
  // kRetry.
  std::function<RetryVerdict()> judge = nullptr;
};

struct RetryLimits {
  int retries = 0;
  // No attempt starts once this much time has passed since the cycle's
  // first failure (or the deadline handed in has passed), nor a wait that
  // would end beyond it. Attempts that fail quickly fit eleven to a
  // cycle; attempts that each wait out a time limit do not.
  std::chrono::milliseconds budget = std::chrono::milliseconds::max();
  // Shared with the cycles nested in this one's steps; may be null.
  RetryDeadline* deadline = nullptr;
};

// As above, with a judge of each failure and a time budget. Returns the
// last attempt's error unchanged when the attempts ran out, the judge
// stopped them or the budget was spent.
core::Error RunWithRetries(
    const RetrySteps& steps, const RetryLimits& limits,
    const RetryEnvironment& environment = SystemRetryEnvironment());

// The wait after attempt `attempt_index` failed, in milliseconds (zero or
// below: no wait); fails with "retry rand: %s" when no random value can
// be drawn.
core::Result<int64_t> RetryWaitMilliseconds(
    int attempt_index, const RetryEnvironment& environment);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_RETRY_H_
