/*
 * Repeats a failing step with growing, randomised waits until it succeeds or a limit ends the
 * cycle. After a failure the order is clean-up, judge, attempt count, deadline, wait, and then
 * before_retry ahead of the next attempt. The short overload only packs its arguments for the full
 * one, with no judge and no budget.
 */
#include "imap/retry.h"

#include <algorithm>
#include <array>

namespace tessaline::imap {
namespace {

constexpr int64_t kWaitStepMs = 750;
constexpr int64_t kWaitCapMs = 15000;
constexpr int64_t kJitterLowMs = -500;
constexpr uint32_t kJitterValues = 1501;  // -500..1000 inclusive
// A uniform draw rejects the top values of a 32-bit word; more than a few
// rejections in a row mean the source is broken.
constexpr int kMaxDraws = 16;

core::Result<int64_t> DrawJitter(const RetryEnvironment& environment) {
  constexpr uint64_t kWords = uint64_t{1} << 32;
  // Words from the last incomplete block of 1501 are refused, since keeping them would favour low
  // remainders. 2^32 % 1501 is 1393, so that many of the 2^32 words are drawn again.
  constexpr uint64_t kAccepted = kWords - kWords % kJitterValues;
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    std::array<uint8_t, 4> bytes{};
    if (core::Error error = environment.random_bytes(bytes)) return error;
    const uint32_t word = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 |
                          uint32_t{bytes[2]} << 8 | bytes[3];
    if (word < kAccepted) return kJitterLowMs + word % kJitterValues;
  }
  return core::Error("random source keeps returning rejected values");
}

}  // namespace

core::Result<int64_t> RetryWaitMilliseconds(
    int attempt_index, const RetryEnvironment& environment) {
  core::Result<int64_t> jitter = DrawJitter(environment);
  if (!jitter.ok()) return jitter.error().Wrap("retry rand");
  // The cap applies before the jitter: index 2 gives 1000 to 2500 ms, and from index 20 on the
  // range is 14500 to 16000.
  return std::min(kWaitStepMs * attempt_index, kWaitCapMs) + *jitter;
}

core::Error RunWithRetries(const RetryStep& attempt, int retries,
                           const RetryStep& after_failure,
                           const RetryStep& before_retry,
                           const RetryEnvironment& environment) {
  return RunWithRetries(RetrySteps{attempt, after_failure, before_retry, {}},
                        RetryLimits{retries}, environment);
}

core::Error RunWithRetries(const RetrySteps& steps, const RetryLimits& limits,
                           const RetryEnvironment& environment) {
  const auto now = [&environment] {
    return environment.now ? environment.now() : RetryClock::now();
  };
  RetryDeadline own_deadline;
  RetryDeadline& deadline =
      limits.deadline != nullptr ? *limits.deadline : own_deadline;
  // Index of the last attempt allowed; a negative retry count still leaves one attempt.
  int last = std::max(limits.retries, 0);
  for (int i = 0;; ++i) {
    if (i > 0 && steps.before_retry) {
      if (core::Error error = steps.before_retry()) {
        return error.Wrap("retry before function");
      }
    }
    core::Error error = steps.attempt();
    if (error.ok()) return error;
    // The attempt's error is the one reported; a clean-up that fails after
    // it (closing a connection already broken) changes nothing.
    if (steps.after_failure) (void)steps.after_failure();
    const RetryVerdict verdict =
        steps.judge ? steps.judge() : RetryVerdict::kRetry;
    if (verdict == RetryVerdict::kStop) return error;
    // The minimum means this verdict can shorten the cycle but never extend it.
    if (verdict == RetryVerdict::kOneMore) last = std::min(last, i + 1);
    if (i >= last) return error;
    const RetryClock::time_point failed_at = now();
    // A deadline already set, by an earlier failure or by an outer cycle, is not moved.
    if (!deadline && limits.budget != std::chrono::milliseconds::max()) {
      deadline = failed_at + limits.budget;
    }
    core::Result<int64_t> wait = RetryWaitMilliseconds(i, environment);
    // Here the random source's error replaces that of the attempt.
    if (!wait.ok()) return wait.error();
    const std::chrono::milliseconds pause(std::max<int64_t>(*wait, 0));
    // Gives up now rather than sleep into a deadline that would forbid the next attempt.
    if (deadline && failed_at + pause >= *deadline) return error;
    if (pause.count() > 0) environment.sleep(pause);
  }
}

}  // namespace tessaline::imap
