// The built program against replies that real servers send around a
// message, and against one that never ends its line: the message is
// filed as usual, and the program's memory stays bounded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "application/core/format.h"
#include "support/mail_builder.h"
#include "support/run_program.h"
#include "support/scripted_imap_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "tessaline/filing_program.h"
#include "tessaline/scripted_fetch_replies.h"

namespace tessaline {
namespace {

using ::testing::ElementsAreArray;
using testing::FilingProgram;
using testing::ProgramResult;
using testing::ProgressMessages;
using testing::ScriptedImapServer;
using testing::TempDir;

constexpr char kUser[] = "tessa";
constexpr char kOk[] = "$TAG OK done\r\n";

class ServerRepliesTest : public ::testing::Test {
 protected:
  ServerRepliesTest()
      : program_(server_.port(), kUser, "secret",
                 testing::GetTestCertificates().ca_file) {
    server_.On("LIST", {{"* LIST () \"/\" INBOX\r\n" + std::string(kOk)}});
  }

  ProgramResult Run() { return program_.Run({"-destination", destination_}); }

  // Runs the program under GNU time, which forks it from a small process
  // of its own: a child spawned straight from this one would count this
  // process's memory as its own. Returns the peak resident memory in KiB;
  // 0 when it could not be measured.
  long PeakKilobytes(ProgramResult& result) {
    const std::string report = temp_.Join("peak");
    std::vector<std::string> command = {"/usr/bin/time", "-f", "%M", "-o",
                                        report};
    for (const std::string& argument :
         program_.Command({"-destination", destination_})) {
      command.push_back(argument);
    }
    result = testing::RunProgram(command, program_.Environment(),
                                 std::chrono::seconds(120));
    return std::atol(testing::ReadFileOrEmpty(report).c_str());
  }

  ScriptedImapServer server_;
  FilingProgram program_;
  TempDir temp_;
  const std::string destination_ = temp_.Join("filed");
};

struct Shape {
  const char* name;
  std::string overview;  // the line answering UID FETCH 7 ALL
  std::string body;      // the line answering UID FETCH 7 BODY.PEEK[],
                         // "%MESSAGE%" standing for the message literal
};

std::string Literal(const std::string& bytes) {
  return core::Format("{%d}\r\n", bytes.size()) + bytes;
}

std::string WithMessage(std::string line, const std::string& raw) {
  const std::string mark = "%MESSAGE%";
  return line.replace(line.find(mark), mark.size(), Literal(raw));
}

const std::string kDate = "INTERNALDATE \" 5-Jan-2024 08:01:02 +0100\"";

const Shape kShapes[] = {
    {"DominoDate",
     "* 1 FETCH (UID 7 INTERNALDATE \"00-Jan-0000 00:00:00 +0000\")\r\n",
     "* 1 FETCH (UID 7 BODY[] %MESSAGE%)\r\n"},
    {"UnpaddedDay",
     "* 1 FETCH (UID 7 INTERNALDATE \"8-Mar-2023 10:00:00 +0000\")\r\n",
     "* 1 FETCH (UID 7 BODY[] %MESSAGE%)\r\n"},
    {"NineFieldEnvelope",
     "* 1 FETCH (UID 7 " + kDate +
         " ENVELOPE (NIL \"Receipt\" NIL NIL NIL NIL NIL NIL NIL))\r\n",
     "* 1 FETCH (UID 7 BODY[] %MESSAGE%)\r\n"},
    {"UnknownCharsetInTheSubject",
     "* 1 FETCH (UID 7 " + kDate +
         " ENVELOPE (NIL \"=?x-unknown-charset?Q?R=E9?=\" NIL NIL NIL NIL NIL "
         "NIL NIL NIL))\r\n",
     "* 1 FETCH (UID 7 BODY[] %MESSAGE%)\r\n"},
    {"RawEightBitSubject",
     "* 1 FETCH (UID 7 " + kDate +
         " ENVELOPE (NIL \"Re\xE7u \xFF\" NIL NIL NIL NIL NIL NIL NIL "
         "NIL))\r\n",
     "* 1 FETCH (UID 7 BODY[] %MESSAGE%)\r\n"},
    {"ExtensionItems",
     "* 1 FETCH (UID 7 MODSEQ (12345) X-GM-LABELS (\\Inbox \"Receipts\") "
     "EMAILID (M6d99ac3275bb4e) " +
         kDate + ")\r\n",
     "* 1 FETCH (UID 7 MODSEQ (12345) BODY[] %MESSAGE% X-GM-LABELS "
     "(\\Inbox) EMAILID (M6d99ac3275bb4e))\r\n"},
    {"SizeInTheBodyReply", "* 1 FETCH (UID 7 " + kDate + ")\r\n",
     "* 1 FETCH (UID 7 RFC822.SIZE 2048 BODY[] %MESSAGE%)\r\n"},
    {"UidAfterTheMessage", "* 1 FETCH (UID 7 " + kDate + ")\r\n",
     "* 1 FETCH (BODY[] %MESSAGE% UID 7)\r\n"},
    {"UidAlone", "* 1 FETCH (UID 7)\r\n",
     "* 1 FETCH (UID 7 BODY[] %MESSAGE%)\r\n"},
};

class ShapesTest : public ServerRepliesTest,
                   public ::testing::WithParamInterface<Shape> {};

// Only the UID must read right: the receipt is filed, nothing about the
// message is reported, and each command is sent once.
TEST_P(ShapesTest, TheReceiptIsFiledAndNothingReported) {
  const Shape& shape = GetParam();
  const std::string raw = testing::MultipartMessage(
      "Receipt", {{"filename=\"r.storereceipt\"", "RECEIPT"}});
  server_.On("UID SEARCH", {{"* SEARCH 7\r\n" + std::string(kOk)}});
  server_.On("UID FETCH 7 ALL", {{shape.overview + kOk}});
  server_.On("UID FETCH 7 BODY", {{WithMessage(shape.body, raw) + kOk}});

  const ProgramResult result = Run();
  EXPECT_EQ(result.exit_status, 0) << result.standard_error;
  EXPECT_EQ(result.standard_error, "");
  std::vector<std::string> expected = program_.StartLines(kUser);
  for (const char* line : {"Reading e-mail[T]: 1 attachments; \"Receipt\"",
                           "Writing attachment: \"r.storereceipt\"",
                           "New attachment: \"r.storereceipt\"", "Finished"}) {
    expected.emplace_back(line);
  }
  EXPECT_THAT(ProgressMessages(result.standard_output),
              ElementsAreArray(expected));
  EXPECT_EQ(testing::ReadFileOrEmpty(destination_ + "/r.storereceipt"),
            "RECEIPT");
  const std::vector<std::string> sent = server_.ReceivedTexts();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "UID FETCH 7 ALL"), 1);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "UID FETCH 7 BODY.PEEK[]"), 1);
}

