/*
 * Supplies the real random source, sleep and clock behind the retry policy, as three lambdas
 * without captures, so the returned object depends on no other state.
 */
#include "imap/retry_environment.h"

#include <openssl/rand.h>

#include <thread>

#include "imap/openssl_handles.h"

namespace tessaline::imap {

RetryEnvironment SystemRetryEnvironment() {
  return RetryEnvironment{
      [](std::span<uint8_t> bytes) {
        // RAND_bytes reports success only by returning 1.
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1) {
          return core::Ok();
        }
        return core::Error(TakeOpenSslError("RAND_bytes failed"));
      },
      [](std::chrono::milliseconds duration) {
        std::this_thread::sleep_for(duration);
      },
      [] { return RetryClock::now(); }};
}

}  // namespace tessaline::imap
