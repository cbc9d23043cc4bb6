#include "tessaline/filing_walk.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "imap/message_contents.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ReadFileOrEmpty;
using testing::TempDir;

imap::AttachmentRecord Attachment(std::string name, std::string content) {
  imap::AttachmentRecord attachment;
  attachment.AttachmentName = std::move(name);
  attachment.ContentBytes = std::move(content);
  return attachment;
}

imap::MessageRecord Message(std::vector<imap::AttachmentRecord> attachments,
                            std::string subject = "Receipt") {
  imap::MessageRecord message;
  message.ReceivedTime.unix_seconds = 1704438062;  // 2024-01-05T07:01:02Z
  message.SubjectLine = std::move(subject);
  message.AttachmentList = std::move(attachments);
  return message;
}

// A scripted account: mailboxes, their messages by UID, and failures.
class FakeMailSource : public MailSource {
 public:
  std::vector<std::string> mailboxes;
  std::map<std::string, std::map<int32_t, imap::MessageRecord>> messages;
  std::map<std::string, std::string> examine_errors;
  std::map<std::string, std::string> search_errors;
  std::map<int32_t, std::string> fetch_errors;
  std::string list_error;
  std::vector<std::string> calls;
  bool closed = false;

  Result<std::vector<std::string>> ListMailboxes() override {
    calls.push_back("LIST");
    if (!list_error.empty()) return Error(list_error);
    return mailboxes;
  }
  Error ExamineMailbox(const std::string& mailbox) override {
    calls.push_back("EXAMINE " + mailbox);
    if (examine_errors.count(mailbox)) return Error(examine_errors[mailbox]);
    examined_ = mailbox;
    return Ok();
  }
  Result<std::vector<int32_t>> SearchUids(std::string_view criterion) override {
    calls.push_back("SEARCH " + std::string(criterion));
    if (search_errors.count(examined_)) return Error(search_errors[examined_]);
    std::vector<int32_t> uids;
    for (const auto& [uid, message] : messages[examined_]) uids.push_back(uid);
    return uids;
  }
  Result<imap::MessageMap> FetchMessages(
      const std::vector<int32_t>& uids) override {
    calls.push_back("FETCH " + std::to_string(uids.at(0)));
    if (fetch_errors.count(uids[0])) return Error(fetch_errors[uids[0]]);
    imap::MessageMap found;
    found[uids[0]] = messages[examined_][uids[0]];
    return found;
  }
  void CloseConnection() override { closed = true; }

 private:
  std::string examined_;
};

