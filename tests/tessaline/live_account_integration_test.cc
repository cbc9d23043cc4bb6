// Runs the built program against accounts shaped like real ones: folders
// that exist only as a level of the hierarchy, and a mailbox that another
// client changes while the run goes on, so the server's replies carry news
// nobody asked for. First against a scripted server that sends every such
// line, then against a real Dovecot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "application/core/format.h"
#include "support/dovecot_test.h"
#include "support/mail_builder.h"
#include "support/result_matchers.h"
#include "support/scripted_imap_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/tls_test_client.h"
#include "tessaline/filing_program.h"
#include "tessaline/scripted_fetch_replies.h"

namespace tessaline {
namespace {

using testing::Body;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using testing::FilesIn;
using testing::FilingProgram;
using ::testing::HasSubstr;
using testing::MultipartMessage;
using ::testing::Not;
using testing::Overview;
using testing::ProgramResult;
using testing::ProgressMessages;
using testing::ScriptedImapServer;
using ::testing::StartsWith;
using testing::TempDir;
using testing::TlsTestClient;
using Files = std::map<std::string, std::string>;

constexpr char kOk[] = "$TAG OK done\r\n";

std::string Receipt(const std::string& name) {
  return MultipartMessage("Receipt " + name,
                          {{"filename=\"" + name + ".storereceipt\"", name}});
}

// A scripted account whose LIST reply lists folders that cannot be opened,
// in the spellings servers use, among news lines; and whose FETCH replies
// carry the news another client's work causes.
TEST(ScriptedAccountTest, UnselectableFoldersAndNewsArePassedOver) {
  ScriptedImapServer server;
  FilingProgram program(server.port(), "tessa", "secret",
                        testing::GetTestCertificates().ca_file);
  server.On("LIST", {{"* OK [ALERT] Mailbox quota nearly full\r\n"
                      "* LIST (\\Noselect \\HasChildren) \"/\" Receipts\r\n"
                      "* CAPABILITY IMAP4rev1 LITERAL+\r\n"
                      "* LIST (\\HasNoChildren) \"/\" Receipts/2024\r\n"
                      "* list (\\NoSelect \\HasChildren) \"/\" Archive\r\n"
                      "* LIST (\\NONEXISTENT) \"/\" Gone\r\n"
                      "* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
                      "* BYE going soon\r\n" +
                      std::string(kOk)}});
  server.On("UID SEARCH", {{"* SEARCH 1 2\r\n" + std::string(kOk)}});
  const std::string first = Receipt("first");
  const std::string second = Receipt("second");
  server.On(
      "UID FETCH 1 ALL",
      {{"* 3 EXISTS\r\n* 1 RECENT\r\n" + Overview(1) +
        "* 2 FETCH (FLAGS (\\Seen))\r\n* OK [UIDNEXT 4] next\r\n" + kOk}});
  server.On("UID FETCH 1 BODY",
            {{"* 2 EXPUNGE\r\n" + Body(1, first) +
              "* 1 FETCH (UID 1 FLAGS (\\Flagged))\r\n* NO [ALERT] "
              "slow\r\n" +
              kOk}});
  server.On("UID FETCH 2 ALL",
            {{"* FLAGS (\\Seen \\Flagged)\r\n* 9 FETCH (UID 9 FLAGS ())\r\n" +
              Overview(2) + kOk}});
  server.On("UID FETCH 2 BODY",
            {{"* OK [ALERT] {27}\r\n* 1 FETCH (UID 2 FLAGS 1)\r\n\r\n" +
              Body(2, second) + "* BAD stray\r\n" + kOk}});

  TempDir destination;
  ProgramResult result = program.Run({"-destination", destination.path()});
  EXPECT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_EQ(result.standard_error, "");
  // Receipts/2024 and INBOX answer with the same two messages: the second
  // time round the files are there.
  std::vector<std::string> expected = program.StartLines("tessa");
  expected.insert(
      expected.end(),
      {"Skipping unselectable mailbox: \"Receipts\"",
       "Reading e-mail[T]: 1 attachments; \"Receipt first\"",
       "Writing attachment: \"first.storereceipt\"",
       "New attachment: \"first.storereceipt\"",
       "Reading e-mail[T]: 1 attachments; \"Receipt second\"",
       "Writing attachment: \"second.storereceipt\"",
       "New attachment: \"second.storereceipt\"",
       "Skipping unselectable mailbox: \"Archive\"",
       "Skipping unselectable mailbox: \"Gone\"",
       "Reading e-mail[T]: 1 attachments; \"Receipt first\"",
       "Writing attachment: \"first.storereceipt\"",
       "Skipping existing attachment: \"first.storereceipt\"",
       "Reading e-mail[T]: 1 attachments; \"Receipt second\"",
       "Writing attachment: \"second.storereceipt\"",
       "Skipping existing attachment: \"second.storereceipt\"", "Finished"});
  EXPECT_THAT(ProgressMessages(result.standard_output),
              ElementsAreArray(expected));
  EXPECT_EQ(FilesIn(destination.path()),
            (Files{{"first.storereceipt", "first"},
                   {"second.storereceipt", "second"}}));
  // One connection, no unselectable folder examined, nothing retried.
  EXPECT_EQ(server.connections_accepted(), 1);
  const std::vector<std::string> received = server.ReceivedTexts();
  EXPECT_THAT(received, Not(Contains(HasSubstr("EXAMINE \"Receipts\""))));
  EXPECT_THAT(received, Not(Contains(HasSubstr("Archive"))));
  EXPECT_THAT(received, Not(Contains(HasSubstr("Gone"))));
  EXPECT_EQ(
      std::count(received.begin(), received.end(), "UID FETCH 1 BODY.PEEK[]"),
      2);
}

class DovecotAccountTest : public testing::DovecotServerTest {
 protected:
  void SetUp() override {
    DovecotServerTest::SetUp();
    if (HasFatalFailure()) return;
    program_ = std::make_unique<FilingProgram>(server_->port(), server_->user(),
                                               server_->password(),
                                               server_->ca_file());
  }

