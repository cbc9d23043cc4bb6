#include "tessaline/filing_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "application/core/system_error.h"
#include "support/mail_builder.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"
#include "tessaline/fault_injecting_file_system.h"
#include "tessaline/posix_file_system.h"
#include "tessaline/run_state.h"
#include "tessaline/state_store.h"

namespace tessaline {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using testing::FaultInjectingFileSystem;
using testing::FileStep;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::ReadFileOrEmpty;
using testing::TempDir;

// One attachment of a scripted message. `body` replaces the base64 of
// `content` when set: damaged base64, say.
struct Attachment {
  // Not explicit, so a test can write {"name", "content"} inside a list. The strings are taken as
  // std::string so that a name may hold a NUL byte, provided the caller gives its length.
  Attachment(std::string name, std::string content, std::string body = "")
      : name(std::move(name)),
        content(std::move(content)),
        body(std::move(body)) {}
  // Sent as raw bytes through EncodedName; an empty name leaves the file name parameter out
  // altogether.
  std::string name;
  std::string content;
  // Goes into the message as it stands, so it must bring its own final line break: the next
  // boundary has to begin a line. An empty body counts as not set.
  std::string body;
};

// The name as an RFC 2231 value, every byte percent-encoded, so that any
// byte (a control character, NUL, "/") reaches the walk as it is.
std::string EncodedName(const std::string& name) {
  // The charset, then an empty language between the two quotes, as the extended syntax wants
  // before the encoded bytes.
  std::string encoded = "utf-8''";
  // The bytes are taken as unsigned because a plain char may be negative from 0x80 up, and the
  // shift below would then index before the digits.
  for (const unsigned char c : name) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    encoded += '%';
    // High half first: "/" is 0x2F, so it gives digits 2 and 15 and comes out as "%2F".
    encoded += kDigits[c >> 4];
    encoded += kDigits[c & 15];
  }
  return encoded;
}

// A raw message received 2024-01-05T07:01:02Z whose attachments are
// base64 parts; "" names none.
imap::MessageRecord Message(const std::vector<Attachment>& attachments,
                            const std::string& subject = "Receipt") {
  // The subject is copied in unencoded, so quotes in it reach the walk as they are; a line break
  // in it would start another header.
  std::string raw = "Subject: " + subject + "\r\n";
  // Without attachments the message is plain text rather than an empty multipart, and the walk
  // logs it as having 0 attachments.
  if (attachments.empty()) {
    raw += "Content-Type: text/plain\r\n\r\nNo attachments.\r\n";
  } else {
    raw += "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (const Attachment& attachment : attachments) {
      raw +=
          "--b\r\nContent-Type: application/octet-stream\r\n"
          "Content-Transfer-Encoding: base64\r\n"
          "Content-Disposition: attachment";
      if (!attachment.name.empty()) {
        raw += "; filename*=" + EncodedName(attachment.name);
      }
      // Ends the disposition line and then the part's headers, whether or not a file name was
      // added to that line.
      raw += "\r\n\r\n";
      raw += attachment.body.empty() ? testing::Base64Lines(attachment.content)
                                     : attachment.body;
    }
    raw += "--b--\r\n";
  }
  imap::MessageRecord message;
  message.ReceivedTime.unix_seconds = 1704438062;  // 2024-01-05T07:01:02Z
  message.RawMessage = imap::MessageBytes(std::move(raw));
  return message;
}

// A scripted account: mailboxes, their messages by UID, and failures.
class FakeMailSource : public MailSource {
 public:
  std::vector<std::string> mailboxes;
  std::map<std::string, std::vector<std::string>> attributes;  // by name
  std::map<std::string, std::map<int32_t, imap::MessageRecord>> messages;
  std::map<std::string, std::string> examine_errors;
  std::map<std::string, std::string> search_errors;
  std::map<int32_t, std::string> fetch_errors;
  // What a failure above means beyond its text; kOrdinary when not given.
  std::map<std::string, core::ErrorKind> examine_kinds;
  std::map<std::string, core::ErrorKind> search_kinds;
  std::map<int32_t, core::ErrorKind> fetch_kinds;
  // Why the account was lost, after a failure of kind kAccountLost.
  imap::AccountLoss loss = imap::AccountLoss::kNone;
  std::string list_error;
  // Each entry is added before the call can fail, so refused calls show up here as well.
  // CloseConnection adds none; it sets `closed` instead.
  std::vector<std::string> calls;
  // Stays true once set. A test that wants to see a second walk close the connection has to reset
  // it first.
  bool closed = false;

  core::Result<std::vector<imap::ListedMailbox>> ListMailboxes() override {
    calls.push_back("LIST");
    if (!list_error.empty()) return core::Error(list_error);
    std::vector<imap::ListedMailbox> listed;
    for (const std::string& name : mailboxes) {
      listed.push_back({name, attributes[name]});
    }
    return listed;
  }
  core::Result<imap::MailboxStatus> ExamineMailbox(
      const std::string& mailbox) override {
    calls.push_back("EXAMINE " + mailbox);
    if (examine_errors.count(mailbox))
      return core::Error(examine_errors[mailbox], examine_kinds[mailbox]);
    examined_ = mailbox;
    return imap::MailboxStatus{7, 100};
  }
  core::Result<std::vector<int32_t>> SearchUids(
      std::string_view criterion) override {
    calls.push_back("SEARCH " + std::string(criterion));
    if (search_errors.count(examined_))
      return core::Error(search_errors[examined_], search_kinds[examined_]);
    std::vector<int32_t> uids;
    for (const auto& [uid, message] : messages[examined_]) uids.push_back(uid);
    return uids;
  }
  core::Result<imap::MessageMap> FetchMessages(
      const std::vector<int32_t>& uids) override {
    calls.push_back("FETCH " + std::to_string(uids.at(0)));
    if (fetch_errors.count(uids[0])) {
      return core::Error(fetch_errors[uids[0]], fetch_kinds[uids[0]]);
    }
    imap::MessageMap found;
    found[uids[0]] = messages[examined_][uids[0]];
    return found;
  }
  void FetchMessagesInOrder(const std::vector<int32_t>& uids, int window,
                            const imap::MessageSink& sink) override {
    windows.push_back(window);
    MailSource::FetchMessagesInOrder(uids, window, sink);
  }
  void CloseConnection() override { closed = true; }
  // The window of each mailbox's fetching.
  std::vector<int> windows;
  imap::AccountLoss AccountLost() const override { return loss; }

 private:
  std::string examined_;
};

