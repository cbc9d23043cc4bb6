#include "imap/list_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessaline::imap {
namespace {

struct ListLineCase {
  std::string line;
  std::optional<std::string> name;
};

class ListLineTest : public ::testing::TestWithParam<ListLineCase> {};

TEST_P(ListLineTest, TakesTheNameFromItsPlaceInTheLine) {
  EXPECT_EQ(MailboxNameFromListLine(GetParam().line), GetParam().name)
      << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ListLineTest,
    ::testing::Values(
        ListLineCase{"* LIST (\\HasNoChildren) \"/\" INBOX\r\n", "INBOX"},
        ListLineCase{"* LIST () \"/\" \"Sent Items\"\r\n", "Sent Items"},
        ListLineCase{"* LIST () \"/\" {11}\r\nSent\r\nItems\r\n",
                     "Sent\r\nItems"},
        ListLineCase{"* LIST () \"/\" {3}\r\na\"\\\r\n", "a\"\\"},
        ListLineCase{"* LIST () \"/\" {0}\r\n\r\n", ""},
        ListLineCase{"* LIST () \"/\" \"say \\\"hi\\\"\"\r\n", "say \"hi\""},
        ListLineCase{"* LIST () \"/\" \"back\\\\slash\"\r\n", "back\\slash"},
        ListLineCase{"* LIST () \"/\" \"\"\r\n", ""},
        ListLineCase{"* LIST () \"/\" Caf&AOk-\r\n", "Caf&AOk-"},
        ListLineCase{"* LIST () \"/\" a\\b\r\n", "ab"},
        ListLineCase{"* 3 EXISTS\r\n", "EXISTS"},
        ListLineCase{"* LIST () \".\" Archive.2024\n", "Archive.2024"},
        ListLineCase{"\r\n", std::nullopt}, ListLineCase{"", std::nullopt},
        ListLineCase{"\"\r\n", ""}, ListLineCase{"x\"\r\n", ""},
        ListLineCase{"ab\"\r\n", "b"}, ListLineCase{"no-space\r\n", "o-space"},
        ListLineCase{" lead\r\n", "lead"},
        ListLineCase{"* LIST () \"/\" trailing\\\r\n", "trailing"},
        ListLineCase{"* LIST x\"y\r\n", "x\"y"}));

}  // namespace
}  // namespace tessaline::imap