  // Another client of the same account, logged in.
  std::unique_ptr<TlsTestClient> Client() const {
    std::unique_ptr<TlsTestClient> client = Connect();
    if (client == nullptr) return nullptr;
    (void)client->ReadLine();  // greeting
    EXPECT_TRUE(Succeeds(
        *client, "LOGIN " + server_->user() + " " + server_->password()));
    return client;
  }

  // Runs one command and tells whether it completed with OK.
  static bool Succeeds(TlsTestClient& client, const std::string& command) {
    core::Result<std::string> reply = client.Command("c", command);
    if (!reply.ok()) {
      ADD_FAILURE() << command << ": " << reply.error().message();
      return false;
    }
    const size_t last = reply->rfind("\r\n", reply->size() - 3);
    const bool ok = reply->substr(last == std::string::npos ? 0 : last + 2)
                        .starts_with("c OK");
    EXPECT_TRUE(ok) << command << ": " << *reply;
    return ok;
  }

  // APPEND with a non-synchronising literal (LITERAL+).
  static bool Append(TlsTestClient& client, const std::string& mailbox,
                     const std::string& raw) {
    return Succeeds(
        client,
        core::Format("APPEND \"%s\" {%d+}\r\n", mailbox, raw.size()) + raw);
  }

  // How often a user logged in so far, as Dovecot's log tells.
  int Logins() const {
    const std::string log = server_->Log();
    int count = 0;
    for (size_t at = log.find("Login: user=<"); at != std::string::npos;
         at = log.find("Login: user=<", at + 1)) {
      ++count;
    }
    return count;
  }

