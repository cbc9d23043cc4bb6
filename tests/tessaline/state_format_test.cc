/*
 * Pins the text of the state file from both sides: the exact bytes SerializeState writes, and that
 * ParseState takes nothing that strays from them. SampleState supplies the value that most tests
 * serialize, cut, damage or read back, while WithChecksum closes hand-written text with a valid
 * checksum, so that a rejection can only come from the grammar. Further tests cover files of later
 * versions, files of other accounts, the example in the documentation, and the calendar dates used
 * for the day a mailbox was last seen.
 */
#include "tessaline/state_format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "application/core/format.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using ::testing::HasSubstr;

// `body` ended by its checksum line, as the program writes it.
std::string WithChecksum(const std::string& body) {
  // The inner call yields zlib's starting value. The sum covers the whole body, including the
  // newline before the checksum line.
  const uLong crc =
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(body.data()),
            static_cast<uInt>(body.size()));
  // Eight digits and the terminating NUL. The padding keeps leading zeros, so the line has the
  // same length for every sum.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08lx", crc);
  return body + "checksum " + hex + "\n";
}

// Spells out the account and filing values of SampleState; the two have to change together.
const char kHeader[] =
    "tessaline-state 1\n"
    "account \"imap.example.com\" 993 \"me@example.com\"\n"
    "name-pattern \"*.storereceipt\"\n"
    "destination \"/srv/receipts\"\n"
    "decoder-generation 1\n";

State SampleState() {
  State state;
  state.account = {"imap.example.com", 993, "me@example.com"};
  state.filing = {"*.storereceipt", "/srv/receipts", 1};
  MailboxState inbox;
  inbox.name = "INBOX";
  inbox.uidvalidity = 1700000000;
  inbox.uidnext = 13;
  ParseDay("2027-01-02", inbox.last_seen_day);
  inbox.done.AddRange(1, 5);
  inbox.done.Add(7);
  inbox.done.AddRange(9, 11);
  // Neither UID is in the done set: a file that lists one UID in both is corrupt. UID 8 is in
  // neither, which is allowed.
  inbox.failed = {{6, 2}, {12, 1}};
  state.mailboxes.push_back(inbox);
  MailboxState odd;
  // Every kind of byte a listed name may hold but CR, LF and NUL.
  odd.name = std::string("Re\xc3\xa7us \"2026\" \\ \t\x01\x7f\xff");
  // The largest 32-bit value, next to a uidnext of 0: zero is accepted there, but not as a
  // uidvalidity.
  odd.uidvalidity = 4294967295u;
  odd.uidnext = 0;
  state.mailboxes.push_back(odd);
  return state;
}

TEST(StateFormatTest, WritesTheDocumentedTextAndReadsItBack) {
  const State state = SampleState();
  const std::string bytes = SerializeState(state);
  // In a quoted name, a quote or backslash gets a backslash, and control and 8-bit bytes become \x
  // with two lower-case digits, the tab included. Empty done and failed sets leave the bare word,
  // with no space after it.
  EXPECT_EQ(bytes, WithChecksum(std::string(kHeader) +
                                "mailbox \"INBOX\"\n"
                                "uidvalidity 1700000000\n"
                                "uidnext 13\n"
                                "seen 2027-01-02\n"
                                "done 1:5,7,9:11\n"
                                "failed 6=2,12=1\n"
                                "mailbox \"Re\\xc3\\xa7us \\\"2026\\\" \\\\ "
                                "\\x09\\x01\\x7f\\xff\"\n"
                                "uidvalidity 4294967295\n"
                                "uidnext 0\n"
                                "seen 1970-01-01\n"
                                "done\n"
                                "failed\n"));
  const StateFileRead read = ParseState(bytes);
  ASSERT_EQ(read.status, StateFileStatus::kOk) << read.reason.message();
  EXPECT_EQ(read.state, state);

  // No mailboxes at all.
  State empty;
  empty.account = {"h", 1, ""};
  const StateFileRead read_empty = ParseState(SerializeState(empty));
  ASSERT_EQ(read_empty.status, StateFileStatus::kOk);
  EXPECT_EQ(read_empty.state, empty);
}

// No prefix of a sound file is taken, and no damaged byte goes unnoticed.
TEST(StateFormatTest, TruncatedOrDamagedFilesAreCorrupt) {
  const std::string bytes = SerializeState(SampleState());
  // Runs up to one byte short of the full length, so a file lacking nothing but its last newline
  // is corrupt too.
  for (size_t length = 0; length < bytes.size(); ++length) {
    const StateFileRead read = ParseState(bytes.substr(0, length));
    EXPECT_EQ(read.status, StateFileStatus::kCorrupt) << length;
    EXPECT_FALSE(read.reason.ok());
    EXPECT_TRUE(read.state.mailboxes.empty());
  }
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string damaged = bytes;
    damaged[at] ^= 0x04;
    // Not compared with kCorrupt, because one flip gives another outcome: the version digit 1
    // (0x31) becomes 5 (0x35), which reads as a newer version.
    EXPECT_NE(ParseState(damaged).status, StateFileStatus::kOk) << at;
  }
  EXPECT_EQ(ParseState(bytes + "\n").status, StateFileStatus::kCorrupt);
  EXPECT_EQ(ParseState(bytes + bytes).status, StateFileStatus::kCorrupt);
  EXPECT_THAT(ParseState("").reason.message(), HasSubstr("empty"));
  // The literal is split because E and F are hex digits, and the escape would otherwise run on
  // into the E.
  EXPECT_THAT(ParseState("\x7f"
                         "ELF\x02\x01garbage")
                  .reason.message(),
              HasSubstr("not a tessaline state file"));
}

