/*
 * Checks that the logged form of a command shows **** in place of the quoted, escaped password and
 * drops surrounding whitespace, leaving other commands readable.
 */
#include "imap/command_attempt.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaline::imap {
namespace {

TEST(ConversationLogTest, CommandLineHidesThePassword) {
  const std::string line =
      "TAG LOGIN \"tessa\" \"se\\\"cr\\\\et\"\r\n";  // password se"cr\et
  EXPECT_EQ(MaskedCommandLine(line, "se\"cr\\et"),
            "TAG LOGIN \"tessa\" \"****\"");
  EXPECT_EQ(MaskedCommandLine("  TAG LIST \"\" \"*\"\r\n", "pw"),
            "TAG LIST \"\" \"*\"");
}

}  // namespace
}  // namespace tessaline::imap
