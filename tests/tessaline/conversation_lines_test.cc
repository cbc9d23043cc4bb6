/*
 * Checks the text of the conversation log: the line layout, the colour sequences, and the words
 * chosen for each connection event. The tests build on each other: the first pins the layout of
 * ConversationLogLine against a pattern, and the last uses that function to build the lines it
 * expects from ConnectionEventLine.
 */
#include "tessaline/conversation_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaline {
namespace {

using ::testing::MatchesRegex;

TEST(ConversationLinesTest, LineHasTimeColouredLabelAndMessage) {
  const auto now = std::chrono::system_clock::now();
  // The clock's value is not known beforehand, so the time is matched by its shape, down to six
  // digits of a second. The pattern must match the whole text, including the final newline. An
  // empty mailbox leaves out the colon, giving "IMAP3" where the next case has "IMAP12:INBOX/Sub".
  EXPECT_THAT(ConversationLogLine(now, 3, "", "hello"),
              MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:"
                           "[0-9]{2}\\.[0-9]{6} \x1b\\[1;36mIMAP3\x1b\\[0m: "
                           "hello\n"));
  EXPECT_THAT(ConversationLogLine(now, 12, "INBOX/Sub", "x"),
              MatchesRegex(".* \x1b\\[1;36mIMAP12:INBOX/Sub\x1b\\[0m: x\n"));
}

TEST(ConversationLinesTest, ColouredPieces) {
  EXPECT_EQ(Colored(sgr::kBoldRed, "All retries failed"),
            "\x1b[1;31mAll retries failed\x1b[0m");
  // Plain red has no "1;" before the colour number, which sets it apart from bold red.
  EXPECT_EQ(Colored(sgr::kRed, "e"), "\x1b[31me\x1b[0m");
  EXPECT_EQ(Colored(sgr::kBoldGreen, "e"), "\x1b[1;32me\x1b[0m");
  EXPECT_EQ(Colored(sgr::kBoldYellow, "e"), "\x1b[1;33me\x1b[0m");
  EXPECT_EQ(Colored(sgr::kBold, "->"), "\x1b[1m->\x1b[0m");
}

// Each event's words and colour after the label.
TEST(ConversationLinesTest, EventsBecomeTheirLines) {
  using Kind = imap::ConnectionEventKind;
  // An event and the message expected after the label, colour sequences included.
  struct Case {
    imap::ConnectionEvent event;
    std::string message;
  };
  // The same text "read: eof" is plain red for kAttemptFailed and bold red for
  // kFetchAttemptFailed. A sent command has just its arrow in bold, and a reply line has no
  // colour.
  const std::vector<Case> cases = {
      {{Kind::kConnecting, 1, "", ""},
       "\x1b[1;32mestablishing connection\x1b[0m"},
      {{Kind::kConnectFailed, 1, "", "refused"},
       "\x1b[1;31mfailed to connect: refused\x1b[0m"},
      {{Kind::kConnectRetryWait, 1, "", ""},
       "\x1b[1;33mfailed to establish connection, retrying shortly\x1b[0m"},
      {{Kind::kConnectRetry, 1, "", ""},
       "\x1b[1;33mretrying failed connection now\x1b[0m"},
      {{Kind::kConnectGaveUp, 1, "", ""},
       "\x1b[1;31mfailed to establish connection\x1b[0m"},
      {{Kind::kReopening, 1, "", ""}, "\x1b[1;33mreopening connection\x1b[0m"},
      {{Kind::kClosing, 1, "", ""}, "\x1b[1;33mclosing connection\x1b[0m"},
      {{Kind::kCommandSent, 1, "", "T1 LIST \"\" \"*\""},
       "\x1b[1m->\x1b[0m T1 LIST \"\" \"*\""},
      {{Kind::kReplyLine, 1, "", "* OK"}, "<- * OK"},
      {{Kind::kAttemptFailed, 1, "", "read: eof"}, "\x1b[31mread: eof\x1b[0m"},
      {{Kind::kAllRetriesFailed, 1, "", ""},
       "\x1b[1;31mAll retries failed\x1b[0m"},
      {{Kind::kFetchAttemptFailed, 1, "", "read: eof"},
       "\x1b[1;31mread: eof\x1b[0m"},
  };
  // One time serves both sides of each comparison, so the stamps cannot differ.
  const auto time = std::chrono::system_clock::now();
  for (const Case& c : cases) {
    EXPECT_EQ(ConnectionEventLine(time, c.event),
              ConversationLogLine(time, 1, "", c.message));
  }
  // The cases above share connection 1 and no mailbox; this one shows that the event's own number
  // and mailbox reach the label.
  const imap::ConnectionEvent in_mailbox{Kind::kClosing, 4, "INBOX", ""};
  EXPECT_EQ(ConnectionEventLine(time, in_mailbox),
            ConversationLogLine(time, 4, "INBOX",
                                "\x1b[1;33mclosing connection\x1b[0m"));
}

}  // namespace
}  // namespace tessaline
