// Runs the built program against a scripted server that answers with the
// failures a real one can produce: refused mailboxes and searches, broken
// FETCH replies, vanished messages, messages and attachments that cannot
// be decoded or stored, and attempts that fail once and are retried.
// Shapes that fail every attempt are tested on the library, where the
// waits between attempts can be skipped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/mail_builder.h"
#include "support/scripted_imap_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "tessaline/filing_program.h"
#include "tessaline/scripted_fetch_replies.h"

namespace tessaline {
namespace {

using testing::Body;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FilesIn;
using testing::FilingProgram;
using ::testing::MatchesRegex;
using testing::MultipartMessage;
using testing::Overview;
using testing::ProgramResult;
using testing::ProgressMessages;
using testing::ScriptedImapServer;
using testing::ScriptedReply;
using testing::TempDir;

constexpr char kUser[] = "tessa";
constexpr char kOk[] = "$TAG OK done\r\n";

// Whether the server saw a TLS close notification from the program, which
// has ended by now: its connection thread notices within a poll or two.
bool CloseNotified(const ScriptedImapServer& server) {
  for (int i = 0; i < 20 && server.close_notifications() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return server.close_notifications() > 0;
}

class FilingFailuresTest : public ::testing::Test {
 protected:
  FilingFailuresTest()
      : server_(std::make_unique<ScriptedImapServer>()),
        program_(std::make_unique<FilingProgram>(
            server_->port(), kUser, "secret",
            testing::GetTestCertificates().ca_file)) {
    server_->On("LIST", {{"* LIST () \"/\" INBOX\r\n" + std::string(kOk)}});
  }

  // A message the server has under `uid`, with both FETCH replies.
  void AddMessage(int uid, const std::string& raw) {
    const std::string fetch = "UID FETCH " + std::to_string(uid);
    server_->On(fetch + " ALL", {{Overview(uid) + kOk}});
    server_->On(fetch + " BODY", {{Body(uid, raw) + kOk}});
  }

  ProgramResult Run(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), {"-destination", destination_});
    return program_->Run(arguments);
  }

  std::vector<std::string> StartLines() const {
    return program_->StartLines(kUser);
  }

  std::unique_ptr<ScriptedImapServer> server_;
  std::unique_ptr<FilingProgram> program_;
  TempDir temp_;
  const std::string destination_ = temp_.Join("filed");
};

TEST_F(FilingFailuresTest, MessagesAndAttachmentsThatCannotBeFiledAreErrors) {
  server_->On("UID SEARCH", {{"* SEARCH 1 3\r\n" + std::string(kOk)}});
  // UID 1: a header block the decoder rejects.
  AddMessage(1, "Subject: broken\r\nBad(name): x\r\n\r\nbody\r\n");
  // UID 3: one attachment that must not be written, one that may.
  AddMessage(
      3, MultipartMessage("Mends",
                          {{"filename=\"bad.storereceipt\"", "", "U=k=V\r\n"},
                           {"filename=\"ok.storereceipt\"", "fine"}}));

  ProgramResult result = Run();
  EXPECT_EQ(result.exit_status, 1);
  std::vector<std::string> expected = StartLines();
  for (const std::string& line : {
           std::string("Reading e-mail[T]: 2 attachments; \"Mends\""),
           std::string("Writing attachment: \"ok.storereceipt\""),
           std::string("New attachment: \"ok.storereceipt\""),
           std::string("Finished"),
       }) {
    expected.push_back(line);
  }
  std::vector<std::string> messages = ProgressMessages(result.standard_output);
  ASSERT_FALSE(messages.empty());
  const std::string summary = messages.back();
  messages.pop_back();
  EXPECT_THAT(messages, ElementsAreArray(expected));
  EXPECT_THAT(summary,
              MatchesRegex("Encountered 2 errors:\n"
                           "FetchMessages\\[\"INBOX\"/1\\]: message UID 1: "
                           ".+\n"
                           "WriteAttachment\\[\"INBOX\"/3/"
                           "\"bad\\.storereceipt\"\\]: illegal base64 data "
                           "at input byte [0-9]+"));
  EXPECT_EQ(result.standard_error, "");
  // Only the sound attachment was written: no empty file for the damaged
  // one, no temporary file left behind.
  EXPECT_EQ(FilesIn(destination_),
            (std::map<std::string, std::string>{{"ok.storereceipt", "fine"}}));
  // A run with errors ends without closing the connection.
  EXPECT_FALSE(CloseNotified(*server_));
}

// The decoder's error quotes the header line a stranger wrote: a terminal
// must not obey it, and the carriage return must not let the summary line
// overwrite itself.
TEST_F(FilingFailuresTest, RejectedHeaderIsSummedUpWithItsControlsEscaped) {
  server_->On("UID SEARCH", {{"* SEARCH 1\r\n" + std::string(kOk)}});
  AddMessage(1,
             "Subject: red\r\n"
             "Content-Type: application/octet-stream\r\n"
             "Content-Disposition: attachment; filename=\"a\x1b[31mred\a\r"
             "FAKE: ok\".storereceipt\r\n"
             "\r\n"
             "body\r\n");

  ProgramResult result = Run();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_error, "");
  EXPECT_EQ(result.standard_output.find_first_of("\x1b\a\r"),
            std::string::npos);
  std::vector<std::string> expected = StartLines();
  expected.insert(
      expected.end(),
      {"Finished",
       "Encountered 1 errors:\n"
       "FetchMessages[\"INBOX\"/1]: message UID 1: Failed to ReadParts: "
       "malformed MIME header line: Content-Disposition: attachment; "
       "filename=\"a\\x1b[31mred\\a\\rFAKE: ok\".storereceipt"});
  EXPECT_THAT(ProgressMessages(result.standard_output),
              ElementsAreArray(expected));
  EXPECT_EQ(FilesIn(destination_), (std::map<std::string, std::string>{}));
}

