// The server conversation against a real Dovecot on 127.0.0.1: verified
// TLS, LOGIN, LIST, EXAMINE, UID SEARCH and UID FETCH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "imap/connection.h"
#include "imap/fetch_messages.h"
#include "imap/imap.h"
#include "imap/listed_names.h"
#include "imap/mailboxes.h"
#include "support/dovecot_test.h"
#include "support/mail_builder.h"
#include "support/result_matchers.h"

namespace tessaline::imap {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using ::testing::StartsWith;

// Each test fills the mailboxes through server_ first and then talks to the server through Open.
// Open returns null after a failed attempt, so a test must assert on the pointer before it
// dereferences it.
class DovecotTest : public testing::DovecotServerTest {
 protected:
  void SetUp() override {
    DovecotServerTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so without this check
    // the next line would use a server_ that may not have been set up.
    if (HasFatalFailure()) return;
    // The client reads the trust store afresh for every connection.
    setenv("SSL_CERT_FILE", server_->ca_file().c_str(), 1);
  }

  // Time limits of the program, waits between attempts skipped.
  static ConnectionOptions Options() {
    ConnectionOptions options;
    // The stub returns at once, so a retried command costs no waiting; the other options keep
    // their defaults.
    options.retry_environment.sleep = [](std::chrono::milliseconds) {};
    return options;
  }

