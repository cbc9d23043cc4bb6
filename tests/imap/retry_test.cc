/*
 * Runs the retry cycle with scripted random words, sleeps that are only recorded and, where
 * deadlines matter, a clock moved by hand, so waits can be checked to the millisecond without
 * waiting. After a failed attempt the cycle runs its after-failure step, and if another attempt is
 * allowed it draws a wait and runs its before-retry step. Retries end on success, when the count
 * or time budget is spent, on a verdict, or when the random source or the before-retry step fails.
 * The error returned is the last attempt's, except in those last two cases, where the failing
 * step's own error replaces it.
 */
#include "imap/retry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "application/core/format.h"
#include "support/result_matchers.h"

namespace tessaline::imap {
namespace {

using ::testing::ElementsAre;

// Random bytes that spell the given 32-bit words in turn, and a sleep
// that only records.
struct ScriptedEnvironment {
  explicit ScriptedEnvironment(std::vector<uint32_t> draws)
      : words(std::move(draws)) {}

  std::vector<uint32_t> words;
  // Counts the draws made; the modulo in Make turns it into an index, so a short script repeats
  // from its start.
  size_t next = 0;
  std::vector<int64_t> waits;

  // The returned functions point back to this object, so it must outlive the environment made from
  // it.
  RetryEnvironment Make() {
    return RetryEnvironment{
        [this](std::span<uint8_t> bytes) {
          // One word is used for each call, however many bytes are asked for. An empty script
          // gives 0, which also avoids a modulo by zero.
          const uint32_t word =
              words.empty() ? 0 : words[next++ % words.size()];
          for (size_t i = 0; i < bytes.size(); ++i) {
            // Writes the highest byte first: 7 becomes 00 00 00 07. Beyond four bytes the same
            // word repeats.
            bytes[i] = static_cast<uint8_t>(word >> (8 * (3 - i % 4)));
          }
          return core::Ok();
        },
        [this](std::chrono::milliseconds wait) {
          waits.push_back(wait.count());
        }};
  }
};

// A draw is one of 1501 values, 0 to 1500, and r is that value minus 500 milliseconds.
constexpr uint32_t kLowestDraw = 0;      // r = -500
constexpr uint32_t kHighestDraw = 1500;  // r = 1000

TEST(RetryTest, WaitScheduleStaysWithinItsBounds) {
  // Lowest and highest draw for each of the ten waits of 10 retries.
  const int64_t low[] = {-500, 250,  1000, 1750, 2500,
                         3250, 4000, 4750, 5500, 6250};
  // Both tables follow 750 * i + r: for i = 9 that is 6750 - 500 = 6250 at the lowest and 6750 +
  // 1000 = 7750 at the highest.
  const int64_t high[] = {1000, 1750, 2500, 3250, 4000,
                          4750, 5500, 6250, 7000, 7750};
  for (int i = 0; i < 10; ++i) {
    ScriptedEnvironment lowest({kLowestDraw});
    ScriptedEnvironment highest({kHighestDraw});
    EXPECT_EQ(*RetryWaitMilliseconds(i, lowest.Make()), low[i]) << i;
    EXPECT_EQ(*RetryWaitMilliseconds(i, highest.Make()), high[i]) << i;
  }
  // The cap applies beyond attempt 20.
  ScriptedEnvironment lowest({kLowestDraw});
  // 750 * 25 would be 18750, so the base is held at 15000. The random part is added after the cap,
  // so a wait can still lie on either side of it.
  EXPECT_EQ(*RetryWaitMilliseconds(25, lowest.Make()), 15000 - 500);

  // Eleven failing attempts sleep ten times in all between 29.25 s (the
  // first wait skipped) and 43.75 s.
  for (uint32_t draw : {kLowestDraw, kHighestDraw}) {
    ScriptedEnvironment environment({draw});
    int attempts = 0;
    // The comma operator counts the attempt and then returns the error. The two null functions
    // leave out the steps around a retry.
    const core::Error error =
        RunWithRetries([&] { return ++attempts, core::Error("no"); }, 10,
                       nullptr, nullptr, environment.Make());
    EXPECT_EQ(error.message(), "no");
    EXPECT_EQ(attempts, 11);
    int64_t total = 0;
    for (int64_t wait : environment.waits) total += wait;
    EXPECT_EQ(total, draw == kLowestDraw ? 29250 : 43750);
    // The lowest first wait is -500, and a negative wait never reaches sleep, so nine are recorded
    // instead of ten.
    EXPECT_EQ(environment.waits.size(), draw == kLowestDraw ? 9u : 10u);
  }
}

TEST(RetryTest, SystemRandomDrawsStayInRange) {
  const RetryEnvironment system = SystemRetryEnvironment();
  for (int i = 0; i < 2000; ++i) {
    // For attempt 0 the base is zero, so the wait is the bare random part and its full range can
    // be checked.
    core::Result<int64_t> wait = RetryWaitMilliseconds(0, system);
    ASSERT_OK(wait);
    ASSERT_GE(*wait, -500);
    ASSERT_LE(*wait, 1000);
  }
}

TEST(RetryTest, RejectedDrawsAreDrawnAgain) {
  // Words at or above the largest multiple of 1501 would bias the draw.
  ScriptedEnvironment environment({0xFFFFFFFF, 7});
  // 4294965903 is the largest multiple of 1501 within 32 bits, so 0xFFFFFFFF is thrown away and
  // the next word, 7, is used. Accepting it would give 1392 - 500 = 892 instead of -493.
  EXPECT_EQ(*RetryWaitMilliseconds(0, environment.Make()), 7 - 500);
}

TEST(RetryTest, StepsRunInOrderAndTheLastErrorIsReturned) {
  ScriptedEnvironment environment({kHighestDraw});
  std::vector<std::string> steps;
  int attempts = 0;
  const core::Error error = RunWithRetries(
      [&] {
        steps.push_back("attempt");
        return core::Errorf("failure %d", ++attempts);
      },
      2,
      [&] {
        steps.push_back("after");
        // An error from the after-failure step neither stops the cycle nor replaces the attempt's
        // error.
        return core::Error("ignored");
      },
      [&] {
        steps.push_back("before");
        return core::Ok();
      },
      environment.Make());
  EXPECT_EQ(error.message(), "failure 3");
  // Two retries make three attempts. The after step follows all three, the before step only the
  // two that have a successor.
  EXPECT_THAT(steps, ElementsAre("attempt", "after", "before", "attempt",
                                 "after", "before", "attempt", "after"));
  EXPECT_THAT(environment.waits, ElementsAre(1000, 1750));
}

TEST(RetryTest, ZeroRetriesMakeOneAttempt) {
  ScriptedEnvironment environment({kHighestDraw});
  int attempts = 0, after = 0, before = 0;
  const core::Error error =
      RunWithRetries([&] { return ++attempts, core::Error("down"); }, 0,
                     [&] { return ++after, core::Ok(); },
                     [&] { return ++before, core::Ok(); }, environment.Make());
  EXPECT_EQ(error.message(), "down");
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(after, 1);
  // No retry follows, so nothing is prepared for one, yet the after-failure step has still run
  // once.
  EXPECT_EQ(before, 0);
  EXPECT_TRUE(environment.waits.empty());
}

TEST(RetryTest, SuccessStopsTheAttempts) {
  ScriptedEnvironment environment({kLowestDraw});
  int attempts = 0;
  const core::Error error = RunWithRetries(
      [&] { return ++attempts < 3 ? core::Error("not yet") : core::Ok(); }, 10,
      nullptr, nullptr, environment.Make());
  EXPECT_OK(error);
  EXPECT_EQ(attempts, 3);
}

TEST(RetryTest, FailingBeforeRetryStepEndsAtOnce) {
  ScriptedEnvironment environment({kLowestDraw});
  int attempts = 0;
  const core::Error error = RunWithRetries(
      [&] { return ++attempts, core::Error("attempt failed"); }, 10, nullptr,
      [] { return core::Error("cannot reopen"); }, environment.Make());
  // The before step's error, with its prefix, replaces "attempt failed", and none of the ten
  // retries is made.
  EXPECT_EQ(error.message(), "retry before function: cannot reopen");
  EXPECT_EQ(attempts, 1);
}

TEST(RetryTest, BrokenRandomSourceEndsTheRetries) {
  RetryEnvironment environment = SystemRetryEnvironment();
  // Only the random source is replaced. It fails before a wait is known, so the system's real
  // sleep is not reached.
  environment.random_bytes = [](std::span<uint8_t>) {
    return core::Error("no entropy");
  };
  int attempts = 0;
  const core::Error error =
      RunWithRetries([&] { return ++attempts, core::Error("attempt failed"); },
                     10, nullptr, nullptr, environment);
  EXPECT_EQ(error.message(), "retry rand: no entropy");
  EXPECT_EQ(attempts, 1);
}

// A clock that moves only when the cycle sleeps or an attempt says so.
struct VirtualTime {
  RetryClock::time_point now{};

