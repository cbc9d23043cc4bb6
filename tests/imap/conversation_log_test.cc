/*
 * Pins the exact text of the conversation log: the line layout with its timestamp and label, the
 * escape sequences around coloured pieces, and the form in which a command is shown once its
 * password is masked.
 */
#include "imap/conversation_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imap/command_attempt.h"

namespace tessaline::imap {
namespace {

using ::testing::MatchesRegex;

TEST(ConversationLogTest, LineHasTimeColouredLabelAndMessage) {
  const auto now = std::chrono::system_clock::now();
  EXPECT_THAT(ConversationLogLine(now, 3, "", "hello"),
              MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:"
                           "[0-9]{2}\\.[0-9]{6} \x1b\\[1;36mIMAP3\x1b\\[0m: "
                           "hello\n"));
  // A mailbox name follows the number after a colon, inside the coloured part; with the empty name
  // above, that colon is left out too.
  EXPECT_THAT(ConversationLogLine(now, 12, "INBOX/Sub", "x"),
              MatchesRegex(".* \x1b\\[1;36mIMAP12:INBOX/Sub\x1b\\[0m: x\n"));
}

TEST(ConversationLogTest, ColouredPieces) {
  EXPECT_EQ(Colored(sgr::kBoldRed, "All retries failed"),
            "\x1b[1;31mAll retries failed\x1b[0m");
  EXPECT_EQ(Colored(sgr::kRed, "e"), "\x1b[31me\x1b[0m");
  EXPECT_EQ(Colored(sgr::kBoldGreen, "e"), "\x1b[1;32me\x1b[0m");
  EXPECT_EQ(Colored(sgr::kBoldYellow, "e"), "\x1b[1;33me\x1b[0m");
  EXPECT_EQ(Colored(sgr::kBold, "->"), "\x1b[1m->\x1b[0m");
}

TEST(ConversationLogTest, CommandLineHidesThePassword) {
  const std::string line =
      "TAG LOGIN \"tessa\" \"se\\\"cr\\\\et\"\r\n";  // password se"cr\et
  // The line holds the password in its escaped form while the call passes it plain, so the mask
  // has to match the escaped spelling.
  EXPECT_EQ(MaskedCommandLine(line, "se\"cr\\et"),
            "TAG LOGIN \"tessa\" \"****\"");
  EXPECT_EQ(MaskedCommandLine("  TAG LIST \"\" \"*\"\r\n", "pw"),
            "TAG LIST \"\" \"*\"");
}

}  // namespace
}  // namespace tessaline::imap
