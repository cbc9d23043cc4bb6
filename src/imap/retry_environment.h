// Where the retry policy's waits, random draws and time come from.
#ifndef TESSALINE_IMAP_RETRY_ENVIRONMENT_H_
#define TESSALINE_IMAP_RETRY_ENVIRONMENT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "application/core/result.h"

namespace tessaline::imap {

using RetryClock = std::chrono::steady_clock;

// Where the waits and the time come from. Tests replace the members so
// that no real time passes and the draws are known.
struct RetryEnvironment {
  // Fills the bytes from a cryptographic random source.
  std::function<core::Error(std::span<uint8_t>)> random_bytes;
  // Sleeps for the given time.
  std::function<void(std::chrono::milliseconds)> sleep;
  // The time a retry budget is measured in; empty for the steady clock.
  std::function<RetryClock::time_point()> now = nullptr;
};

// OpenSSL's RAND_bytes, std::this_thread::sleep_for and the steady clock.
RetryEnvironment SystemRetryEnvironment();

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_RETRY_ENVIRONMENT_H_