  // Both this object and the scripted one are captured by reference and must outlive the returned
  // environment.
  RetryEnvironment Around(ScriptedEnvironment& scripted) {
    RetryEnvironment environment = scripted.Make();
    // Replaces the recording sleep with one that also moves the clock; without that, waits would
    // use up none of the time budget.
    environment.sleep = [this, &scripted](std::chrono::milliseconds wait) {
      scripted.waits.push_back(wait.count());
      now += wait;
    };
    environment.now = [this] { return now; };
    return environment;
  }
};

// With the program's budget, attempts that fail at once keep all eleven;
// attempts that each wait out a time limit stop once it is spent, the
// last starting before it.
TEST(RetryTest, BudgetCountsFromTheFirstFailure) {
  // With 10 s attempts the first failure comes at 10 s, so the deadline is 55 s. The waits start
  // the next attempts at 11, 22.75, 35.25 and 48.5 s; the last ends at 58.5 s, past the deadline,
  // so there are five. Attempts that take no time need 43.75 s of waits in all, which fits within
  // 45 s.
  const struct {
    int attempt_seconds;
    int attempts;
    std::vector<int64_t> waits;
  } cases[] = {
      {0, 11, {1000, 1750, 2500, 3250, 4000, 4750, 5500, 6250, 7000, 7750}},
      {10, 5, {1000, 1750, 2500, 3250}},
      // A read limit: the first failure comes after 60 s, and one retry
      // still fits.
      {60, 2, {1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attempt_seconds);
    ScriptedEnvironment scripted({kHighestDraw});
    VirtualTime time;
    int attempts = 0;
    RetrySteps steps;
    steps.attempt = [&] {
      ++attempts;
      // The clock moves before the failure is returned, so the budget starts at the end of the
      // first attempt, not at its beginning.
      time.now += std::chrono::seconds(c.attempt_seconds);
      return core::Error("timed out");
    };
    const core::Error error =
        RunWithRetries(steps, RetryLimits{10, std::chrono::seconds(45)},
                       time.Around(scripted));
    EXPECT_EQ(error.message(), "timed out");
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(scripted.waits, c.waits);
  }
}

// A cycle inside another's step keeps to the outer one's end.
TEST(RetryTest, NestedCycleKeepsToTheSharedDeadline) {
  ScriptedEnvironment scripted({kHighestDraw});
  VirtualTime time;
  // A deadline already set wins over the cycle's own 45 s. The first attempt ends at 2 s, the wait
  // lasts until 3 s, and the second attempt ends at 5 s, leaving no time for a third.
  RetryDeadline deadline = time.now + std::chrono::seconds(5);
  int attempts = 0;
  RetrySteps steps;
  steps.attempt = [&] {
    ++attempts;
    time.now += std::chrono::seconds(2);
    return core::Error("refused");
  };
  const core::Error error = RunWithRetries(
      steps, RetryLimits{10, std::chrono::seconds(45), &deadline},
      time.Around(scripted));
  EXPECT_EQ(error.message(), "refused");
  EXPECT_EQ(attempts, 2);
  // The nested cycle reads the shared deadline but must not move it.
  EXPECT_EQ(*deadline, RetryClock::time_point{} + std::chrono::seconds(5));

  // An outer cycle sets it at its first failure, for the nested ones.
  RetryDeadline unset;
  (void)RunWithRetries(steps, RetryLimits{0, std::chrono::seconds(45), &unset},
                       time.Around(scripted));
  EXPECT_FALSE(unset.has_value());  // no retry, no deadline needed
  (void)RunWithRetries(steps, RetryLimits{1, std::chrono::seconds(45), &unset},
                       time.Around(scripted));
  ASSERT_TRUE(unset.has_value());
  // The clock has run on since the first failure by one wait of 1 s and a second attempt of 2 s.
  // Taking both off gives the moment of that failure, from which the 45 s count.
  EXPECT_EQ(*unset, time.now - std::chrono::seconds(2) -
                        std::chrono::seconds(1) + std::chrono::seconds(45));
}

TEST(RetryTest, VerdictsEndOrShortenTheAttempts) {
  using V = RetryVerdict;
  // A verdict can shorten the cycle but not lengthen it: kOneMore with zero retries still gives
  // one attempt. Once given, kOneMore holds, so in the third case the kRetry after the third
  // failure is not followed.
  const struct {
    std::vector<V> verdicts;  // per failed attempt, the last repeating
    int retries;
    int attempts;
  } cases[] = {
      {{V::kStop}, 10, 1},
      {{V::kOneMore}, 10, 2},
      {{V::kRetry, V::kOneMore, V::kRetry}, 10, 3},
      {{V::kRetry, V::kRetry, V::kStop}, 10, 3},
      {{V::kOneMore}, 0, 1},
      {{V::kRetry}, 4, 5},
  };
  for (const auto& c : cases) {
    ScriptedEnvironment scripted({kLowestDraw});
    int attempts = 0, after = 0;
    RetrySteps steps;
    steps.attempt = [&] { return ++attempts, core::Error("refused"); };
    steps.after_failure = [&] { return ++after, core::Ok(); };
    steps.judge = [&] {
      // The attempt has already been counted when the verdict is asked for, so the index starts at
      // 0 and stays on the last entry once the list runs out.
      return c.verdicts[std::min<size_t>(attempts, c.verdicts.size()) - 1];
    };
    EXPECT_EQ(RunWithRetries(steps, RetryLimits{c.retries}, scripted.Make())
                  .message(),
              "refused");
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(after, c.attempts);  // after the last attempt too
  }
}

}  // namespace
}  // namespace tessaline::imap