// Files whose checksum holds but whose text is not what the program
// writes: each is corrupt, never read in part.
TEST(StateFormatTest, EveryGrammarDeviationIsCorrupt) {
  const std::string mailbox =
      "mailbox \"INBOX\"\nuidvalidity 7\nuidnext 9\nseen 2027-01-02\n"
      "done 1:3\nfailed 5=1\n";
  // The unedited text has to be accepted first; otherwise the rejections below would prove nothing
  // about the edits.
  ASSERT_EQ(ParseState(WithChecksum(kHeader + mailbox)).status,
            StateFileStatus::kOk);
  // Works on a copy and changes the first match only. The check on the position catches an edit
  // whose text no longer occurs in the sound file.
  auto replaced = [&](std::string text, const std::string& from,
                      const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const std::string sound = kHeader + mailbox;
  // Each pair breaks one rule: numbers have no sign or leading zero, ports run from 1 to 65535, a
  // uidvalidity from 1 to 4294967295, keywords stand in fixed order, UIDs ascend, and every value
  // has a single spelling. 2027 is no leap year, so its 29 February is refused.
  const std::pair<const char*, const char*> edits[] = {
      {"tessaline-state 1", "tessaline-state 01"},
      {"tessaline-state 1", "tessaline-state 0"},
      {"tessaline-state 1", "tessaline-state  1"},
      {"tessaline-state 1", "Tessaline-state 1"},
      {" 993 ", " 0 "},
      {" 993 ", " 65536 "},
      {" 993 ", " 0993 "},
      {"\"me@example.com\"", "me@example.com"},
      {"\"me@example.com\"", "\"me@example.com"},
      {"\"me@example.com\"", "\"me@example.com\" x"},
      {"\"/srv/receipts\"", "\"/srv/\\x72eceipts\""},  // needless escape
      {"\"/srv/receipts\"", "\"/srv/\\x0Aeceipts\""},  // upper-case hex
      {"\"/srv/receipts\"", "\"/srv/\\receipts\""},
      {"\"/srv/receipts\"", "\"/srv/\treceipts\""},  // raw control byte
      {"\"/srv/receipts\"", "\"/srv/\xc3\xa7\""},    // raw 8-bit byte
      {"decoder-generation 1", "decoder-generation -1"},
      {"decoder-generation 1", "decoder-generation"},
      {"name-pattern", "name_pattern"},
      {"uidvalidity 7", "uidvalidity 0"},
      {"uidvalidity 7", "uidvalidity 4294967296"},
      {"uidnext 9\n", ""},
      {"uidnext 9\nseen 2027-01-02\n", "seen 2027-01-02\nuidnext 9\n"},
      {"seen 2027-01-02", "seen 2027-02-29"},
      {"seen 2027-01-02", "seen 1969-12-31"},
      {"seen 2027-01-02", "seen 2027-1-2"},
      {"done 1:3", "done 3:1"},
      {"done 1:3", "done 1:3,"},
      {"done 1:3", "done "},
      {"failed 5=1", "failed 5=0"},
      {"failed 5=1", "failed 5"},
      {"failed 5=1", "failed 5=1,3=1"},
      {"failed 5=1", "failed 2=1"},  // also done
      {"failed 5=1\n", "failed 5=1\r\n"},
      {"failed 5=1\n", "failed 5=1\nextra\n"},
      {"failed 5=1\n", "failed 5=1\n\n"},
  };
  for (const auto& [from, to] : edits) {
    // The checksum is computed after the edit, so it matches and the parser gets as far as the
    // changed text.
    const StateFileRead read =
        ParseState(WithChecksum(replaced(sound, from, to)));
    EXPECT_EQ(read.status, StateFileStatus::kCorrupt) << from << " -> " << to;
    EXPECT_TRUE(read.state.mailboxes.empty());
  }
  // The same name twice would leave it open which entry holds.
  const StateFileRead twice = ParseState(WithChecksum(sound + mailbox));
  EXPECT_EQ(twice.status, StateFileStatus::kCorrupt);
  EXPECT_THAT(twice.reason.message(), HasSubstr("appears twice"));
  // A line error names its line.
  EXPECT_THAT(
      ParseState(WithChecksum(replaced(sound, "uidnext 9", "uidnext x")))
          .reason.message(),
      HasSubstr("line 8: expected uidnext"));
}

TEST(StateFormatTest, NewerVersionsAndOtherAccountsAreTheirOwnOutcomes) {
  // A later format may change anything after its version line.
  for (const char* bytes :
       {"tessaline-state 2\n", "tessaline-state 2\nanything at all",
        "tessaline-state 4294967295\n"}) {
    // None of these texts has a checksum line, so the version has to be judged before the checksum
    // is looked for.
    const StateFileRead read = ParseState(bytes);
    EXPECT_EQ(read.status, StateFileStatus::kNewerVersion) << bytes;
    EXPECT_THAT(read.reason.message(), HasSubstr("newer"));
  }
  // One more than 32 bits can hold: this is no version number at all, and so not a newer one.
  EXPECT_EQ(ParseState("tessaline-state 4294967296\n").status,
            StateFileStatus::kCorrupt);

  const std::string bytes = SerializeState(SampleState());
  const StateAccount mine = SampleState().account;
  EXPECT_EQ(ReadStateFor(bytes, mine).status, StateFileStatus::kOk);
  // Host, port and user each differ once. The last differs only in the case of a letter, which is
  // enough to make it another account.
  for (const StateAccount& other :
       {StateAccount{"imap.example.org", 993, "me@example.com"},
        StateAccount{"imap.example.com", 143, "me@example.com"},
        StateAccount{"imap.example.com", 993, "Me@example.com"}}) {
    const StateFileRead read = ReadStateFor(bytes, other);
    EXPECT_EQ(read.status, StateFileStatus::kOtherAccount);
    // The message names the account the file belongs to, not the one that asked.
    EXPECT_EQ(read.reason.message(),
              "it belongs to \"me@example.com\" at \"imap.example.com\" port "
              "993");
  }
  // A corrupt file stays corrupt, whoever asks.
  EXPECT_EQ(ReadStateFor(bytes.substr(1), mine).status,
            StateFileStatus::kCorrupt);
}

// The example of docs/state-format.md is a state the program reads.
TEST(StateFormatTest, TheDocumentedExampleReads) {
  // A page that cannot be read comes back empty and fails at the first find.
  const std::string page = testing::ReadFileOrEmpty(
      std::string(TESSALINE_SOURCE_DIR) + "/docs/state-format.md");
  const size_t start = page.find("```\ntessaline-state");
  ASSERT_NE(start, std::string::npos);
  // The search starts behind the three backticks of the opening fence, or it would find that fence
  // again.
  const size_t end = page.find("```", start + 3);
  ASSERT_NE(end, std::string::npos);
  // Four characters are skipped, the fence and its newline. The newline before the closing fence
  // stays, as the checksum line needs it.
  const std::string example = page.substr(start + 4, end - start - 4);
  const StateFileRead read = ParseState(example);
  ASSERT_EQ(read.status, StateFileStatus::kOk) << read.reason.message();
  // The example must be exactly what the program would write, checksum included, so any edit to it
  // on the page needs a new checksum.
  EXPECT_EQ(SerializeState(read.state), example);
  ASSERT_EQ(read.state.mailboxes.size(), 2u);
  EXPECT_EQ(read.state.mailboxes[1].name, "Re\xc3\xa7us");
}

TEST(StateFormatTest, DaysAreCalendarDates) {
  // Starts at -1 so that the 0 expected for the first day must have been written by ParseDay.
  int64_t day = -1;
  EXPECT_TRUE(ParseDay("1970-01-01", day));
  EXPECT_EQ(day, 0);
  EXPECT_TRUE(ParseDay("2027-01-02", day));
  // 57 years of 365 days are 20805, the 14 leap days from 1972 to 2024 make 20819, and 2 January
  // adds one.
  EXPECT_EQ(day, 20820);
  EXPECT_EQ(FormatDay(day), "2027-01-02");
  EXPECT_TRUE(ParseDay("2024-02-29", day));
  EXPECT_EQ(FormatDay(day), "2024-02-29");
  // A century year is a leap year only when 400 divides it: 2000 is one, and 2100 in the list
  // below is not.
  EXPECT_TRUE(ParseDay("2000-02-29", day));
  EXPECT_TRUE(ParseDay("9999-12-31", day));
  EXPECT_EQ(FormatDay(day), "9999-12-31");
  // The last text has the right length of ten characters, so it is the sign in the year that must
  // be refused.
  for (const char* text :
       {"2100-02-29", "2027-04-31", "2027-13-01", "2027-00-10", "2027-01-00",
        "2027/01/02", "27-01-02", "2027-01-022", "+027-01-02"}) {
    EXPECT_FALSE(ParseDay(text, day)) << text;
  }
  // Every day of four centuries round-trips.
  for (int64_t each = 0; each < 146097; ++each) {
    int64_t back = -1;
    ASSERT_TRUE(ParseDay(FormatDay(each), back)) << each;
    ASSERT_EQ(back, each);
  }
}

}  // namespace
}  // namespace tessaline
