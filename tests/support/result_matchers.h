// Checks of Error and Result<T> that show the error's text when a value
// that should be ok is not:
//   ASSERT_OK(ReadNetrcFile(path));
//   EXPECT_THAT(connection, IsOk());
#ifndef TESSALINE_TESTS_SUPPORT_RESULT_MATCHERS_H_
#define TESSALINE_TESTS_SUPPORT_RESULT_MATCHERS_H_

#include <gmock/gmock.h>

#include <ostream>
#include <string>

#include "application/core/format.h"
#include "application/core/result.h"

namespace tessaline {
namespace core {

// How gtest prints an Error or a Result in its failure messages; beside
// the types, so that gtest finds them.
inline void PrintTo(const Error& error, std::ostream* out) {
  *out << (error.ok() ? std::string("ok") : Quote(error.message()));
}

template <typename T>
void PrintTo(const Result<T>& result, std::ostream* out) {
  PrintTo(result.ok() ? Ok() : result.error(), out);
}

}  // namespace core

// In tessaline, not tessaline::testing: a test that names gtest's
// namespace as testing:: keeps compiling when it includes this header.
// gtest shows a value that is not ok through PrintTo above.
MATCHER(IsOk, negation ? "fails" : "is ok") { return arg.ok(); }

}  // namespace tessaline

#define EXPECT_OK(expression) EXPECT_THAT((expression), ::tessaline::IsOk())
#define ASSERT_OK(expression) ASSERT_THAT((expression), ::tessaline::IsOk())

#endif  // TESSALINE_TESTS_SUPPORT_RESULT_MATCHERS_H_