TEST_F(FilingFailuresTest, ExpungedMessageIsPassedOverAndTheRunSucceeds) {
  server_->On("UID SEARCH", {{"* SEARCH 1 2\r\n" + std::string(kOk)}});
  // UID 1 was expunged since the search: no FETCH line for it.
  server_->On("UID FETCH 1 ALL", {{kOk}});
  AddMessage(
      2, MultipartMessage("Kept", {{"filename=\"k.storereceipt\"", "KEPT"}}));

  ProgramResult result = Run();
  EXPECT_EQ(result.exit_status, 0) << result.standard_error;
  EXPECT_EQ(result.standard_error, "");
  std::vector<std::string> expected = StartLines();
  expected.insert(expected.end(),
                  {"Reading e-mail[T]: 1 attachments; \"Kept\"",
                   "Writing attachment: \"k.storereceipt\"",
                   "New attachment: \"k.storereceipt\"", "Finished"});
  EXPECT_THAT(ProgressMessages(result.standard_output),
              ElementsAreArray(expected));
  EXPECT_THAT(
      server_->ReceivedTexts(),
      ElementsAre("LOGIN \"tessa\" \"secret\"", "LIST \"\" \"*\"",
                  "EXAMINE \"INBOX\"", "UID SEARCH ALL", "UID FETCH 1 ALL",
                  "UID FETCH 2 ALL", "UID FETCH 2 BODY.PEEK[]"));
  // A clean run closes its connection with a TLS close notification.
  EXPECT_TRUE(CloseNotified(*server_));
}

TEST_F(FilingFailuresTest, RefusedMailboxSearchAndOverviewAreSummedUp) {
  // The second name came as a literal holding CR LF: it cannot be sent in
  // an EXAMINE, so it fails at once.
  server_->On("LIST", {{"* LIST () \"/\" INBOX\r\n"
                        "* LIST () \"/\" {9}\r\nBad\r\nName\r\n"
                        "* LIST () \"/\" Numbers\r\n" +
                        std::string(kOk)}});
  server_->On("UID SEARCH", {{"* SEARCH 1\r\n" + std::string(kOk)},
                             {"* SEARCH 1 x\r\n" + std::string(kOk)}});
  // Items nobody asked for are passed over; a UID that does not read is
  // the one shape that fails the overview.
  server_->On("UID FETCH 1 ALL", {{"* 1 FETCH (UID 4294967297 MODSEQ (5))\r\n" +
                                   std::string(kOk)}});

  ProgramResult result = Run();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_error, "");
  std::vector<std::string> expected = StartLines();
  expected.push_back("Finished");
  expected.push_back(
      "Encountered 3 errors:\n"
      "FetchMessages[\"INBOX\"/1]: IMAP0:INBOX: expected TNumber token after "
      "UID, got (TLiteral 4294967297) in [(TLiteral UID) (TLiteral "
      "4294967297) (TLiteral MODSEQ) (TContainer children: [(TNumber 5)])]\n"
      "ExamineMailbox[\"Bad\\r\\nName\"]: imap examine \"Bad\\r\\nName\": the "
      "mailbox name holds CR, LF or NUL and cannot be sent\n"
      "SearchUids[\"Numbers\"]: parsing \"x\": invalid syntax");
  EXPECT_THAT(ProgressMessages(result.standard_output),
              ElementsAreArray(expected));
  EXPECT_FALSE(CloseNotified(*server_));
  // Shape errors are the server's answer, not a failed attempt: no retry.
  EXPECT_EQ(server_->connections_accepted(), 1);
  EXPECT_THAT(
      server_->ReceivedTexts(),
      ElementsAre("LOGIN \"tessa\" \"secret\"", "LIST \"\" \"*\"",
                  "EXAMINE \"INBOX\"", "UID SEARCH ALL", "UID FETCH 1 ALL",
                  "EXAMINE \"Numbers\"", "UID SEARCH ALL"));
}