  std::unique_ptr<ImapConnection> Open(const std::string& host) {
    core::Result<std::unique_ptr<ImapConnection>> opened = OpenConnection(
        server_->user(), server_->password(), host, server_->port(), Options());
    // EXPECT and not ASSERT, because a fatal assertion can only return from a void function. The
    // streamed error and server log are evaluated only when the check fails, so error() is not
    // called on a success.
    EXPECT_TRUE(opened.ok()) << opened.error().message() << "\n"
                             << server_->Log();
    return opened.ok() ? std::move(opened).value() : nullptr;
  }
};

TEST_F(DovecotTest, ListsExaminesAndSearchesOverVerifiedTls) {
  ASSERT_TRUE(
      server_->AddMessage("INBOX", testing::PlainMessage("inbox")).ok());
  // The two messages go into a mailbox that did not exist before, so they get UIDs 1 and 2 in the
  // order added; the search below depends on that.
  ASSERT_TRUE(
      server_->AddMessage("Archive/2024", testing::PlainMessage("first")).ok());
  ASSERT_TRUE(
      server_->AddMessage("Archive/2024", testing::PlainMessage("second"))
          .ok());
  ASSERT_OK(server_->CreateMailbox("Sent Items"));
  ASSERT_OK(server_->CreateMailbox("Empty"));

  std::unique_ptr<ImapConnection> connection = Open("localhost");
  ASSERT_NE(connection, nullptr);

  core::Result<std::vector<ListedMailbox>> names = ListMailboxes(*connection);
  ASSERT_OK(names);
  // A superset match, because the server may list further names. "Archive" is expected although
  // only its child "Archive/2024" was given a message.
  EXPECT_THAT(NamesOf(*names), IsSupersetOf({"INBOX", "Archive", "Archive/2024",
                                             "Sent Items", "Empty"}));

  ASSERT_OK(ExamineMailbox(*connection, "Archive/2024"));
  core::Result<std::vector<int32_t>> uids = SearchUids(*connection, "ALL");
  ASSERT_OK(uids);
  EXPECT_THAT(*uids, ElementsAre(1, 2));

  // A second EXAMINE on the same connection must replace the first: a search still bound to
  // Archive/2024 would give 1 and 2 here, not an empty list.
  ASSERT_OK(ExamineMailbox(*connection, "Sent Items"));
  uids = SearchUids(*connection, "ALL");
  ASSERT_OK(uids);
  EXPECT_THAT(*uids, IsEmpty());
  EXPECT_EQ(connection->ExaminedMailbox, "Sent Items");

  EXPECT_OK(CloseConnection(*connection));
  EXPECT_FALSE(connection->IsOpen);
}

// Dovecot sends envelope strings holding quotes or 8-bit text as
// literals; such a message is fetched like any other.
TEST_F(DovecotTest, FetchesEnvelopesWithLiteralStrings) {
  // The sender's name holds escaped quotes inside a quoted string, and the other two headers carry
  // raw UTF-8, so both reasons for a literal occur in one envelope.
  const std::string message =
      "From: \"Doe, \\\"J\\\"\" <j@example.com>\r\n"
      "To: M\xC3\xBCller <m@example.com>\r\n"
      "Subject: Quittung f\xC3\xBCr \"M\xC3\xA4rz\"\r\n"
      "\r\n"
      "Thank you.\r\n";
  ASSERT_OK(server_->AddMessage("INBOX", message));
  std::unique_ptr<ImapConnection> connection = Open("localhost");
  ASSERT_NE(connection, nullptr);
  ASSERT_OK(ExamineMailbox(*connection, "INBOX"));
  core::Result<MessageMap> fetched = FetchMessages(*connection, {1});
  ASSERT_OK(fetched);
  ASSERT_EQ(fetched->count(1), 1u);
  const MessageRecord& record = fetched->at(1);
  EXPECT_EQ(record.MessageUid, 1);
  // A zero time would mean that INTERNALDATE was not read from a reply that also holds literals.
  EXPECT_FALSE(record.ReceivedTime.IsZero());
  EXPECT_EQ(record.RawMessage.view(), message);
}

TEST_F(DovecotTest, VerifiesTheAddressToo) {
  ASSERT_TRUE(
      server_->AddMessage("INBOX", testing::PlainMessage("inbox")).ok());
  // Connecting by address makes verification match the certificate against an IP address, which is
  // a different check from matching the DNS name localhost.
  std::unique_ptr<ImapConnection> connection = Open("127.0.0.1");
  ASSERT_NE(connection, nullptr);
  ASSERT_OK(ExamineMailbox(*connection, "INBOX"));
  core::Result<std::vector<int32_t>> uids = SearchUids(*connection, "ALL");
  ASSERT_OK(uids);
  EXPECT_THAT(*uids, ElementsAre(1));
}

TEST_F(DovecotTest, MissingMailboxFailsAndKeepsThePreviousOne) {
  std::unique_ptr<ImapConnection> connection = Open("localhost");
  ASSERT_NE(connection, nullptr);
  // One retry at most after the first attempt, which keeps the expected failure short.
  connection->Options.command_retries = 1;
  ASSERT_OK(ExamineMailbox(*connection, "INBOX"));
  const core::Error error = ExamineMailbox(*connection, "Nowhere").error();
  EXPECT_THAT(error.message(), StartsWith("imap command failed: "));
  // The name changes only when EXAMINE succeeds. It is what a reopened connection examines again,
  // so storing "Nowhere" here would make the search below fail.
  EXPECT_EQ(connection->ExaminedMailbox, "INBOX");
  // The failed command left the connection closed; the next one reopens
  // it, logs in and examines INBOX again.
  EXPECT_FALSE(connection->IsOpen);
  core::Result<std::vector<int32_t>> uids = SearchUids(*connection, "ALL");
  ASSERT_OK(uids);
  EXPECT_TRUE(connection->IsOpen);
}

TEST_F(DovecotTest, WrongPasswordIsRefused) {
  ConnectionOptions options = Options();
  options.command_retries = 1;  // Dovecot delays each refusal
  core::Result<std::unique_ptr<ImapConnection>> opened = OpenConnection(
      server_->user(), "wrong", "localhost", server_->port(), options);
  ASSERT_FALSE(opened.ok());
  // The server's text is kept whole, with its response code and the closing CR LF.
  EXPECT_EQ(opened.error().message(),
            "imap command failed: [AUTHENTICATIONFAILED] Authentication "
            "failed.\r\n");
}

}  // namespace
}  // namespace tessaline::imap
