// The mailbox operations over a scripted in-memory stream, one attempt
// each (retries are tested against a TLS server in connection_test).
#include "imap/mailboxes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/connection.h"
#include "imap/fake_stream.h"
#include "imap/imap.h"
#include "imap/listed_names.h"
#include "support/result_matchers.h"

namespace tessaline::imap {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A connection answering every command with `untagged` and an OK.
std::unique_ptr<ImapConnection> Answering(
    std::string untagged, std::shared_ptr<std::vector<std::string>> written =
                              std::make_shared<std::vector<std::string>>()) {
  // The lambda holds its own copy of the untagged text, because replies are built when commands
  // run, after this function has returned. The tagged OK goes last, so the lines under test arrive
  // before the command completes. A caller that doesn't check what was sent can leave out the
  // second argument and gets a fresh vector.
  return FakeConnection(
      [untagged](const std::string&) { return untagged + "$TAG OK done\r\n"; },
      std::move(written));
}

TEST(ListMailboxesTest, ListsAtomQuotedAndLiteralNamesInOrder) {
  auto written = std::make_shared<std::vector<std::string>>();
  auto connection = Answering(
      "* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
      "* LIST () \"/\" \"Sent Items\"\r\n"
      "* LIST () \"/\" {11}\r\nabc\"\\ defgh\r\n"
      "* LIST () \"/\" \"a \\\"q\\\" \\\\ b\"\r\n"
      "* LIST () \"/\" \"\"\r\n"
      "* LIST (\\Noselect \\HasChildren) \"/\" INBOX\r\n"
      "* 4 EXISTS\r\n",
      written);
  core::Result<std::vector<ListedMailbox>> listed = ListMailboxes(*connection);
  ASSERT_OK(listed);
  // Nothing is merged or dropped: INBOX was listed twice and appears twice, and the empty name
  // keeps its place, so the result has one entry for each LIST line.
  EXPECT_THAT(NamesOf(*listed),
              ElementsAre("INBOX", "Sent Items", "abc\"\\ defgh",
                          "a \"q\" \\ b", "", "INBOX"));
  EXPECT_THAT(listed->front().attributes, ElementsAre("\\HasNoChildren"));
  EXPECT_THAT(listed->back().attributes,
              ElementsAre("\\Noselect", "\\HasChildren"));
  // The recorded command is compared without a tag or line end.
  EXPECT_THAT(*written, ElementsAre("LIST \"\" \"*\""));
}

TEST(ListMailboxesTest, EmptyListingAndFailure) {
  auto empty = Answering("");
  core::Result<std::vector<ListedMailbox>> names = ListMailboxes(*empty);
  // No LIST line at all is a success with an empty vector, not an error.
  ASSERT_OK(names);
  EXPECT_THAT(*names, IsEmpty());

  // A LIST line comes before the refusal, so this also checks that a partial listing is not
  // returned as a result once the tagged line says NO.
  auto refusing = FakeConnection([](const std::string&) {
    return "* LIST () \"/\" INBOX\r\n$TAG NO not now\r\n";
  });
  names = ListMailboxes(*refusing);
  // The server's text is kept to its end, CRLF included.
  EXPECT_EQ(names.error().message(), "imap command failed: not now\r\n");
  EXPECT_FALSE(refusing->IsOpen);  // a failed attempt closes the connection
}

TEST(ExamineMailboxTest, SendsTheNameQuotedAndRemembersIt) {
  auto written = std::make_shared<std::vector<std::string>>();
  auto connection = Answering("* 3 EXISTS\r\n", written);
  // The name as a quoted string listed it, unescaped: examining it sends
  // the same quoted string back.
  ASSERT_OK(ExamineMailbox(*connection, "a \"q\" \\ b"));
  EXPECT_EQ(connection->ExaminedMailbox, "a \"q\" \\ b");
  ASSERT_OK(ExamineMailbox(*connection, "Caf&AOk-"));
  EXPECT_EQ(connection->ExaminedMailbox, "Caf&AOk-");
  // Quotes and backslashes each gain one backslash on the way out, while the name with & goes out
  // unchanged: it is neither decoded nor re-encoded.
  EXPECT_THAT(*written, ElementsAre("EXAMINE \"a \\\"q\\\" \\\\ b\"",
                                    "EXAMINE \"Caf&AOk-\""));
}

// UIDVALIDITY and UIDNEXT come from untagged OK lines in any order and
// letter case; a value missing, or not a 32-bit unsigned number, is 0.
TEST(ExamineMailboxTest, ReadsUidValidityAndUidNext) {
  // The first UIDVALIDITY is above the signed 32-bit maximum, so the field has to be unsigned.
  // 4294967296 is 2^32, one past the largest value, and reads as 0 rather than wrapping; 7x reads
  // as 0, not 7. The {25} literal spans exactly the OK line inside it with its CRLF, so 66 is
  // message data and the 8 after it counts.
  const struct {
    std::string untagged;
    MailboxStatus status;
  } cases[] = {
      {"* FLAGS (\\Seen)\r\n* OK [UIDVALIDITY 3857529045] UIDs valid\r\n"
       "* 4 EXISTS\r\n* OK [UIDNEXT 4392] Predicted next UID\r\n",
       {3857529045u, 4392}},
      {"* OK [UIDNEXT 12] x\r\n* ok [uidvalidity 5] y\r\n", {5, 12}},
      {"* OK [UIDVALIDITY 1]\r\n", {1, 0}},
      {"* 3 EXISTS\r\n", {0, 0}},
      {"* OK [UIDVALIDITY 4294967296] too big\r\n* OK [UIDNEXT 7x] odd\r\n"
       "* NO [UIDVALIDITY 9] not an OK\r\n",
       {0, 0}},
      // A literal in another line is not read as one.
      {"* 1 FETCH (BODY[] {25}\r\n* OK [UIDVALIDITY 66] x\r\n)\r\n"
       "* OK [UIDVALIDITY 8] real\r\n",
       {8, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.untagged);
    auto connection = Answering(c.untagged);
    core::Result<MailboxStatus> status = ExamineMailbox(*connection, "INBOX");
    ASSERT_OK(status);
    EXPECT_EQ(*status, c.status);
    // The status is returned and also kept on the connection, and the two must agree.
    EXPECT_EQ(connection->ExaminedStatus, c.status);
  }
}

TEST(ExamineMailboxTest, FailureKeepsThePreviousMailbox) {
  int count = 0;
  // The counter lets the first EXAMINE succeed and refuses each later one.
  auto connection = FakeConnection([&count](const std::string&) {
    return ++count == 1 ? "$TAG OK\r\n" : "$TAG NO [NONEXISTENT] gone\r\n";
  });
  ASSERT_OK(ExamineMailbox(*connection, "INBOX"));
  connection->IsOpen = true;
  EXPECT_EQ(ExamineMailbox(*connection, "Gone").error().message(),
            "imap command failed: [NONEXISTENT] gone\r\n");
  // The remembered name changes on success alone; a refused EXAMINE leaves the earlier one in
  // place.
  EXPECT_EQ(connection->ExaminedMailbox, "INBOX");
}

TEST(ExamineMailboxTest, NamesThatWouldBreakTheCommandLineAreNotSent) {
  // The last name needs its explicit length of 3, since building it from a plain C string would
  // stop at the NUL and test just "a".
  for (std::string name : {std::string("a\r\nTAG DELETE INBOX"),
                           std::string("a\nb"), std::string("a\0b", 3)}) {
    auto written = std::make_shared<std::vector<std::string>>();
    auto connection = Answering("", written);
    const core::Error error = ExamineMailbox(*connection, name).error();
    EXPECT_THAT(error.message(),
                ::testing::HasSubstr("holds CR, LF or NUL and cannot be sent"));
    EXPECT_THAT(*written, IsEmpty());
    // The name is rejected before anything is written, so the connection stays open, unlike after
    // a NO from the server.
    EXPECT_TRUE(connection->IsOpen);
    EXPECT_EQ(connection->ExaminedMailbox, "");
  }
}

// One server reply and its expected outcome: uids is compared when ok is true, error when it is
// false. The name becomes part of the test's name, so it must be unique and use only letters,
// digits and underscores.
struct SearchCase {
  std::string name;
  std::string untagged;
  bool ok;
  std::vector<int32_t> uids;
  std::string error;
};

class SearchUidsTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchUidsTest, TakesTheNumbersOfTheSearchLine) {
  const SearchCase& c = GetParam();
  auto written = std::make_shared<std::vector<std::string>>();
  auto connection = Answering(c.untagged, written);
  core::Result<std::vector<int32_t>> uids = SearchUids(*connection, "ALL");
  // Checked before the outcome, so the cases that fail to parse also prove which command was sent.
  EXPECT_THAT(*written, ElementsAre("UID SEARCH ALL"));
  ASSERT_EQ(uids.ok(), c.ok) << uids.error().message();
  if (c.ok) {
    EXPECT_EQ(*uids, c.uids);
  } else {
    EXPECT_EQ(uids.error().message(), c.error);
  }
}

// The criterion goes out as it is: "UID n:*" for the messages from n on.
TEST(SearchUidsCriterionTest, SendsTheCriterionAsGiven) {
  auto written = std::make_shared<std::vector<std::string>>();
  auto connection = Answering("* SEARCH 4\r\n", written);
  core::Result<std::vector<int32_t>> uids = SearchUids(*connection, "UID 5:*");
  ASSERT_OK(uids);
  // The highest UID answers "5:*" even when it is below 5.
  EXPECT_THAT(*uids, ElementsAre(4));
  // The first UID belongs to the command and the second to the criterion.
  EXPECT_THAT(*written, ElementsAre("UID SEARCH UID 5:*"));
}

// Numbers keep the server's order and duplicates. They are parsed as signed 32-bit values:
// 2147483647 fits, while 2147483648 fails the whole search even though the 1 before it was valid.
// The SEARCH keyword must be in upper case, so "* search 1" is passed over and gives an empty
// result, not an error.
INSTANTIATE_TEST_SUITE_P(
    Replies, SearchUidsTest,
    ::testing::Values(
        SearchCase{"in_server_order",
                   "* SEARCH 7 3 3 12\r\n",
                   true,
                   {7, 3, 3, 12},
                   ""},
        SearchCase{"empty_mailbox", "* SEARCH\r\n", true, {}, ""},
        SearchCase{"no_search_line", "", true, {}, ""},
        SearchCase{"notice_before",
                   "* 5 EXISTS\r\n* SEARCH 1 2\r\n",
                   true,
                   {1, 2},
                   ""},
        SearchCase{"notice_after",
                   "* SEARCH 1 2\r\n* 1 EXPUNGE\r\n",
                   true,
                   {1, 2},
                   ""},
        SearchCase{"ok_notice_between",
                   "* OK [UIDNEXT 9] hi\r\n* SEARCH 4\r\n* 2 RECENT\r\n",
                   true,
                   {4},
                   ""},
        SearchCase{"signed_numbers", "* SEARCH +5 -1\r\n", true, {5, -1}, ""},
        SearchCase{
            "largest_uid", "* SEARCH 2147483647\r\n", true, {2147483647}, ""},
        SearchCase{"uid_out_of_range",
                   "* SEARCH 1 2147483648\r\n",
                   false,
                   {},
                   "parsing \"2147483648\": value out of range"},
        SearchCase{"not_a_number",
                   "* SEARCH 1 x2\r\n",
                   false,
                   {},
                   "parsing \"x2\": invalid syntax"},
        SearchCase{"lower_case_is_not_search", "* search 1\r\n", true, {}, ""}),
    [](const ::testing::TestParamInfo<SearchCase>& info) {
      return info.param.name;
    });

}  // namespace
}  // namespace tessaline::imap