// One failed attempt of each FETCH, each followed by a reopened connection
// and a successful attempt: one wait of at most a second each.
TEST_F(FilingFailuresTest, FailedFetchAttemptsAreShownInBoldRedAndRetried) {
  const std::string raw =
      MultipartMessage("Retried", {{"filename=\"r.storereceipt\"", "RECEIPT"}});
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    TempDir destination;
    ScriptedImapServer server;
    FilingProgram program(server.port(), kUser, "secret",
                          testing::GetTestCertificates().ca_file);
    server.On("LIST", {{"* LIST () \"/\" INBOX\r\n" + std::string(kOk)}});
    server.On("UID SEARCH", {{"* SEARCH 1\r\n" + std::string(kOk)}});
    server.On("UID FETCH 1 ALL",
              {{"$TAG NO [UNAVAILABLE] busy\r\n"}, {Overview(1) + kOk}});
    server.On("UID FETCH 1 BODY", {{"* 1 FETCH (UID 1 BODY[] {900}\r\npartial",
                                    ScriptedReply::kDrop},
                                   {Body(1, raw) + kOk}});

    std::vector<std::string> arguments = {"-destination", destination.path()};
    if (quiet) arguments.push_back("-quiet");
    ProgramResult result = program.Run(arguments);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(
        FilesIn(destination.path()),
        (std::map<std::string, std::string>{{"r.storereceipt", "RECEIPT"}}));
    EXPECT_THAT(
        server.ReceivedTexts(),
        ElementsAre("LOGIN \"tessa\" \"secret\"", "LIST \"\" \"*\"",
                    "EXAMINE \"INBOX\"", "UID SEARCH ALL", "UID FETCH 1 ALL",
                    "LOGIN \"tessa\" \"secret\"", "EXAMINE \"INBOX\"",
                    "UID FETCH 1 ALL", "UID FETCH 1 BODY.PEEK[]",
                    "LOGIN \"tessa\" \"secret\"", "EXAMINE \"INBOX\"",
                    "UID FETCH 1 BODY.PEEK[]"));
    if (quiet) {
      EXPECT_EQ(result.standard_output, "");
      continue;
    }

    // Each failed attempt: the local time with microseconds, the
    // connection and mailbox in bold cyan, the error in bold red.
    static const std::regex kAttempt(
        "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6} "
        "\x1b\\[1;36m(IMAP\\d+:INBOX)\x1b\\[0m: \x1b\\[1;31m([^\x1b]*)"
        "\x1b\\[0m\n");
    std::vector<std::string> attempts;
    for (auto it = std::sregex_iterator(result.standard_output.begin(),
                                        result.standard_output.end(), kAttempt);
         it != std::sregex_iterator(); ++it) {
      attempts.push_back((*it)[1].str() + " " + (*it)[2].str());
    }
    ASSERT_EQ(attempts.size(), 2u) << result.standard_output;
    EXPECT_THAT(attempts[0], MatchesRegex("IMAP0:INBOX imap command failed: "
                                          "\\[UNAVAILABLE\\] busy\r\n"));
    // The connection that replaced it broke off inside the literal.
    EXPECT_EQ(attempts[1], "IMAP1:INBOX EOF");
    const std::string progress =
        std::regex_replace(result.standard_output, kAttempt, "");
    std::vector<std::string> expected = program.StartLines(kUser);
    expected.insert(expected.end(),
                    {"Reading e-mail[T]: 1 attachments; \"Retried\"",
                     "Writing attachment: \"r.storereceipt\"",
                     "New attachment: \"r.storereceipt\"", "Finished"});
    EXPECT_THAT(ProgressMessages(progress), ElementsAreArray(expected));
  }
}

}  // namespace
}  // namespace tessaline