// Holds the script, the options and the recorded output of one test. The defaults let each mailbox
// through, file names ending in ".storereceipt" and skip what is already filed.
class FilingWalkTest : public ::testing::Test {
 protected:
  // Returns what the walk returns: 0 for a run without errors, 1 for a fatal end or a run with
  // error entries. The logger is built anew on each call, so changes to `quiet` between walks take
  // effect, and each line is copied because it arrives as a view.
  int Walk() {
    FilingLog log{[this](std::string_view line) { out.emplace_back(line); },
                  [this](std::string_view line) { err.emplace_back(line); },
                  quiet};
    return RunFilingWalk(source, options, log, files);
  }
  // Names in the destination, dot files and directories included, so that a temporary left behind
  // shows up. A destination that is missing or is not a directory gives an empty list.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(options.destination.c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
    }
    // readdir(3) promises no order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay above `options`, whose initializer calls temp.Join: members are initialized in the
  // order of their declaration.
  TempDir temp;
  FakeMailSource source;
  FaultInjectingFileSystem files;
  // The destination is named but not created, so a test that needs it beforehand makes it itself.
  FilingOptions options{"", "*.storereceipt", temp.Join("receipts"), true};
  // Handed to the walk and not applied by the fixture: the progress lines of a quiet run still
  // arrive in `out`.
  bool quiet = false;
  std::vector<std::string> out;
  std::vector<std::string> err;
};

// Covers a whole run over two mailboxes, then a second one over the same account. The slash in
// "Archive/2024" does no harm here because the mailbox filter is empty, and the quotes in its
// subject come out escaped in the log.
TEST_F(FilingWalkTest, FilesMatchingAttachmentsAndSkipsThemNextTime) {
  source.mailboxes = {"INBOX", "Archive/2024"};
  source.messages["INBOX"][7] = Message(
      {Attachment("a.storereceipt", "AAA"), Attachment("notes.pdf", "PDF")});
  source.messages["Archive/2024"][3] =
      Message({Attachment("b.storereceipt", "BBB")}, "Old \"one\"");

  ASSERT_EQ(Walk(), 0);
  EXPECT_THAT(
      out,
      ElementsAre(
          "Reading e-mail[2024-01-05T07:01:02Z]: 2 attachments; \"Receipt\"",
          "Writing attachment: \"a.storereceipt\"",
          "New attachment: \"a.storereceipt\"",
          "Skipping filtered attachment: \"notes.pdf\"",
          "Reading e-mail[2024-01-05T07:01:02Z]: 1 attachments; "
          "\"Old \\\"one\\\"\"",
          "Writing attachment: \"b.storereceipt\"",
          "New attachment: \"b.storereceipt\"", "Finished"));
  EXPECT_THAT(err, IsEmpty());
  EXPECT_TRUE(source.closed);
  EXPECT_THAT(Files(), ElementsAre("a.storereceipt", "b.storereceipt"));
  EXPECT_EQ(ReadFileOrEmpty(options.destination + "/a.storereceipt"), "AAA");
  struct stat info;
  ASSERT_EQ(stat(options.destination.c_str(), &info), 0);
  // The walk made the directory itself, and its mode must give nothing to the group or to others.
  EXPECT_EQ(info.st_mode & 0077, 0u);

  out.clear();
  source.closed = false;
  ASSERT_EQ(Walk(), 0);
  // The second run logs the message, then "Writing attachment", and then this line in place of
  // "New attachment". The existence test thus comes after the writing line.
  EXPECT_EQ(out[2], "Skipping existing attachment: \"a.storereceipt\"");
}

// Without skip-existing, files of earlier runs are overwritten without a
// query; a file this run wrote is never overwritten with other bytes.
TEST_F(FilingWalkTest, OverwritesEarlierRunsButNeverItsOwnFiles) {
  options.skip_existing = false;
  options.name_filter = "";
  source.mailboxes = {"INBOX"};
  source.messages["INBOX"][1] =
      Message({Attachment("same", "first"), Attachment("same", "second")});
  source.messages["INBOX"][2] = Message({Attachment("same", "first")});
  ASSERT_EQ(mkdir(options.destination.c_str(), 0700), 0);
  temp.WriteFile("receipts/same", "from an earlier run");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    out.clear();
    files = FaultInjectingFileSystem();
    ASSERT_EQ(Walk(), 0);
    EXPECT_THAT(out, ElementsAre(::testing::StartsWith("Reading e-mail"),
                                 "Writing attachment: \"same\"",
                                 "Writing attachment: \"same\"",
                                 "Writing attachment as: \"same (2)\"",
                                 ::testing::StartsWith("Reading e-mail"),
                                 "Writing attachment: \"same\"", "Finished"));
    EXPECT_THAT(Files(), ElementsAre("same", "same (2)"));
    EXPECT_EQ(ReadFileOrEmpty(options.destination + "/same"), "first");
    EXPECT_EQ(ReadFileOrEmpty(options.destination + "/same (2)"), "second");
    // Only this run's own names are looked at.
    EXPECT_EQ(files.Count(FileStep::kStatus), 2 + 3);
  }
}

