/*
 * Checks that an Error keeps its kind and gathers context as it is wrapped, and that success stays
 * success.
 */
#include "application/core/result.h"

#include <gtest/gtest.h>

namespace tessaline::core {
namespace {

TEST(ErrorTest, KindSurvivesEveryWrap) {
  // Each Wrap puts its text in front, so the context added last is read first.
  Error error = Error("connection refused", ErrorKind::kAccountLost)
                    .Wrap("imap reconnect")
                    .Wrap("FetchMessages[INBOX]");
  EXPECT_EQ(error.kind(), ErrorKind::kAccountLost);
  EXPECT_EQ(error.message(),
            "FetchMessages[INBOX]: imap reconnect: connection refused");
}

TEST(ErrorTest, SuccessIsOrdinaryAndStaysSuccess) {
  EXPECT_EQ(Ok().kind(), ErrorKind::kOrdinary);
  EXPECT_TRUE(Ok().WithKind(ErrorKind::kNonexistent).ok());
  EXPECT_TRUE(Ok().Wrap("context").ok());
  // An Error converts to a failed Result with its kind intact.
  Result<int> failed = Error("gone", ErrorKind::kMailboxChanged);
  EXPECT_EQ(failed.error().kind(), ErrorKind::kMailboxChanged);
}

}  // namespace
}  // namespace tessaline::core