class FilingWalkTest : public ::testing::Test {
 protected:
  int Walk() {
    FilingLog log{[this](std::string_view line) { out.emplace_back(line); },
                  [this](std::string_view line) { err.emplace_back(line); }};
    return RunFilingWalk(source, options, log);
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(options.destination.c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir temp;
  FakeMailSource source;
  FilingOptions options{"", "*.storereceipt", temp.Join("receipts"), true};
  std::vector<std::string> out;
  std::vector<std::string> err;
};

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
  EXPECT_EQ(info.st_mode & 0077, 0u);

  out.clear();
  source.closed = false;
  ASSERT_EQ(Walk(), 0);
  EXPECT_EQ(out[2], "Skipping existing attachment: \"a.storereceipt\"");
}

TEST_F(FilingWalkTest, OverwritesWithoutQueryWhenNotSkipping) {
  options.skip_existing = false;
  options.name_filter = "";
  source.mailboxes = {"INBOX"};
  source.messages["INBOX"][1] =
      Message({Attachment("same", "first"), Attachment("same", "second")});
  ASSERT_EQ(Walk(), 0);
  EXPECT_THAT(out, ElementsAre(::testing::StartsWith("Reading e-mail"),
                               "Writing attachment: \"same\"",
                               "Writing attachment: \"same\"", "Finished"));
  EXPECT_EQ(ReadFileOrEmpty(options.destination + "/same"), "second");
}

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

TEST_F(FilingWalkTest, ListFailureIsFatal) {
  source.list_error = "imap command failed: BAD nope";
  EXPECT_EQ(Walk(), 1);
  EXPECT_THAT(out, IsEmpty());
  EXPECT_THAT(err, ElementsAre("imap command failed: BAD nope"));
}

TEST_F(FilingWalkTest, NeverWritesOutsideTheDestination) {
  options.name_filter = "";
  source.mailboxes = {"INBOX"};
  source.messages["INBOX"][1] = Message(
      {Attachment("../escape", "x"), Attachment("..", "x"),
       Attachment("a/b", "x"), Attachment(std::string("nul\0.txt", 8), "x"),
       Attachment("ok", "fine")});
  ASSERT_EQ(Walk(), 0);
  EXPECT_THAT(Files(), ElementsAre("ok"));
  EXPECT_EQ(ReadFileOrEmpty(temp.Join("escape")), "");
}

TEST_F(FilingWalkTest, UndecodableContentIsReportedNotWritten) {
  source.mailboxes = {"INBOX"};
  imap::AttachmentRecord broken = Attachment("bad.storereceipt", "");
  broken.ContentError = "illegal base64 data at input byte 4";
  source.messages["INBOX"][9] =
      Message({broken, Attachment("good.storereceipt", "G")});
  EXPECT_EQ(Walk(), 1);
  EXPECT_THAT(Files(), ElementsAre("good.storereceipt"));
  EXPECT_EQ(out.back(),
            "Encountered 1 errors:\nWriteAttachment[\"INBOX\"/9/"
            "\"bad.storereceipt\"]: illegal base64 data at input byte 4");
}

// The whole road of a corrupt part: the decoder marks it, the record
// carries the mark, and the walk writes nothing under the part's name.
TEST_F(FilingWalkTest, PartWithCorruptContentIsNeverWritten) {
  const std::string raw =
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\n"
      "Content-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=bad.storereceipt\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n"
      "QUJD\r\nR\r\n"
      "--b\r\n"
      "Content-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=good.storereceipt\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n"
      "Rw==\r\n"
      "--b--\r\n";
  imap::MessageRecord record = Message({});
  ASSERT_OK(imap::ReadMessageContents(raw, record));
  source.mailboxes = {"INBOX"};
  source.messages["INBOX"][9] = record;
  EXPECT_EQ(Walk(), 1);
  EXPECT_THAT(Files(), ElementsAre("good.storereceipt"));
  EXPECT_EQ(ReadFileOrEmpty(options.destination + "/good.storereceipt"), "G");
  EXPECT_EQ(out.back(),
            "Encountered 1 errors:\nWriteAttachment[\"INBOX\"/9/"
            "\"bad.storereceipt\"]: illegal base64 data at input byte 4");
}

TEST_F(FilingWalkTest, NameTheFileSystemRefusesIsAnErrorEntryNotFatal) {
  source.mailboxes = {"INBOX"};
  const std::string long_name = std::string(300, 'x') + ".storereceipt";
  source.messages["INBOX"][1] = Message({Attachment(long_name, "L")});
  source.messages["INBOX"][2] = Message({Attachment("next.storereceipt", "N")});
  ASSERT_EQ(mkdir(options.destination.c_str(), 0700), 0);
  EXPECT_EQ(Walk(), 1);
  EXPECT_THAT(Files(), ElementsAre("next.storereceipt"));
  EXPECT_THAT(out.back(), ::testing::HasSubstr(": file name too long"));
  EXPECT_THAT(err, ElementsAre(::testing::StartsWith("stat error: ")));
}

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

TEST_F(FilingWalkTest, EmptyNameTargetsTheDirectoryItself) {
  options.name_filter = "*";
  source.mailboxes = {"INBOX"};
  source.messages["INBOX"][1] = Message({Attachment("", "x")});
  ASSERT_EQ(Walk(), 1);  // created, then the write onto it fails
  EXPECT_EQ(out.back(), "New attachment: \"\"");
  ASSERT_EQ(err.size(), 1u);

  out.clear();
  err.clear();
  ASSERT_EQ(Walk(), 0);  // now the directory exists: skipped as existing
  EXPECT_EQ(out[2], "Skipping existing attachment: \"\"");
}

}  // namespace
}  // namespace tessaline
