// The retry policy of the server conversation: a number of attempts with
// randomised, growing waits between them.
#ifndef TESSALINE_IMAP_RETRY_H_
#define TESSALINE_IMAP_RETRY_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "application/core/result.h"

namespace tessaline::imap {

// Where the waits come from. Tests replace both members so that no real
// time passes and the draws are known.
struct RetryEnvironment {
  // Fills the bytes from a cryptographic random source.
  std::function<core::Error(std::span<uint8_t>)> random_bytes;
  // Sleeps for the given time.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// OpenSSL's RAND_bytes and std::this_thread::sleep_for.
RetryEnvironment SystemRetryEnvironment();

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

// The wait after attempt `attempt_index` failed, in milliseconds (zero or
// below: no wait); fails with "retry rand: %s" when no random value can
// be drawn.
core::Result<int64_t> RetryWaitMilliseconds(
    int attempt_index, const RetryEnvironment& environment);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_RETRY_H_
