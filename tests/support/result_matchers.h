// Checks of Error and Result<T> that show the error's text when a value
// that should be ok is not:
//   ASSERT_OK(ReadNetrcFile(path));
//   EXPECT_THAT(connection, IsOk());
#ifndef TESSALINE_TESTS_SUPPORT_RESULT_MATCHERS_H_
#define TESSALINE_TESTS_SUPPORT_RESULT_MATCHERS_H_

#include <gmock/gmock.h>

#include <ostream>

#include "application/core/format.h"
#include "application/core/result.h"

namespace tessaline {

// How gtest prints an Error or a Result in its failure messages.
inline void PrintTo(const Error& error, std::ostream* out) {
  *out << (error.ok() ? std::string("ok") : Quote(error.message()));
}

template <typename T>
void PrintTo(const Result<T>& result, std::ostream* out) {
  PrintTo(result.ok() ? Ok() : result.error(), out);
}

namespace testing {

inline const Error& ErrorOf(const Error& error) { return error; }
template <typename T>
const Error& ErrorOf(const Result<T>& result) {
  return result.error();
}

MATCHER(IsOk, negation ? "fails" : "is ok") {
  if (arg.ok()) return true;
  *result_listener << "fails with " << Quote(ErrorOf(arg).message());
  return false;
}

}  // namespace testing
}  // namespace tessaline

#define EXPECT_OK(expression) \
  EXPECT_THAT((expression), ::tessaline::testing::IsOk())
#define ASSERT_OK(expression) \
  ASSERT_THAT((expression), ::tessaline::testing::IsOk())

#endif  // TESSALINE_TESTS_SUPPORT_RESULT_MATCHERS_H_