// With skip-existing, a taken name keeps its file: the same bytes are the
// attachment filed before, other bytes (or a directory, or a link) pass the
// attachment on to the next free numbered name, which a rerun finds again.
TEST_F(FilingWalkTest, NameTakenByOtherBytesFilesUnderTheNextNumberedName) {
  source.mailboxes = {"INBOX"};
  source.messages["INBOX"][1] =
      Message({Attachment("invoice.storereceipt", "shop A"),
               Attachment("invoice.storereceipt", "shop B")});
  source.messages["INBOX"][2] =
      Message({Attachment("invoice.storereceipt", "shop C"),
               Attachment("invoice.storereceipt", "shop B")});
  ASSERT_EQ(mkdir(options.destination.c_str(), 0700), 0);
  // Taken before the run: the first name by a link, the second by the
  // very bytes of shop A, the third by a directory.
  ASSERT_EQ(symlink("elsewhere",
                    (options.destination + "/invoice.storereceipt").c_str()),
            0);
  temp.WriteFile("receipts/invoice (2).storereceipt", "shop A");
  ASSERT_EQ(
      mkdir((options.destination + "/invoice (3).storereceipt").c_str(), 0700),
      0);

  ASSERT_EQ(Walk(), 0);
  EXPECT_THAT(
      out,
      ElementsAre(::testing::StartsWith("Reading e-mail"),
                  "Writing attachment: \"invoice.storereceipt\"",
                  "Skipping existing attachment: \"invoice (2).storereceipt\"",
                  "Writing attachment: \"invoice.storereceipt\"",
                  "New attachment: \"invoice (4).storereceipt\"",
                  ::testing::StartsWith("Reading e-mail"),
                  "Writing attachment: \"invoice.storereceipt\"",
                  "New attachment: \"invoice (5).storereceipt\"",
                  "Writing attachment: \"invoice.storereceipt\"",
                  "Skipping existing attachment: \"invoice (4).storereceipt\"",
                  "Finished"));
  const std::map<std::string, std::string> filed = {
      {"invoice (2).storereceipt", "shop A"},
      {"invoice (4).storereceipt", "shop B"},
      {"invoice (5).storereceipt", "shop C"}};
  for (const auto& [name, content] : filed) {
    EXPECT_EQ(ReadFileOrEmpty(options.destination + "/" + name), content);
  }
  const std::vector<std::string> names = Files();

  // A rerun writes nothing.
  out.clear();
  files = FaultInjectingFileSystem();
  ASSERT_EQ(Walk(), 0);
  EXPECT_THAT(out, Not(Contains(::testing::StartsWith("New attachment"))));
  EXPECT_EQ(files.Count(FileStep::kOpenUnnamed), 0);
  EXPECT_EQ(Files(), names);
  struct stat link;
  ASSERT_EQ(
      lstat((options.destination + "/invoice.storereceipt").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
}

// The sizes decide first; equal sizes are read in chunks, and a file that
// cannot be read is kept as holding other bytes.
TEST_F(FilingWalkTest, SameBytesAreComparedInChunks) {
  const std::string large(200 * 1024, 'L');
  std::string late_difference = large;
  late_difference.back() = 'X';
  source.mailboxes = {"INBOX"};
  source.messages["INBOX"][1] =
      Message({Attachment("big.storereceipt", large)});
  ASSERT_EQ(mkdir(options.destination.c_str(), 0700), 0);
  const struct {
    const char* trace;
    std::string on_disk;
    int read_error;
    bool same;
  } cases[] = {
      {"same", large, 0, true},
      {"differs in the last chunk", late_difference, 0, false},
      {"shorter", large.substr(1), 0, false},
      {"unreadable", large, EIO, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    temp.WriteFile("receipts/big.storereceipt", c.on_disk);
    (void)unlink((options.destination + "/big (2).storereceipt").c_str());
    files = FaultInjectingFileSystem();
    if (c.read_error != 0) files.FailAt(FileStep::kRead, c.read_error, 2);
    out.clear();
    ASSERT_EQ(Walk(), 0);
    EXPECT_EQ(out[2], c.same
                          ? "Skipping existing attachment: \"big.storereceipt\""
                          : "New attachment: \"big (2).storereceipt\"");
    EXPECT_EQ(files.Count(FileStep::kOpenForReading),
              c.on_disk.size() == large.size() ? 1 : 0);
    EXPECT_EQ(ReadFileOrEmpty(options.destination + "/big.storereceipt"),
              c.on_disk);
  }
}

// After 1,000 names taken by other files the attachment is an entry.
TEST_F(FilingWalkTest, SearchForAFreeNameIsBounded) {
  source.mailboxes = {"INBOX"};
  source.messages["INBOX"][1] = Message({Attachment("x.storereceipt", "new")});
  ASSERT_EQ(mkdir(options.destination.c_str(), 0700), 0);
  temp.WriteFile("receipts/x.storereceipt", "old");
  for (int number = 2; number <= 1000; ++number) {
    temp.WriteFile("receipts/x (" + std::to_string(number) + ").storereceipt",
                   "old");
  }
  EXPECT_EQ(Walk(), 1);
  EXPECT_EQ(out.back(),
            "Encountered 1 errors:\nWriteAttachment[\"INBOX\"/1/"
            "\"x.storereceipt\"]: the name and its next 999 numbered names "
            "hold other files");
  EXPECT_EQ(Files().size(), 1000u);
}

// Failures of single mailboxes and messages are gathered in the order they occur and do not stop
// the walk. They still make it return 1 and leave the connection unclosed. "*" does not match
// across "/", so "Sub/Folder" is filtered, which is no error.
TEST_F(FilingWalkTest, CollectsServerErrorsAndEndsWithSummary) {
  options.mailbox_filter = "*";
  source.mailboxes = {"INBOX", "Broken", "NoSearch", "Sub/Folder"};
  source.examine_errors["Broken"] = "imap command failed: NO gone";
  source.search_errors["NoSearch"] = "parsing \"x\": invalid syntax";
  source.messages["INBOX"][5] = Message({});
  source.messages["INBOX"][6] = Message({});
  source.fetch_errors[6] = "unable to parse Fetch line \"\"";

  EXPECT_EQ(Walk(), 1);
  EXPECT_FALSE(source.closed);
  // Message 6 has no "Reading" line because its fetch failed. The summary is one log entry with
  // line breaks inside it, and it follows "Finished".
  EXPECT_THAT(
      out,
      ElementsAre(
          "Reading e-mail[2024-01-05T07:01:02Z]: 0 attachments; \"Receipt\"",
          "Skipping filtered mailbox: \"Sub/Folder\"", "Finished",
          "Encountered 3 errors:\n"
          "FetchMessages[\"INBOX\"/6]: unable to parse Fetch line \"\"\n"
          "ExamineMailbox[\"Broken\"]: imap command failed: NO gone\n"
          "SearchUids[\"NoSearch\"]: parsing \"x\": invalid syntax"));
}

// Quiet, the progress lines are dropped by the logger the walk is given,
// but the summary of a failed run moves to standard error, whole, as one
// entry. A quiet run without errors says nothing there.
TEST_F(FilingWalkTest, QuietRunLeavesItsSummaryOnStandardError) {
  source.mailboxes = {"Broken", "INBOX"};
  source.examine_errors["Broken"] = "imap command failed: NO gone";
  source.messages["INBOX"][6] = Message({});
  source.fetch_errors[6] = "unable to parse Fetch line \"\"";
  const std::string summary =
      "Encountered 2 errors:\n"
      "ExamineMailbox[\"Broken\"]: imap command failed: NO gone\n"
      "FetchMessages[\"INBOX\"/6]: unable to parse Fetch line \"\"";
  for (const bool quiet_run : {false, true}) {
    SCOPED_TRACE(quiet_run ? "quiet" : "not quiet");
    quiet = quiet_run;
    // Both lists are emptied for each pass, since the expectations compare them whole and the same
    // failures occur twice.
    out.clear();
    err.clear();
    EXPECT_EQ(Walk(), 1);
    if (quiet_run) {
      // "Finished" still reaches the logger in a quiet run; what changes is where the summary
      // goes.
      EXPECT_THAT(out, ElementsAre("Finished"));
      EXPECT_THAT(err, ElementsAre(summary));
    } else {
      EXPECT_THAT(out, ElementsAre("Finished", summary));
      EXPECT_THAT(err, IsEmpty());
    }
  }

  // Without its scripted failures the account is a clean one. `quiet` is still true from the last
  // pass of the loop, so this is the quiet run without errors.
  source.examine_errors.clear();
  source.fetch_errors.clear();
  err.clear();
  EXPECT_EQ(Walk(), 0);
  EXPECT_THAT(err, IsEmpty());
}

// The filter decides first, so a filtered mailbox says so whatever its
// attributes; one that passes it but cannot be opened is passed over
// without an error, and the walk goes on.
TEST_F(FilingWalkTest, UnselectableMailboxesAreSkippedAfterTheFilter) {
  // Lets through names beginning with R, G or I. "Archive" fails on its first letter and
  // "Receipts/2024" because "*" stops at "/".
  options.mailbox_filter = "[RGI]*";
  source.mailboxes = {"Archive", "Receipts", "Gone", "INBOX", "Receipts/2024"};
  source.attributes["Archive"] = {"\\Noselect", "\\HasChildren"};
  // Spelled with a capital S, unlike the attribute above, and placed second, so the test also
  // covers letter case and position in the list.
  source.attributes["Receipts"] = {"\\HasChildren", "\\NoSelect"};
  source.attributes["Gone"] = {"\\NonExistent"};
  source.attributes["INBOX"] = {"\\HasNoChildren"};
  source.messages["INBOX"][1] = Message({});

  ASSERT_EQ(Walk(), 0);
  EXPECT_THAT(out, ElementsAre("Skipping filtered mailbox: \"Archive\"",
                               "Skipping unselectable mailbox: \"Receipts\"",
                               "Skipping unselectable mailbox: \"Gone\"",
                               ::testing::StartsWith("Reading e-mail"),
                               "Skipping filtered mailbox: \"Receipts/2024\"",
                               "Finished"));
  EXPECT_THAT(err, IsEmpty());
  // No EXAMINE is sent for a mailbox listed as unselectable; the attributes settle it without
  // asking the server.
  EXPECT_THAT(source.calls,
              ElementsAre("LIST", "EXAMINE INBOX", "SEARCH ALL", "FETCH 1"));
  EXPECT_TRUE(source.closed);
}

// A mailbox the server says does not exist, though listed, is passed over
// as one listed \NonExistent is.
TEST_F(FilingWalkTest, MailboxRefusedAsNonexistentIsSkipped) {
  source.mailboxes = {"Notes", "INBOX"};
  source.examine_errors["Notes"] =
      "imap command failed: [NONEXISTENT] Mailbox does not exist\r\n";
  source.examine_kinds["Notes"] = core::ErrorKind::kNonexistent;
  source.messages["INBOX"][1] = Message({});
  ASSERT_EQ(Walk(), 0);
  EXPECT_THAT(out,
              ElementsAre("Skipping unselectable mailbox: \"Notes\"",
                          ::testing::StartsWith("Reading e-mail"), "Finished"));
  EXPECT_TRUE(source.closed);
}

// Once the account is lost nothing more is tried: the summary keeps what
// failed so far and says why the walk stopped and what it did not reach,
// counting the mailboxes that would have been examined.
TEST_F(FilingWalkTest, LostAccountStopsTheWalk) {
  options.mailbox_filter = "[^J]*";
  source.mailboxes = {"Broken", "INBOX", "Junk", "Parent", "Sent", "Archive"};
  source.examine_errors["Broken"] = "imap command failed: [NOPERM] no\r\n";
  source.attributes["Parent"] = {"\\Noselect"};
  for (int32_t uid = 1; uid <= 5; ++uid) {
    source.messages["INBOX"][uid] = Message({});
  }
  const struct {
    imap::AccountLoss loss;
    std::string cause;
  } losses[] = {
      {imap::AccountLoss::kUnreachable,
       "the server could not be reached again"},
      {imap::AccountLoss::kOverQuota,
       "the server refused further commands with [OVERQUOTA]"},
      {imap::AccountLoss::kLoginRefused,
       "the server refused the login when reconnecting"},
  };
  for (const auto& loss : losses) {
    SCOPED_TRACE(loss.cause);
    source.calls.clear();
    out.clear();
    source.fetch_errors[3] = "gone";
    source.fetch_kinds[3] = core::ErrorKind::kAccountLost;
    source.loss = loss.loss;
    EXPECT_EQ(Walk(), 1);
    EXPECT_THAT(source.calls,
                ElementsAre("LIST", "EXAMINE Broken", "EXAMINE INBOX",
                            "SEARCH ALL", "FETCH 1", "FETCH 2", "FETCH 3"));
    EXPECT_EQ(out.back(),
              "Encountered 3 errors:\n"
              "ExamineMailbox[\"Broken\"]: imap command failed: [NOPERM] "
              "no\r\n\n"
              "FetchMessages[\"INBOX\"/3]: gone\n"
              "Stopped: " +
                  loss.cause + "; 2 mailboxes and 2 messages not reached");
    EXPECT_EQ(out[out.size() - 2], "Finished");
    EXPECT_FALSE(source.closed);
  }
}

// Lost at an examination or a search: the messages of that mailbox were
// never listed, so none is counted.
TEST_F(FilingWalkTest, LostAccountBeforeTheMessagesAreListed) {
  source.mailboxes = {"INBOX", "Archive", "Sent"};
  source.messages["INBOX"][1] = Message({});
  source.examine_errors["Archive"] = "imap command failed: [OVERQUOTA] x";
  source.examine_kinds["Archive"] = core::ErrorKind::kAccountLost;
  source.loss = imap::AccountLoss::kOverQuota;
  EXPECT_EQ(Walk(), 1);
  EXPECT_THAT(source.calls, ElementsAre("LIST", "EXAMINE INBOX", "SEARCH ALL",
                                        "FETCH 1", "EXAMINE Archive"));
  EXPECT_EQ(out.back(),
            "Encountered 2 errors:\n"
            "ExamineMailbox[\"Archive\"]: imap command failed: [OVERQUOTA] x\n"
            "Stopped: the server refused further commands with [OVERQUOTA]; 1 "
            "mailboxes and 0 messages not reached");

  out.clear();
  source.calls.clear();
  source.examine_errors.clear();
  source.search_errors["INBOX"] = "retry before function: imap reconnect: EOF";
  source.search_kinds["INBOX"] = core::ErrorKind::kAccountLost;
  source.loss = imap::AccountLoss::kUnreachable;
  EXPECT_EQ(Walk(), 1);
  EXPECT_THAT(source.calls, ElementsAre("LIST", "EXAMINE INBOX", "SEARCH ALL"));
  EXPECT_EQ(out.back(),
            "Encountered 2 errors:\n"
            "SearchUids[\"INBOX\"]: retry before function: imap reconnect: "
            "EOF\n"
            "Stopped: the server could not be reached again; 2 mailboxes and 0 "
            "messages not reached");
}

// A mailbox whose UIDVALIDITY changed under a reopening: its other UIDs
// may name other messages now, so none is fetched; the walk goes on with
// the next mailbox.
TEST_F(FilingWalkTest, ChangedMailboxIsLeft) {
  source.mailboxes = {"INBOX", "Archive"};
  for (int32_t uid = 1; uid <= 4; ++uid) {
    source.messages["INBOX"][uid] = Message({});
  }
  source.messages["Archive"][1] = Message({});
  source.fetch_errors[2] =
      "retry before function: imap reconnect: mailbox \"INBOX\" changed: "
      "UIDVALIDITY 7 is now 8";
  source.fetch_kinds[2] = core::ErrorKind::kMailboxChanged;
  EXPECT_EQ(Walk(), 1);
  EXPECT_THAT(source.calls, ElementsAre("LIST", "EXAMINE INBOX", "SEARCH ALL",
                                        "FETCH 1", "FETCH 2", "EXAMINE Archive",
                                        "SEARCH ALL", "FETCH 1"));
  EXPECT_EQ(out.back(),
            "Encountered 1 errors:\n"
            "FetchMessages[\"INBOX\"/2]: retry before function: imap "
            "reconnect: mailbox \"INBOX\" changed: UIDVALIDITY 7 is now 8");
}

// -pipeline is the window the messages of each mailbox are fetched with.
TEST_F(FilingWalkTest, FetchesEachMailboxWithThePipelineWindow) {
  source.mailboxes = {"INBOX", "Archive"};
  source.messages["INBOX"][1] = Message({});
  source.messages["Archive"][2] = Message({});
  options.pipeline = 8;
  ASSERT_EQ(Walk(), 0);
  EXPECT_THAT(source.windows, ElementsAre(8, 8));
  EXPECT_THAT(source.calls,
              ElementsAre("LIST", "EXAMINE INBOX", "SEARCH ALL", "FETCH 1",
                          "EXAMINE Archive", "SEARCH ALL", "FETCH 2"));
}

// A state that cannot be written does not keep the walk from filing:
// every receipt is filed, standard error says once that the state was not
// written, and the run ends with status 1, though everything was read.
TEST_F(FilingWalkTest, UnwritableStateStillFilesAndEndsWithStatusOne) {
  source.mailboxes = {"INBOX", "Archive"};
  source.messages["INBOX"][1] = Message({Attachment("a.storereceipt", "A")});
  source.messages["Archive"][2] = Message({Attachment("b.storereceipt", "B")});
  FaultInjectingFileSystem state_files;
  StateOpening opening = StateStore::Open(
      state_files, temp.Join("state"), {"imap.example.com", 993, "me"},
      {options.name_filter, options.destination, 1}, [] { return 1798881300; });
  ASSERT_EQ(opening.failure, StateOpening::Failure::kNone);
  for (int commit = 0; commit < 4; ++commit) {
    state_files.FailAt(FileStep::kRename, EROFS);
  }
  FilingLog log{[this](std::string_view line) { out.emplace_back(line); },
                [this](std::string_view line) { err.emplace_back(line); },
                quiet};
  RunState state(*opening.store, temp.Join("state"), log.standard);
  EXPECT_EQ(RunFilingWalk(source, options, log, files, &state), 1);
  EXPECT_THAT(Files(), ElementsAre("a.storereceipt", "b.storereceipt"));
  ASSERT_EQ(err.size(), 1u);
  EXPECT_THAT(err[0], ::testing::HasSubstr("not written"));
  EXPECT_EQ(out.back(), "Finished");
  EXPECT_EQ(ReadFileOrEmpty(temp.Join("state")), "");
}

// A mailbox whose UIDVALIDITY changed under a reopening is left with its
// entry; it is never taken as walked to its end, so the next run searches
// it all and fetches what was not done.
TEST_F(FilingWalkTest, ChangedMailboxIsLeftAndSearchedInFullNextRun) {
  source.mailboxes = {"INBOX"};
  for (int32_t uid = 1; uid <= 3; ++uid) {
    source.messages["INBOX"][uid] = Message({});
  }
  source.fetch_errors[2] = "imap reconnect: UIDVALIDITY 7 is now 8";
  source.fetch_kinds[2] = core::ErrorKind::kMailboxChanged;
  FilingLog log{[this](std::string_view line) { out.emplace_back(line); },
                [this](std::string_view line) { err.emplace_back(line); },
                quiet};
  PosixFileSystem state_files;
  const auto walk = [&] {
    StateOpening opening = StateStore::Open(
        state_files, temp.Join("state"), {"imap.example.com", 993, "me"},
        {options.name_filter, options.destination, 1},
        [] { return 1798881300; });
    EXPECT_EQ(opening.failure, StateOpening::Failure::kNone);
    RunState state(*opening.store, temp.Join("state"), log.standard);
    source.calls.clear();
    return RunFilingWalk(source, options, log, files, &state);
  };
  EXPECT_EQ(walk(), 1);
  EXPECT_THAT(source.calls, ElementsAre("LIST", "EXAMINE INBOX", "SEARCH ALL",
                                        "FETCH 1", "FETCH 2"));
  EXPECT_EQ(out.back(),
            "Encountered 1 errors:\nFetchMessages[\"INBOX\"/2]: imap "
            "reconnect: UIDVALIDITY 7 is now 8");

  source.fetch_errors.clear();
  EXPECT_EQ(walk(), 0);
  EXPECT_THAT(source.calls, ElementsAre("LIST", "EXAMINE INBOX", "SEARCH ALL",
                                        "FETCH 2", "FETCH 3"));
  EXPECT_EQ(walk(), 0);
  EXPECT_THAT(source.calls, ElementsAre("LIST", "EXAMINE INBOX"));
}

// Without the list there is nothing to walk: the run ends with the bare error text on standard
// error, and neither "Finished" nor a summary is logged.
TEST_F(FilingWalkTest, ListFailureIsFatal) {
  source.list_error = "imap command failed: BAD nope";
  EXPECT_EQ(Walk(), 1);
  EXPECT_THAT(out, IsEmpty());
  EXPECT_THAT(err, ElementsAre("imap command failed: BAD nope"));
}

// A "/" or NUL in a name becomes "_", so every file stays inside the
// destination; the filter sees the name so made.
TEST_F(FilingWalkTest, NeverWritesOutsideTheDestination) {
  options.name_filter = "*.pdf";
  source.mailboxes = {"INBOX"};
  source.messages["INBOX"][1] =
      Message({Attachment("../escape.pdf", "x"), Attachment("..", "x"),
               Attachment("Rechnung 12/2024.pdf", "R"),
               Attachment(std::string("nul\0.pdf", 8), "N"),
               Attachment("ok.pdf", "fine")});
  ASSERT_EQ(Walk(), 0);
  EXPECT_THAT(Files(), ElementsAre(".._escape.pdf", "Rechnung 12_2024.pdf",
                                   "nul_.pdf", "ok.pdf"));
  EXPECT_EQ(ReadFileOrEmpty(options.destination + "/Rechnung 12_2024.pdf"),
            "R");
  EXPECT_THAT(out, Contains("Skipping filtered attachment: \"..\""));
  EXPECT_THAT(out, Contains("New attachment: \"nul_.pdf\""));
  EXPECT_EQ(ReadFileOrEmpty(temp.Join("escape.pdf")), "");
}

// A name too long for a directory entry is cut to fit, keeping its
// extension, and numbered names of it fit too.
TEST_F(FilingWalkTest, LongNamesAreShortenedToFit) {
  const std::string long_name = std::string(300, 'x') + ".storereceipt";
  const std::string shortened = std::string(242, 'x') + ".storereceipt";
  const std::string numbered = std::string(238, 'x') + " (2).storereceipt";
  source.mailboxes = {"INBOX"};
  source.messages["INBOX"][1] = Message(
      {Attachment(long_name, "first"), Attachment(long_name, "second")});
  ASSERT_EQ(Walk(), 0);
  EXPECT_THAT(Files(), ElementsAre(numbered, shortened));
  EXPECT_EQ(ReadFileOrEmpty(options.destination + "/" + numbered), "second");
  EXPECT_EQ(out[1], "Writing attachment: \"" + shortened + "\"");
}

// One damaged attachment becomes an error entry, while its neighbour in the same message is filed.
// "QUJD" alone would decode to "ABC", but none of it is written, not even as a partial file.
TEST_F(FilingWalkTest, UndecodableContentIsReportedNotWritten) {
  source.mailboxes = {"INBOX"};
  source.messages["INBOX"][9] = Message(
      {{"bad.storereceipt", "", "QUJD\r\nR\r\n"}, {"good.storereceipt", "G"}});
  EXPECT_EQ(Walk(), 1);
  EXPECT_THAT(Files(), ElementsAre("good.storereceipt"));
  EXPECT_EQ(ReadFileOrEmpty(options.destination + "/good.storereceipt"), "G");
  // The position leaves out line breaks: "QUJD" takes bytes 0 to 3, so the lone "R" is byte 4,
  // though it stands at offset 6 of the body as sent.
  EXPECT_EQ(out.back(),
            "Encountered 1 errors:\nWriteAttachment[\"INBOX\"/9/"
            "\"bad.storereceipt\"]: illegal base64 data at input byte 4");
}

// A message the decoder rejects is an entry under its UID; nothing of it
// is filed and the walk goes on. The decoder quotes the sender's header
// line: what a terminal would obey comes escaped, the rest as written.
TEST_F(FilingWalkTest, RejectedMessageIsAnErrorEntryWithControlsEscaped) {
  source.mailboxes = {"INBOX"};
  imap::MessageRecord rejected;
  // Holds one of each case: an escape character, a bell and a carriage return, then U+009B as the
  // UTF-8 pair C2 9B, then a bare 9B byte, all of which are escaped. The bare E9 byte is no
  // control and must pass unchanged.
  rejected.RawMessage =
      imap::MessageBytes("Subject: \"a\x1b[31m\a\r\xc2\x9b\x9b\xe9\"\r\n\r\nx");
  source.messages["INBOX"][42] = rejected;
  source.messages["INBOX"][43] = Message({{"next.storereceipt", "N"}});
  EXPECT_EQ(Walk(), 1);
  EXPECT_THAT(Files(), ElementsAre("next.storereceipt"));
  EXPECT_THAT(
      out,
      ElementsAre(
          "Reading e-mail[2024-01-05T07:01:02Z]: 1 attachments; \"Receipt\"",
          "Writing attachment: \"next.storereceipt\"",
          "New attachment: \"next.storereceipt\"", "Finished",
          "Encountered 1 errors:\nFetchMessages[\"INBOX\"/42]: message UID "
          "42: Failed to ReadParts: malformed MIME header line: Subject: "
          "\"a\\x1b[31m\\a\\r\\u009b\\x9b\xe9\""));
}

TEST_F(FilingWalkTest, NameTheFileSystemRefusesIsAnErrorEntryNotFatal) {
  source.mailboxes = {"INBOX"};
  // The file system's texts name the file: its controls come escaped.
  const std::string name = "\x1b]0;title\a\r.storereceipt";
  source.messages["INBOX"][1] = Message({Attachment(name, "L")});
  source.messages["INBOX"][2] = Message({Attachment("next.storereceipt", "N")});
  files.FailAt(FileStep::kLink, EILSEQ);
  EXPECT_EQ(Walk(), 1);
  EXPECT_THAT(Files(), ElementsAre("next.storereceipt"));
  const std::string shown_name = "\\x1b]0;title\\a\\r.storereceipt";
  EXPECT_EQ(out.back(),
            "Encountered 1 errors:\nWriteAttachment[\"INBOX\"/1/\"" +
                shown_name + "\"]: rename " + options.destination + "/" +
                shown_name +
                ": invalid or incomplete multibyte or wide "
                "character");
  EXPECT_EQ(out.back().find_first_of("\x1b\a\r"), std::string::npos);
  EXPECT_THAT(err, IsEmpty());
}

// A destination that cannot hold files would fail for each attachment alike, so the run ends at
// the first one. The existence test reports its error and lets the write go on; the attempt to
// make the directory is what proves fatal.
TEST_F(FilingWalkTest, DestinationThatIsAFileIsFatal) {
  options.destination = temp.WriteFile("plain", "not a directory");
  source.mailboxes = {"INBOX", "Later"};
  source.messages["INBOX"][1] = Message({Attachment("a.storereceipt", "A")});
  EXPECT_EQ(Walk(), 1);
  EXPECT_THAT(
      err, ElementsAre("stat error: " + options.destination +
                           "/a.storereceipt: stat " + options.destination +
                           "/a.storereceipt: not a directory",
                       "mkdir " + options.destination + ": not a directory"));
  EXPECT_THAT(source.calls,
              ::testing::Not(::testing::Contains("EXAMINE Later")));
  EXPECT_FALSE(source.closed);
}

// "" and "." name the destination itself: logged as written, then passed
// over without an existence test, whether or not the destination exists.
TEST_F(FilingWalkTest, NamesThatAreTheDestinationAreNotWritten) {
  for (const bool skip_existing : {true, false}) {
    for (const bool exists : {false, true}) {
      SCOPED_TRACE(std::string(skip_existing ? "skip" : "overwrite") +
                   (exists ? ", destination exists" : ", no destination"));
      TempDir dir;
      // Sets both filters empty, so that the names "" and "." reach the step that files them, and
      // points at this pass's own directory.
      options = {"", "", dir.Join("receipts"), skip_existing};
      if (exists) {
        ASSERT_EQ(mkdir(options.destination.c_str(), 0700), 0);
      }
      // A new source also clears `closed` and the recorded calls, which would otherwise carry over
      // from the previous pass.
      source = FakeMailSource();
      source.mailboxes = {"INBOX"};
      source.messages["INBOX"][1] =
          Message({Attachment("", "x"), Attachment(".", "x")});
      source.messages["INBOX"][2] = Message({Attachment("ok", "fine")});
      out.clear();
      err.clear();

      ASSERT_EQ(Walk(), 0);
      std::vector<std::string> expected = {
          "Reading e-mail[2024-01-05T07:01:02Z]: 2 attachments; \"Receipt\"",
          "Writing attachment: \"\"", "Writing attachment: \".\"",
          "Reading e-mail[2024-01-05T07:01:02Z]: 1 attachments; \"Receipt\"",
          "Writing attachment: \"ok\""};
      // The line reports the result of an existence test, so it is absent when existing files are
      // overwritten without one.
      if (skip_existing) expected.push_back("New attachment: \"ok\"");
      expected.push_back("Finished");
      EXPECT_EQ(out, expected);
      EXPECT_THAT(err, IsEmpty());
      EXPECT_TRUE(source.closed);
      EXPECT_THAT(Files(), ElementsAre("ok"));
    }
  }
}

// An existence test that fails is reported on standard error, and the
// attachment is written as though it were new: over what is there, if
// anything is.
TEST_F(FilingWalkTest, FailedExistenceTestIsReportedAndTheWriteGoesOn) {
  struct Case {
    int error_number;
    bool existing;
  };
  const Case cases[] = {
      {EACCES, false}, {EACCES, true}, {EIO, false}, {ELOOP, true}};
  source.mailboxes = {"INBOX"};
  source.messages["INBOX"][1] = Message({Attachment("a.storereceipt", "A")});
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ErrnoText(c.error_number) +
                 (c.existing ? ", existing file" : ", new file"));
    TempDir dir;
    options.destination = dir.Join("receipts");
    const std::string target = options.destination + "/a.storereceipt";
    if (c.existing) {
      ASSERT_EQ(mkdir(options.destination.c_str(), 0700), 0);
      dir.WriteFile("receipts/a.storereceipt", "old");
    }
    files = FaultInjectingFileSystem();
    files.FailAtPath(FileStep::kStatus, target, c.error_number);
    out.clear();
    err.clear();

    ASSERT_EQ(Walk(), 0);
    ASSERT_TRUE(files.fired());
    EXPECT_THAT(err, ElementsAre("stat error: " + target + ": stat " + target +
                                 ": " + core::ErrnoText(c.error_number)));
    EXPECT_THAT(
        out, ElementsAre(::testing::StartsWith("Reading e-mail"),
                         "Writing attachment: \"a.storereceipt\"", "Finished"));
    EXPECT_THAT(Files(), ElementsAre("a.storereceipt"));
    EXPECT_EQ(ReadFileOrEmpty(target), "A");
  }
}

// A destination that cannot be made ends the run with a fatal line naming
// the directory that failed, before anything is written.
TEST_F(FilingWalkTest, DestinationThatCannotBeMadeIsFatal) {
  struct Case {
    const char* trace;
    FileStep step;
    int error_number;
    const char* failing;  // the directory, under the test's own
    const char* shown;    // the error text of the fatal line
  };
  const Case cases[] = {
      {"full disk", FileStep::kMakeDirectory, ENOSPC, "receipts/2024",
       "no space left on device"},
      {"read-only", FileStep::kMakeDirectory, EROFS, "receipts/2024",
       "read-only file system"},
      {"parent refused", FileStep::kMakeDirectory, EACCES, "receipts",
       "permission denied"},
      // A file takes the name between the look and mkdir(2).
      {"file in the way", FileStep::kStatusFollowingLinks, ENOENT,
       "receipts/2024", "not a directory"},
  };
  // With the existence test off, nothing but the fatal line can be expected on standard error.
  options.skip_existing = false;
  source.mailboxes = {"INBOX", "Later"};
  source.messages["INBOX"][1] = Message({Attachment("a.storereceipt", "A")});
  source.messages["Later"][2] = Message({Attachment("b.storereceipt", "B")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    TempDir dir;
    // Two levels, neither of which exists yet, so that a failure can be placed at the parent or at
    // the last directory and the message must name the right one.
    options.destination = dir.Join("receipts/2024");
    files = FaultInjectingFileSystem();
    // The file is really there, but the look at it is made to answer ENOENT, so the walk goes on
    // to mkdir(2) and collides with it. The text shown is therefore not that of the injected
    // error, which is why the cases carry it separately.
    if (c.step == FileStep::kStatusFollowingLinks) {
      ASSERT_EQ(mkdir(dir.Join("receipts").c_str(), 0700), 0);
      dir.WriteFile("receipts/2024", "a file");
      files.FailAtPath(c.step, options.destination, c.error_number);
    } else {
      files.FailAtPath(c.step, dir.Join(c.failing), c.error_number);
    }
    source.calls.clear();
    out.clear();
    err.clear();

    EXPECT_EQ(Walk(), 1);
    ASSERT_TRUE(files.fired());
    EXPECT_THAT(err,
                ElementsAre("mkdir " + dir.Join(c.failing) + ": " + c.shown));
    // The run breaks off during this attachment, so neither "Finished" nor a summary follows.
    EXPECT_EQ(out.back(), "Writing attachment: \"a.storereceipt\"");
    EXPECT_THAT(source.calls, Not(Contains("EXAMINE Later")));
    EXPECT_THAT(Files(), IsEmpty());
    // Neither way of starting a file, unnamed or under a temporary name, may have been tried
    // before the directory was there.
    EXPECT_EQ(files.Count(FileStep::kOpenUnnamed) +
                  files.Count(FileStep::kCreateTemporary),
              0);
  }
}

// A directory where the file should go is this attachment's problem: an
// error entry, and the walk goes on.
TEST_F(FilingWalkTest, DirectoryInTheWayIsAnErrorEntryNotFatal) {
  // Otherwise the directory would pass for an existing attachment and be skipped, and the write
  // under test would not happen.
  options.skip_existing = false;
  ASSERT_EQ(mkdir(options.destination.c_str(), 0700), 0);
  const std::string taken = options.destination + "/taken.storereceipt";
  ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
  source.mailboxes = {"INBOX", "Later"};
  source.messages["INBOX"][4] = Message({Attachment("taken.storereceipt", "T"),
                                         Attachment("next.storereceipt", "N")});
  source.messages["Later"][5] = Message({Attachment("last.storereceipt", "L")});

  EXPECT_EQ(Walk(), 1);
  EXPECT_THAT(err, IsEmpty());
  EXPECT_THAT(Files(), ElementsAre("last.storereceipt", "next.storereceipt",
                                   "taken.storereceipt"));
  EXPECT_EQ(ReadFileOrEmpty(options.destination + "/next.storereceipt"), "N");
  // The word for the failing operation is left open, because a file can get its name by more than
  // one call.
  EXPECT_THAT(out.back(),
              ::testing::MatchesRegex(
                  "Encountered 1 errors:\nWriteAttachment\\[\"INBOX\"/4/"
                  "\"taken\\.storereceipt\"\\]: [a-z]+ .*/"
                  "taken\\.storereceipt: is a directory"));
  // The directory must still be one: the failed write may not have replaced it.
  struct stat info;
  ASSERT_EQ(stat(taken.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

// The directory is synced once after the names of each message that
// wrote something, and the stale temporaries are looked for once a run,
// before the first attachment is filed.
TEST_F(FilingWalkTest, SyncsTheDirectoryOncePerMessageThatWrote) {
  options.skip_existing = false;
  source.mailboxes = {"INBOX"};
  source.messages["INBOX"][1] = Message(
      {Attachment("a.storereceipt", "A"), Attachment("b.storereceipt", "B")});
  source.messages["INBOX"][2] = Message({Attachment("notes.pdf", "P")});
  source.messages["INBOX"][3] = Message({Attachment("a.storereceipt", "C")});
  ASSERT_EQ(Walk(), 0);

  std::vector<std::string> steps;
  for (const auto& call : files.calls()) {
    switch (call.step) {
      case FileStep::kLink:  // a new name, where there are unnamed files
      case FileStep::kRename:
        steps.push_back("Name");
        break;
      case FileStep::kSyncData:
      case FileStep::kSyncDirectory:
      case FileStep::kRemoveStaleTemporaries:
        steps.push_back(testing::StepName(call.step));
        break;
      default:
        break;
    }
  }
  EXPECT_THAT(steps, ElementsAre("RemoveStaleTemporaries", "SyncData", "Name",
                                 "SyncData", "Name", "SyncDirectory",
                                 "SyncData", "Name", "SyncDirectory"));
  EXPECT_EQ(files.calls().back().path, options.destination);
  EXPECT_THAT(Files(), ElementsAre("a (2).storereceipt", "a.storereceipt",
                                   "b.storereceipt"));
  EXPECT_EQ(ReadFileOrEmpty(options.destination + "/a (2).storereceipt"), "C");
}

// A failure of the destination ends the run with a fatal line; a name the
// file system refuses is an entry of the summary and the walk goes on.
// Either way every file under an attachment's name is that attachment,
// and no temporary stays. Named temporaries, so that one would show.
TEST_F(FilingWalkTest, FileSystemFailuresEndTheRunOrAreEntries) {
  struct Case {
    FileStep step;
    int error_number;
    bool fatal;
  };
  const Case cases[] = {
      {FileStep::kCreateTemporary, EACCES, true},
      {FileStep::kWrite, ENOSPC, true},
      {FileStep::kWrite, EDQUOT, true},
      {FileStep::kSyncData, EIO, true},
      {FileStep::kRename, EIO, true},
      {FileStep::kRename, ENAMETOOLONG, false},
      {FileStep::kRename, EILSEQ, false},
      {FileStep::kSyncDirectory, EIO, true},
  };
  source.mailboxes = {"INBOX"};
  source.messages["INBOX"][1] = Message(
      {Attachment("a.storereceipt", "A"), Attachment("b.storereceipt", "B")});
  source.messages["INBOX"][2] = Message({Attachment("c.storereceipt", "C")});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(testing::StepName(c.step)) + " " +
                 core::ErrnoText(c.error_number));
    TempDir dir;
    options.destination = dir.Join("receipts");
    // A new object starts its counts at zero, which the numbered fault below relies on.
    files = FaultInjectingFileSystem();
    files.RefuseUnnamedFiles();
    // The second attachment of the first message meets the fault; the
    // directory, once that message is filed.
    files.FailAt(c.step, c.error_number,
                 c.step == FileStep::kSyncDirectory ? 1 : 2);
    source.calls.clear();
    source.closed = false;
    out.clear();
    err.clear();
    EXPECT_EQ(Walk(), 1);
    ASSERT_TRUE(files.fired());

    // Each file must hold the capital of its name's first letter, "A" for "a.storereceipt". A
    // temporary left behind fails this too: its leading "." gives 46 - 97 + 65 = 14, a control
    // character it does not contain.
    for (const std::string& name : Files()) {
      EXPECT_EQ(ReadFileOrEmpty(options.destination + "/" + name),
                std::string(1, static_cast<char>(name[0] - 'a' + 'A')))
          << name;
    }
    if (c.fatal) {
      ASSERT_EQ(err.size(), 1u);
      EXPECT_THAT(err[0], EndsWith(": " + core::ErrnoText(c.error_number)));
      // This line is logged before the write, so it is the last one of a run that breaks off
      // there; no summary follows.
      EXPECT_EQ(out.back(), "New attachment: \"b.storereceipt\"");
      EXPECT_THAT(source.calls, Not(Contains("FETCH 2")));
      // Not an exact list: when the directory sync is what fails, "b.storereceipt" already has its
      // name.
      EXPECT_THAT(Files(), Contains("a.storereceipt"));
    } else {
      EXPECT_THAT(err, IsEmpty());
      // The refused name is missing, but the message after it was still fetched and filed.
      EXPECT_THAT(Files(), ElementsAre("a.storereceipt", "c.storereceipt"));
      EXPECT_EQ(out.back(),
                "Encountered 1 errors:\nWriteAttachment[\"INBOX\"/"
                "1/\"b.storereceipt\"]: rename " +
                    options.destination +
                    "/b.storereceipt: " + core::ErrnoText(c.error_number));
    }
    EXPECT_FALSE(source.closed);
  }
}

// What killed runs left is removed, also by a run that writes nothing;
// what a live run holds is not.
TEST_F(FilingWalkTest, RemovesTemporariesThatNoRunHolds) {
  ASSERT_EQ(mkdir(options.destination.c_str(), 0700), 0);
  temp.WriteFile("receipts/.tessaline-Ab12Cd", "x");
  const std::string held = temp.WriteFile("receipts/.tessaline-Zz99Yy", "y");
  core::UniqueFd holder(open(held.c_str(), O_RDONLY | O_CLOEXEC));
  // A flock(2) lock belongs to the open file description, so it stands against a lock tried
  // through another open, even within this one process. `holder` must outlive the walk, as closing
  // it releases the lock.
  ASSERT_EQ(flock(holder.get(), LOCK_EX | LOCK_NB), 0);
  source.mailboxes = {"INBOX"};
  // Already filed, so the walk skips the one attachment and writes nothing; the clean-up has to
  // happen regardless.
  temp.WriteFile("receipts/a.storereceipt", "A");
  source.messages["INBOX"][1] = Message({Attachment("a.storereceipt", "A")});
  ASSERT_EQ(Walk(), 0);
  EXPECT_EQ(out.back(), "Finished");
  EXPECT_THAT(out,
              Contains("Skipping existing attachment: \"a.storereceipt\""));
  EXPECT_THAT(Files(), ElementsAre(".tessaline-Zz99Yy", "a.storereceipt"));
}

// An attachment named like a temporary would be removed by the next run:
// it is reported, not filed.
TEST_F(FilingWalkTest, NameOfATemporaryIsAnErrorEntryNotAFile) {
  // Lets names with a leading dot through, which the default filter would have dropped before the
  // check under test.
  options.name_filter = "*";
  source.mailboxes = {"INBOX"};
  // The first name has six characters after the dash, as the temporaries in these tests do. The
  // second has five, so it is an ordinary name and is filed.
  source.messages["INBOX"][3] = Message({Attachment(".tessaline-Ab12Cd", "T"),
                                         Attachment(".tessaline-short", "S")});
  EXPECT_EQ(Walk(), 1);
  EXPECT_THAT(Files(), ElementsAre(".tessaline-short"));
  EXPECT_EQ(out.back(),
            "Encountered 1 errors:\nWriteAttachment[\"INBOX\"/3/"
            "\".tessaline-Ab12Cd\"]: the name is kept for temporary files");
}

}  // namespace
}  // namespace tessaline
