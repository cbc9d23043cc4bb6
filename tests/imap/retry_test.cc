#include "imap/retry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  size_t next = 0;
  std::vector<int64_t> waits;

  RetryEnvironment Make() {
    return RetryEnvironment{
        [this](std::span<uint8_t> bytes) {
          const uint32_t word =
              words.empty() ? 0 : words[next++ % words.size()];
          for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(word >> (8 * (3 - i % 4)));
          }
          return core::Ok();
        },
        [this](std::chrono::milliseconds wait) {
          waits.push_back(wait.count());
        }};
  }
};

constexpr uint32_t kLowestDraw = 0;      // r = -500
constexpr uint32_t kHighestDraw = 1500;  // r = 1000

TEST(RetryTest, WaitScheduleStaysWithinItsBounds) {
  // Lowest and highest draw for each of the ten waits of 10 retries.
  const int64_t low[] = {-500, 250,  1000, 1750, 2500,
                         3250, 4000, 4750, 5500, 6250};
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
  EXPECT_EQ(*RetryWaitMilliseconds(25, lowest.Make()), 15000 - 500);

  // Eleven failing attempts sleep ten times in all between 29.25 s (the
  // first wait skipped) and 43.75 s.
  for (uint32_t draw : {kLowestDraw, kHighestDraw}) {
    ScriptedEnvironment environment({draw});
    int attempts = 0;
    const core::Error error =
        RunWithRetries([&] { return ++attempts, core::Error("no"); }, 10,
                       nullptr, nullptr, environment.Make());
    EXPECT_EQ(error.message(), "no");
    EXPECT_EQ(attempts, 11);
    int64_t total = 0;
    for (int64_t wait : environment.waits) total += wait;
    EXPECT_EQ(total, draw == kLowestDraw ? 29250 : 43750);
    EXPECT_EQ(environment.waits.size(), draw == kLowestDraw ? 9u : 10u);
  }
}

TEST(RetryTest, SystemRandomDrawsStayInRange) {
  const RetryEnvironment system = SystemRetryEnvironment();
  for (int i = 0; i < 2000; ++i) {
    core::Result<int64_t> wait = RetryWaitMilliseconds(0, system);
    ASSERT_OK(wait);
    ASSERT_GE(*wait, -500);
    ASSERT_LE(*wait, 1000);
  }
}

TEST(RetryTest, RejectedDrawsAreDrawnAgain) {
  // Words at or above the largest multiple of 1501 would bias the draw.
  ScriptedEnvironment environment({0xFFFFFFFF, 7});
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
        return core::Error("ignored");
      },
      [&] {
        steps.push_back("before");
        return core::Ok();
      },
      environment.Make());
  EXPECT_EQ(error.message(), "failure 3");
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
  EXPECT_EQ(error.message(), "retry before function: cannot reopen");
  EXPECT_EQ(attempts, 1);
}

TEST(RetryTest, BrokenRandomSourceEndsTheRetries) {
  RetryEnvironment environment = SystemRetryEnvironment();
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

}  // namespace
}  // namespace tessaline::imap