INSTANTIATE_TEST_SUITE_P(RealServers, ShapesTest, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           return info.param.name;
                         });

// A server that answers UID SEARCH with 300 MB and no line end: the
// attempt fails once the line passes its 32 MiB limit, the connection is
// closed, and the retry on a fresh one succeeds. Without the limit the
// line, and the process, would grow past 300 MB.
TEST_F(ServerRepliesTest, AnEndlessLineKeepsMemoryBounded) {
  constexpr long kLineLimitKilobytes = 32 * 1024;
  constexpr long kFewMegabytesKilobytes = 16 * 1024;
  server_.On("UID SEARCH", {{"* SEARCH\r\n" + std::string(kOk)}});
  ProgramResult quiet;
  const long quiet_peak = PeakKilobytes(quiet);
  ASSERT_EQ(quiet.exit_status, 0) << quiet.standard_error;
  ASSERT_GT(quiet_peak, 0);

  std::string endless = "* SEARCH";
  endless.reserve(300'000'000);
  while (endless.size() < 300'000'000) endless += " 1234567";
  server_.On("UID SEARCH",
             {{std::move(endless)}, {"* SEARCH\r\n" + std::string(kOk)}});
  ProgramResult result;
  const long peak = PeakKilobytes(result);
  EXPECT_EQ(result.exit_status, 0) << result.standard_error;
  EXPECT_EQ(ProgressMessages(result.standard_output).back(), "Finished");
  // One search in the first run, two in this one.
  const std::vector<std::string> sent = server_.ReceivedTexts();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "UID SEARCH ALL"), 3);

  RecordProperty("peak_kib", std::to_string(peak));
  RecordProperty("peak_without_the_line_kib", std::to_string(quiet_peak));
  // Above the run that read no such line: the line's limit, and a little.
  EXPECT_LT(peak - quiet_peak, kLineLimitKilobytes + kFewMegabytesKilobytes)
      << "peak " << peak << " KiB, without the line " << quiet_peak << " KiB";
  EXPECT_GT(peak - quiet_peak, kLineLimitKilobytes / 2)
      << "peak " << peak << " KiB, without the line " << quiet_peak << " KiB";
}

}  // namespace
}  // namespace tessaline