  std::unique_ptr<FilingProgram> program_;
  TempDir destination_;
};

// A user who made only "Receipts/2024": Dovecot lists "Receipts" as
// \Noselect. Its receipts are filed and the parent is passed over on the
// one connection the run opens.
TEST_F(DovecotAccountTest, ParentFolderThatWasNeverCreated) {
  std::unique_ptr<TlsTestClient> client = Client();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(Succeeds(*client, "CREATE \"Receipts/2024\""));
  ASSERT_TRUE(Append(*client, "Receipts/2024", Receipt("march")));
  ASSERT_TRUE(Append(*client, "Receipts/2024", Receipt("april")));
  core::Result<std::string> listed =
      client->Command("c", "LIST \"\" \"Receipts\"");
  ASSERT_OK(listed);
  ASSERT_THAT(*listed, HasSubstr("\\Noselect"));
  client.reset();
  const int logins_before = Logins();

  ProgramResult result = program_->Run({"-destination", destination_.path()});
  EXPECT_EQ(result.exit_status, 0) << result.standard_output << "\n"
                                   << server_->Log();
  EXPECT_EQ(result.standard_error, "");
  const std::vector<std::string> progress =
      ProgressMessages(result.standard_output);
  EXPECT_THAT(progress,
              Contains("Skipping unselectable mailbox: \"Receipts\""));
  EXPECT_THAT(progress, Not(Contains(StartsWith("unexpected: "))));
  EXPECT_THAT(progress, Not(Contains(HasSubstr("ExamineMailbox"))));
  EXPECT_EQ(progress.back(), "Finished");
  EXPECT_EQ(FilesIn(destination_.path()),
            (Files{{"march.storereceipt", "march"},
                   {"april.storereceipt", "april"}}));
  EXPECT_EQ(Logins() - logins_before, 1);
}

// Two shops name their invoices alike: both are filed, the second under
// the next numbered name, and a rerun finds both and writes nothing.
TEST_F(DovecotAccountTest, TwoSendersSendInvoicePdf) {
  const std::string from = "From: Store <receipts@store.example>";
  Files expected;
  for (const std::string shop : {"A", "B"}) {
    std::string raw = MultipartMessage(
        "Invoice from shop " + shop,
        {{"filename=\"invoice.pdf\"", "%PDF-1.4 shop " + shop}});
    raw.replace(raw.find(from), from.size(),
                "From: Shop " + shop + " <billing@shop-" + shop + ".example>");
    ASSERT_OK(server_->AddMessage("INBOX", raw));
  }
  const std::vector<std::string> arguments = {
      "-destination", destination_.path(), "-name", "*.pdf"};
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run == 1 ? "first run" : "rerun");
    ProgramResult result = program_->Run(arguments);
    EXPECT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(FilesIn(destination_.path()),
              (Files{{"invoice.pdf", "%PDF-1.4 shop A"},
                     {"invoice (2).pdf", "%PDF-1.4 shop B"}}));
    const std::vector<std::string> progress =
        ProgressMessages(result.standard_output);
    if (run == 1) {
      EXPECT_THAT(progress, Contains("New attachment: \"invoice (2).pdf\""));
    } else {
      EXPECT_THAT(progress, Not(Contains(StartsWith("New attachment"))));
      EXPECT_THAT(
          progress,
          Contains("Skipping existing attachment: \"invoice (2).pdf\""));
    }
  }
}

// Another client appends messages and changes flags while a run of a few
// hundred messages goes on: Dovecot tells the run about each change in the
// middle of its FETCH replies. Every message there at the start is filed,
// no attempt fails, and no message is made up.
TEST_F(DovecotAccountTest, AnotherClientChangesTheMailboxDuringTheRun) {
  constexpr int kMessages = 300;
  constexpr int kRounds = 10;
  Files expected;
  for (int i = 1; i <= kMessages; ++i) {
    const std::string name = core::Format("r%d", i);
    ASSERT_OK(server_->AddMessage("INBOX", Receipt(name)));
    expected[name + ".storereceipt"] = name;
  }
  std::unique_ptr<TlsTestClient> other = Client();
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(Succeeds(*other, "SELECT INBOX"));

  std::atomic<bool> finished = false;
  ProgramResult result;
  std::thread run([&] {
    result = program_->Run({"-destination", destination_.path()},
                           std::chrono::seconds(120));
    finished = true;
  });
  // The first file shows the walk is fetching: the search is done.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (FilesIn(destination_.path()).empty() && !finished &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Messages ahead of the run and behind it: flags set and cleared, and
  // new messages that arrive after the search. Later rounds go on only
  // while the run does.
  bool overlapped = false;
  for (int round = 0; round < kRounds && !finished; ++round) {
    const int low = 1 + round * kMessages / kRounds;
    const int high = (round + 1) * kMessages / kRounds;
    EXPECT_TRUE(Succeeds(
        *other, core::Format("UID STORE %d:%d +FLAGS (\\Flagged)", low, high)));
    EXPECT_TRUE(
        Succeeds(*other, core::Format("UID STORE %d -FLAGS (\\Flagged)", low)));
    EXPECT_TRUE(
        Append(*other, "INBOX", Receipt(core::Format("late%d", round))));
    if (round == 0) overlapped = !finished;
  }
  run.join();
  EXPECT_TRUE(overlapped) << "the run ended before the other client's first "
                             "changes were made";

  EXPECT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_EQ(result.standard_error, "");
  EXPECT_THAT(result.standard_output, Not(HasSubstr("\x1b[1;31m")));
  const std::vector<std::string> progress =
      ProgressMessages(result.standard_output);
  EXPECT_THAT(progress, Not(Contains(StartsWith("unexpected: "))));
  EXPECT_EQ(std::count_if(progress.begin(), progress.end(),
                          [](const std::string& line) {
                            return line.starts_with("Reading e-mail[");
                          }),
            kMessages);
  EXPECT_EQ(progress.back(), "Finished");
  EXPECT_EQ(FilesIn(destination_.path()), expected);
}

}  // namespace
}  // namespace tessaline
