// The command exchange against a scripted server: over TLS on 127.0.0.1
// for login, certificate checks and time limits; in memory for retries
// on reopened connections, refusals and the conversation log.
#include "imap/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imap/execute_command.h"
#include "imap/imap.h"
#include "imap/listed_names.h"
#include "imap/mailboxes.h"
#include "imap/tls_stream.h"
#include "support/result_matchers.h"
#include "support/scripted_imap_server.h"
#include "support/test_ca.h"
#include "tessaline/conversation_lines.h"

namespace tessaline::imap {
namespace {

using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using testing::ReceivedCommand;
using testing::ScriptedImapServer;
using testing::ScriptedReply;

using std::chrono::milliseconds;

// GoogleTest builds a new fixture for each test, so the recorded waits and log lines start empty.
// The options capture this fixture through their callbacks, so a connection made with them must
// not outlive the test body.
class ConnectionTest : public ::testing::Test {
 protected:
  // Short limits, waits that are recorded instead of slept, and the
  // connection's lines collected.
  ConnectionOptions Options() {
    ConnectionOptions options;
    // The scripted server's default certificate has to verify against this file, or the TLS tests
    // would end at the handshake.
    options.trust_file = testing::GetTestCertificates().ca_file;
    options.connect_timeout = milliseconds(5000);
    options.read_timeout = milliseconds(5000);
    // With the sleep replaced, a test that runs through ten retries costs no real time, and the
    // waits can be compared exactly afterwards.
    options.retry_environment.sleep = [this](milliseconds wait) {
      waits_.push_back(wait.count());
    };
    // The sink is set in all tests, while the log itself stays off unless a test enables it, so
    // shown_ also proves silence.
    options.event_sink = tessaline::ConversationLines(
        [this](std::string_view line) { shown_ += line; });
    return options;
  }

  // Over the server's streams: in memory, or TLS to its port.
  std::unique_ptr<ImapConnection> Open(ScriptedImapServer& server,
                                       ConnectionOptions options) {
    // The options are taken by value, so this override stays local to the call. Tests that need
    // other credentials or the error itself call OpenConnection directly.
    options.open_stream = server.Opener();
    core::Result<std::unique_ptr<ImapConnection>> opened =
        OpenConnection("tessa", "secret", "127.0.0.1", server.port(), options);
    // A function that returns a value cannot use the ASSERT macros, so a failure is recorded here
    // and null is returned. Callers check for null before they use the connection.
    EXPECT_OK(opened);
    return opened.ok() ? std::move(opened).value() : nullptr;
  }

  // Waits (bounded) until the server has seen the client's close.
  static int CloseNotifications(const ScriptedImapServer& server, int wanted) {
    // At most 200 rounds of 10 ms, about two seconds. The count is returned even when the wait
    // runs out, so the caller's comparison reports the number actually seen.
    for (int i = 0; i < 200 && server.close_notifications() < wanted; ++i) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    return server.close_notifications();
  }

  // Milliseconds, one entry per wait before a retry, in order.
  std::vector<int64_t> waits_;
  // Lines are appended as they come, with no separator added, so expected text includes the line
  // endings.
  std::string shown_;
};

TEST_F(ConnectionTest, LogsInWithQuotedCredentialsAndNeverLogsOut) {
  ScriptedImapServer server;
  server.On("LIST", {{"* LIST () \"/\" INBOX\r\n$TAG OK done\r\n"}});
  // Read before opening, because the connection takes this number and moves the counter on by one.
  // The comparison is relative since earlier tests in the same process may have used numbers
  // already.
  const int number = PeekConnectionCounter();
  // The password is p"w\d. Inside an IMAP quoted string the quote and the backslash each need a
  // backslash in front, so the server must see p\"w\\d between the quotes.
  core::Result<std::unique_ptr<ImapConnection>> opened =
      OpenConnection("tessa", "p\"w\\d", "127.0.0.1", server.port(), Options());
  ASSERT_OK(opened);
  ImapConnection& connection = **opened;
  EXPECT_TRUE(connection.IsOpen);
  EXPECT_EQ(connection.ConnectionNumber, number);
  EXPECT_EQ(PeekConnectionCounter(), number + 1);
  EXPECT_EQ(connection.ExaminedMailbox, "");

  core::Result<std::vector<ListedMailbox>> names = ListMailboxes(connection);
  ASSERT_OK(names);
  EXPECT_THAT(NamesOf(*names), ElementsAre("INBOX"));
  ASSERT_OK(CloseConnection(connection));
  EXPECT_FALSE(connection.IsOpen);
  ASSERT_TRUE(CloseConnection(connection).ok());  // nothing left to do

  // Two calls to CloseConnection still give one notification. The list of received texts below
  // ends with LIST, which shows that closing sends no LOGOUT.
  EXPECT_EQ(CloseNotifications(server, 1), 1);
  const std::vector<ReceivedCommand> received = server.Received();
  EXPECT_THAT(
      server.ReceivedTexts(),
      ElementsAre("LOGIN \"tessa\" \"p\\\"w\\\\d\"", "LIST \"\" \"*\""));
  ASSERT_EQ(received.size(), 2u);
  // The tag is 40 uppercase hexadecimal digits and differs between commands, so a completion can
  // be matched to the command it answers.
  EXPECT_THAT(received[0].tag, MatchesRegex("[0-9A-F]{40}"));
  EXPECT_THAT(received[1].tag, MatchesRegex("[0-9A-F]{40}"));
  EXPECT_NE(received[0].tag, received[1].tag);
}

TEST_F(ConnectionTest, GreetingArrivingAfterLoginIsJustAnUntaggedLine) {
  ScriptedImapServer server;
  // The server holds its greeting back until it has a command, so a client that waited for the
  // greeting before LOGIN would run into the read limit. Even a BYE in that place does not stop
  // the login.
  server.SetGreeting("* BYE not examined\r\n",
                     ScriptedImapServer::GreetingTime::kAfterFirstCommand);
  auto connection = Open(server, Options());
  ASSERT_NE(connection, nullptr);
  EXPECT_THAT(server.ReceivedTexts(), ElementsAre(HasSubstr("LOGIN")));
}

TEST_F(ConnectionTest, HostNameAndIpAddressAreBothVerified) {
  ScriptedImapServer server;
  // One certificate has to cover both forms: a name and a literal address are matched against
  // different entries of a certificate. ServerHost keeps the host as the caller wrote it.
  for (const char* host : {"localhost", "127.0.0.1"}) {
    core::Result<std::unique_ptr<ImapConnection>> opened =
        OpenConnection("tessa", "secret", host, server.port(), Options());
    ASSERT_TRUE(opened.ok()) << host << ": " << opened.error().message();
    EXPECT_EQ((*opened)->ServerHost, host);
  }
}

// The certificate is given as a pointer to member, so the table can be built without any
// certificate existing yet; the test body looks it up. The name becomes part of the test's name
// and is therefore limited to letters, digits and underscores.
struct RefusedCertificate {
  const char* name;
  testing::CertificatePair testing::TestCertificates::*certificate;
  const char* host;
};

class CertificateTest
    : public ConnectionTest,
      public ::testing::WithParamInterface<RefusedCertificate> {};

// A failed verification counts as a failed attempt and is retried like other opening errors. The
// point is that no attempt gets as far as sending LOGIN, so the password never leaves the client.
TEST_P(CertificateTest, IsRefusedBeforeAnyCommand) {
  const auto& certificates = testing::GetTestCertificates();
  ScriptedImapServer server(certificates.*(GetParam().certificate));
  ConnectionOptions options = Options();
  // One retry after the first attempt gives the two accepted connections expected below; the
  // default would make eleven.
  options.command_retries = 1;
  core::Result<std::unique_ptr<ImapConnection>> opened = OpenConnection(
      "tessa", "secret", GetParam().host, server.port(), options);
  ASSERT_FALSE(opened.ok());
  EXPECT_THAT(opened.error().message(),
              HasSubstr("tls handshake: certificate verify failed"));
  EXPECT_EQ(server.connections_accepted(), 2);
  EXPECT_EQ(server.handshakes_completed(), 0);
  EXPECT_THAT(server.Received(), IsEmpty());
}

// The first case uses a host that passes with the default certificate, so the issuer is what
// fails. The other two present one certificate under an address and under a name, to cover both
// ways of matching. The last argument yields names such as
// Certificates/CertificateTest.IsRefusedBeforeAnyCommand/wrong_ip.
INSTANTIATE_TEST_SUITE_P(
    Certificates, CertificateTest,
    ::testing::Values(
        RefusedCertificate{"unknown_ca",
                           &testing::TestCertificates::untrusted_server,
                           "127.0.0.1"},
        RefusedCertificate{"wrong_ip",
                           &testing::TestCertificates::wrong_host_server,
                           "127.0.0.1"},
        RefusedCertificate{"wrong_name",
                           &testing::TestCertificates::wrong_host_server,
                           "localhost"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused password is the server's answer: sending it again brings a
// lockout nearer and changes nothing.
TEST_F(ConnectionTest, RefusedLoginIsSentOnce) {
  ScriptedImapServer server(ScriptedImapServer::Transport::kInMemory);
  server.On("LOGIN",
            {{"$TAG NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"}});
  ConnectionOptions options = Options();
  options.open_stream = server.Opener();
  core::Result<std::unique_ptr<ImapConnection>> opened =
      OpenConnection("tessa", "wrong", "127.0.0.1", server.port(), options);
  ASSERT_FALSE(opened.ok());
  // The error carries the server's text after "NO " unchanged, including its CR LF.
  EXPECT_EQ(opened.error().message(),
            "imap command failed: [AUTHENTICATIONFAILED] Authentication "
            "failed.\r\n");
  EXPECT_EQ(server.connections_accepted(), 1);
  EXPECT_THAT(server.ReceivedTexts(), ElementsAre("LOGIN \"tessa\" \"wrong\""));
  // The retry count is left at its default here, so an empty list shows that the refusal itself
  // ended the opening and not an exhausted limit.
  EXPECT_THAT(waits_, IsEmpty());
}

TEST_F(ConnectionTest, LoginRefusedForNowMakesElevenAttemptsWithGrowingWaits) {
  ScriptedImapServer server(ScriptedImapServer::Transport::kInMemory);
  // A script's last reply is used again once the list runs out, so this single entry answers all
  // eleven logins. The UNAVAILABLE code marks the refusal as temporary, which is why this one is
  // retried.
  server.On("LOGIN", {{"$TAG NO [UNAVAILABLE] Try again later.\r\n"}});
  ConnectionOptions options = Options();
  // Always the highest draw, so every wait is known.
  options.retry_environment.random_bytes = [](std::span<uint8_t> bytes) {
    // The pattern repeats every four bytes as 00 00 05 DC, so each group of four reads the same
    // however many bytes are asked for.
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = i % 4 == 3 ? 0xDC : i % 4 == 2 ? 0x05 : 0;
    return core::Ok();
  };
  options.open_stream = server.Opener();
  core::Result<std::unique_ptr<ImapConnection>> opened =
      OpenConnection("tessa", "secret", "127.0.0.1", server.port(), options);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(),
            "imap command failed: [UNAVAILABLE] Try again later.\r\n");
  // One first attempt plus the default ten retries, each on a connection of its own; the server
  // numbers them from 0.
  EXPECT_EQ(server.connections_accepted(), 11);
  const std::vector<ReceivedCommand> received = server.Received();
  ASSERT_EQ(received.size(), 11u);
  for (size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i].connection, static_cast<int>(i));
    EXPECT_EQ(received[i].text, "LOGIN \"tessa\" \"secret\"");
  }
  // Ten waits lie between eleven attempts, and none follows the last. They start at 1000 ms and
  // grow by 750: the tenth is 1000 + 9 * 750 = 7750.
  EXPECT_THAT(waits_, ElementsAre(1000, 1750, 2500, 3250, 4000, 4750, 5500,
                                  6250, 7000, 7750));
}

TEST_F(ConnectionTest, DroppedCommandIsRetriedAfterLoginAndExamineAgain) {
  ScriptedImapServer server(ScriptedImapServer::Transport::kInMemory);
  // Replies are used in turn: the first search gets one untagged line and then loses its
  // connection, the second completes.
  server.On("UID SEARCH", {{"* SEARCH 1\r\n", ScriptedReply::kDrop},
                           {"* SEARCH 1 2\r\n$TAG OK done\r\n"}});
  auto connection = Open(server, Options());
  ASSERT_NE(connection, nullptr);
  ASSERT_OK(ExamineMailbox(*connection, "INBOX"));
  const int first_number = connection->ConnectionNumber;

  core::Result<std::vector<int32_t>> uids = SearchUids(*connection, "ALL");
  ASSERT_OK(uids);
  // The line from the broken attempt must be thrown away with it. Had it been kept, the result
  // would be 1, 1, 2.
  EXPECT_THAT(*uids, ElementsAre(1, 2));
  EXPECT_TRUE(connection->IsOpen);
  // The remembered mailbox is what allows the repeated search to work: a new IMAP session has no
  // mailbox selected, so EXAMINE has to come between LOGIN and UID SEARCH.
  EXPECT_EQ(connection->ExaminedMailbox, "INBOX");
  EXPECT_GT(connection->ConnectionNumber, first_number);

  const std::vector<ReceivedCommand> received = server.Received();
  EXPECT_THAT(server.ReceivedTexts(),
              ElementsAre("LOGIN \"tessa\" \"secret\"", "EXAMINE \"INBOX\"",
                          "UID SEARCH ALL", "LOGIN \"tessa\" \"secret\"",
                          "EXAMINE \"INBOX\"", "UID SEARCH ALL"));
  ASSERT_EQ(received.size(), 6u);
  // Entries 2 and 5 are the same search on the first and the second connection. The retry gets a
  // new tag instead of reusing the old one.
  EXPECT_EQ(received[2].connection, 0);
  EXPECT_EQ(received[5].connection, 1);
  EXPECT_NE(received[2].tag, received[5].tag);
}

TEST_F(ConnectionTest, ListingCutOffInALiteralIsGatheredAgain) {
  ScriptedImapServer server(ScriptedImapServer::Transport::kInMemory);
  // The literal announces ten bytes but the stream ends after three. The complete INBOX line
  // before it is dropped too, so INBOX appears once in the result. The second reply also holds a
  // literal of length zero, which must come out as an empty name and not be skipped.
  server.On("LIST", {{"* LIST () \"/\" INBOX\r\n"
                      "* LIST () \"/\" {10}\r\nabc",
                      ScriptedReply::kDrop},
                     {"* LIST () \"/\" INBOX\r\n"
                      "* LIST () \"/\" {2}\r\nab\r\n"
                      "* LIST () \"/\" {0}\r\n\r\n$TAG OK done\r\n"}});
  auto connection = Open(server, Options());
  ASSERT_NE(connection, nullptr);
  core::Result<std::vector<ListedMailbox>> names = ListMailboxes(*connection);
  ASSERT_OK(names);
  EXPECT_THAT(NamesOf(*names), ElementsAre("INBOX", "ab", ""));
  // Nothing was examined, so the reopening examines nothing.
  EXPECT_THAT(server.ReceivedTexts(),
              ElementsAre(HasSubstr("LOGIN"), "LIST \"\" \"*\"",
                          HasSubstr("LOGIN"), "LIST \"\" \"*\""));
}

TEST_F(ConnectionTest, SilentServerFailsTheAttemptAfterTheReadLimit) {
  ScriptedImapServer server;
  server.On("LIST", {{"* LIST () \"/\" INBOX\r\n", ScriptedReply::kSilence},
                     {"* LIST () \"/\" Sent\r\n$TAG OK done\r\n"}});
  ConnectionOptions options = Options();
  // Short enough to keep the test quick, as this limit is really waited out; the recorded sleep
  // replaces retry waits, not reads.
  options.read_timeout = milliseconds(300);
  auto connection = Open(server, options);
  ASSERT_NE(connection, nullptr);

  // The last argument is the number of retries. With 0 the timeout comes back as it is, without a
  // reopening that would hide it.
  core::Result<std::string> reply =
      ExecuteCommand(*connection, "LIST \"\" \"*\"", true, 0);
  EXPECT_EQ(reply.error().message(), "read: timed out after 300 ms");
  EXPECT_FALSE(connection->IsOpen);

  // The next command reopens the connection after its first attempt
  // fails on the closed one, and succeeds.
  core::Result<std::vector<ListedMailbox>> names = ListMailboxes(*connection);
  ASSERT_OK(names);
  EXPECT_THAT(NamesOf(*names), ElementsAre("Sent"));
  // ListMailboxes makes two attempts but adds one LIST: the first fails on the closed connection
  // before anything is sent.
  EXPECT_THAT(server.ReceivedTexts(),
              ElementsAre(HasSubstr("LOGIN"), "LIST \"\" \"*\"",
                          HasSubstr("LOGIN"), "LIST \"\" \"*\""));
}

TEST_F(ConnectionTest, CompletionCutOffByTheEndOfTheStreamFails) {
  ScriptedImapServer server(ScriptedImapServer::Transport::kInMemory);
  // The tagged line lacks its CR LF. Without the line ending the client cannot know that the text
  // is whole, so even an apparent OK must not count as success.
  server.On("LIST",
            {{"* LIST () \"/\" INBOX\r\n$TAG OK done", ScriptedReply::kDrop}});
  auto connection = Open(server, Options());
  ASSERT_NE(connection, nullptr);
  core::Result<std::string> reply =
      ExecuteCommand(*connection, "LIST \"\" \"*\"", true, 0);
  EXPECT_EQ(reply.error().message(), "EOF");
  EXPECT_FALSE(connection->IsOpen);
  EXPECT_EQ(server.connections_accepted(), 1);  // no reopening
}

TEST_F(ConnectionTest, NoAndBadCompletionsCarryTheServerText) {
  ScriptedImapServer server(ScriptedImapServer::Transport::kInMemory);
  server.On("EXAMINE", {{"$TAG NO [NONEXISTENT] Unknown\r\n"}});
  server.On("LIST", {{"$TAG BAD Error in arguments\r\n"}});
  auto connection = Open(server, Options());
  ASSERT_NE(connection, nullptr);
  // The text is cut at the fourth byte after the tag and its space. "NO " takes exactly three
  // bytes, while "BAD" leaves its space behind, hence the two spaces in the second message.
  EXPECT_EQ(
      ExecuteCommand(*connection, "EXAMINE \"x\"", false, 0).error().message(),
      "imap command failed: [NONEXISTENT] Unknown\r\n");
  // The refused EXAMINE has closed the connection, so the first attempt here fails without
  // reaching the server. The one retry reopens it and brings back the BAD answer.
  EXPECT_EQ(ExecuteCommand(*connection, "LIST", false, 1).error().message(),
            "imap command failed:  Error in arguments\r\n");
}

TEST_F(ConnectionTest, FailedReopeningEndsTheCommandAtOnce) {
  ScriptedImapServer server(ScriptedImapServer::Transport::kInMemory);
  // The first OK serves the opening; the second entry then answers all later logins.
  server.On("LOGIN", {{"$TAG OK\r\n"}, {"$TAG NO [UNAVAILABLE] later\r\n"}});
  server.On("LIST", {{"$TAG NO busy\r\n"}});
  ConnectionOptions options = Options();
  // The limit applies to the command and, separately, to the opening inside its retry: 1 + 2
  // attempts for LOGIN. If the command went on after the failed reopening, three more logins would
  // follow.
  options.command_retries = 2;
  auto connection = Open(server, options);
  ASSERT_NE(connection, nullptr);
  core::Result<std::vector<ListedMailbox>> names = ListMailboxes(*connection);
  // Each layer puts its own prefix in front, so the message reads from the retry down to the
  // server's text.
  EXPECT_EQ(names.error().message(),
            "retry before function: imap reconnect: imap command failed: "
            "[UNAVAILABLE] later\r\n");
  EXPECT_FALSE(connection->IsOpen);
  // One LIST; the reopening made all three of its LOGIN attempts.
  EXPECT_THAT(
      server.ReceivedTexts(),
      ElementsAre(HasSubstr("LOGIN"), "LIST \"\" \"*\"", HasSubstr("LOGIN"),
                  HasSubstr("LOGIN"), HasSubstr("LOGIN")));
}

TEST_F(ConnectionTest, FailedReExamineEndsTheCommandAtOnce) {
  ScriptedImapServer server(ScriptedImapServer::Transport::kInMemory);
  server.On("EXAMINE", {{"$TAG OK\r\n"}, {"$TAG NO [NONEXISTENT] gone\r\n"}});
  // The connection is dropped without a single byte of reply, which forces the reopening.
  server.On("UID SEARCH", {{"", ScriptedReply::kDrop}});
  auto connection = Open(server, Options());
  ASSERT_NE(connection, nullptr);
  ASSERT_OK(ExamineMailbox(*connection, "Old"));
  core::Result<std::vector<int32_t>> uids = SearchUids(*connection, "ALL");
  EXPECT_EQ(uids.error().message(),
            "retry before function: imap reconnect: imap clone: imap command "
            "failed: [NONEXISTENT] gone\r\n");
  EXPECT_FALSE(connection->IsOpen);
  // The name is kept although the mailbox could not be examined again.
  EXPECT_EQ(connection->ExaminedMailbox, "Old");
  // The fresh connection was closed in an orderly way.
  EXPECT_EQ(CloseNotifications(server, 1), 1);
  EXPECT_THAT(
      server.ReceivedTexts(),
      ElementsAre(HasSubstr("LOGIN"), "EXAMINE \"Old\"", "UID SEARCH ALL",
                  HasSubstr("LOGIN"), "EXAMINE \"Old\""));
}

// Once a reopening has failed all its attempts or its LOGIN is refused
// for good, no later command tries again: each fails at once.
TEST_F(ConnectionTest, LostAccountFailsLaterCommandsWithoutAConnection) {
  // The two ways to lose an account. In the first case the second login reply is never used,
  // because no second connection is let in.
  const struct {
    const char* name;
    bool refuse_connections;
    std::string second_login;
    AccountLoss loss;
  } cases[] = {
      {"unreachable", true, "$TAG OK\r\n", AccountLoss::kUnreachable},
      {"login refused", false, "$TAG NO [AUTHENTICATIONFAILED] Locked\r\n",
       AccountLoss::kLoginRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedImapServer server(ScriptedImapServer::Transport::kInMemory);
    server.On("LOGIN", {{"$TAG OK\r\n"}, {c.second_login}});
    server.On("LIST", {{"", ScriptedReply::kDrop}});
    // The opening uses up the one permitted connection, so each attempt to reopen is refused.
    if (c.refuse_connections) server.RefuseConnectionsAfter(1);
    auto connection = Open(server, Options());
    ASSERT_NE(connection, nullptr);
    core::Result<std::vector<ListedMailbox>> names = ListMailboxes(*connection);
    EXPECT_THAT(
        names.error().message(),
        ::testing::StartsWith("retry before function: imap reconnect: "));
    EXPECT_EQ(names.error().kind(), core::ErrorKind::kAccountLost);
    EXPECT_EQ(connection->LostAccount, c.loss);

    // Taken before the next command, so that any further attempt to connect would show as a
    // difference.
    const int accepted = server.connections_accepted();
    // The retries are at their default, yet the command fails before it connects or sends. The
    // recorded loss decides this, and it stays the same afterwards.
    const core::Error later = SearchUids(*connection, "ALL").error();
    EXPECT_EQ(later.message(),
              "not sent: the account was lost earlier in this run");
    EXPECT_EQ(later.kind(), core::ErrorKind::kAccountLost);
    EXPECT_EQ(connection->LostAccount, c.loss);
    EXPECT_EQ(server.connections_accepted(), accepted);
    // No UID SEARCH appears in either case. A refused login adds exactly one LOGIN, since that
    // answer is final, whereas the unreachable server sees nothing more.
    EXPECT_THAT(server.ReceivedTexts(),
                ElementsAreArray(
                    c.refuse_connections
                        ? std::vector<std::string>{"LOGIN \"tessa\" \"secret\"",
                                                   "LIST \"\" \"*\""}
                        : std::vector<std::string>{
                              "LOGIN \"tessa\" \"secret\"", "LIST \"\" \"*\"",
                              "LOGIN \"tessa\" \"secret\""}));
  }
}

// A refusal that retrying cannot change ends the command after one
// attempt; one with another code, or none, keeps its retries.
TEST_F(ConnectionTest, RefusalCodesDecideOnRetries) {
  // Three codes end the command at once, but the kinds differ: NOPERM stays an ordinary error,
  // while OVERQUOTA also gives up the account. The BAD line shows that a code counts only after
  // NO: the same NONEXISTENT is retried there.
  const struct {
    std::string text;  // after the tag
    int attempts;
    core::ErrorKind kind;
  } cases[] = {
      {"NO [NONEXISTENT] Unknown", 1, core::ErrorKind::kNonexistent},
      {"NO [NOPERM] Denied", 1, core::ErrorKind::kOrdinary},
      {"NO [OVERQUOTA] Over the limit", 1, core::ErrorKind::kAccountLost},
      {"NO [SERVERBUG] Oops", 3, core::ErrorKind::kOrdinary},
      {"NO Busy", 3, core::ErrorKind::kOrdinary},
      {"BAD [NONEXISTENT] Odd", 3, core::ErrorKind::kOrdinary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ScriptedImapServer server(ScriptedImapServer::Transport::kInMemory);
    server.On("EXAMINE", {{"$TAG " + c.text + "\r\n"}});
    ConnectionOptions options = Options();
    // A retryable refusal therefore makes 1 + 2 = 3 attempts, each on its own connection, so
    // accepted connections count the attempts.
    options.command_retries = 2;
    auto connection = Open(server, options);
    ASSERT_NE(connection, nullptr);
    const core::Error error = ExamineMailbox(*connection, "Notes").error();
    // From the fourth byte after the tag, as ever.
    EXPECT_EQ(error.message(),
              "imap command failed: " + c.text.substr(3) + "\r\n");
    EXPECT_EQ(error.kind(), c.kind);
    // Of these refusals, OVERQUOTA alone marks the account as lost; after the others the
    // connection can still be reopened by a later command.
    EXPECT_EQ(connection->LostAccount, c.kind == core::ErrorKind::kAccountLost
                                           ? AccountLoss::kOverQuota
                                           : AccountLoss::kNone);
    EXPECT_EQ(server.connections_accepted(), c.attempts);
    // The connection of the last attempt is closed as after any failure.
    EXPECT_FALSE(connection->IsOpen);
  }
}

TEST_F(ConnectionTest, UnsendableCredentialsNeverReachTheServer) {
  ScriptedImapServer server;
  // CR or LF would end the command line in the middle of the quoted string, so the rest, such as X
  // LOGOUT, would arrive as a command of its own. The length 7 is needed in the last case: without
  // it the string would stop at the NUL and hold just "sec".
  const struct {
    const char* user;
    std::string password;
    const char* error;
  } cases[] = {
      {"tessa\r\nX LOGOUT", "secret",
       "imap login: the user name holds CR, LF or NUL and cannot be sent"},
      {"tessa", "sec\nret",
       "imap login: the password holds CR, LF or NUL and cannot be sent"},
      {"tessa", std::string("sec\0ret", 7),
       "imap login: the password holds CR, LF or NUL and cannot be sent"},
  };
  for (const auto& c : cases) {
    core::Result<std::unique_ptr<ImapConnection>> opened = OpenConnection(
        c.user, c.password, "127.0.0.1", server.port(), Options());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message(), c.error);
  }
  // The check comes before connecting, so not even an empty connection is made.
  EXPECT_EQ(server.connections_accepted(), 0);
}

TEST_F(ConnectionTest, UnreadableTrustFileFailsTheOpening) {
  ScriptedImapServer server;
  ConnectionOptions options = Options();
  options.command_retries = 0;
  options.trust_file = "/nonexistent/ca.pem";
  core::Result<std::unique_ptr<ImapConnection>> opened =
      OpenConnection("tessa", "secret", "127.0.0.1", server.port(), options);
  ASSERT_FALSE(opened.ok());
  // Only the start is compared, as the reason after the colon depends on the system. The path in
  // the message tells the user which file to look at.
  EXPECT_THAT(
      opened.error().message(),
      ::testing::StartsWith("trusted certificates \"/nonexistent/ca.pem\": "));
  EXPECT_EQ(server.handshakes_completed(), 0);
}

TEST_F(ConnectionTest, RefusedConnectionIsAnOpeningError) {
  int port;
  {
    // The server lives just for this block: it provides a port number that was free to use, and
    // once it is destroyed nobody listens there. The default stream opener is kept, so the refusal
    // comes from a real socket.
    ScriptedImapServer gone;
    port = gone.port();
  }
  ConnectionOptions options = Options();
  options.command_retries = 0;
  core::Result<std::unique_ptr<ImapConnection>> opened =
      OpenConnection("tessa", "secret", "127.0.0.1", port, options);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(
      opened.error().message(),
      "connect 127.0.0.1:" + std::to_string(port) + ": connection refused");
}

TEST_F(ConnectionTest, ConversationLogShowsEveryStepButThePassword) {
  ScriptedImapServer server(ScriptedImapServer::Transport::kInMemory);
  // The refusal carries no code, so it is retried. The log thus contains a failure, a reopening
  // and a second connection with the next number.
  server.On("LIST", {{"* LIST () \"/\" INBOX\r\n$TAG NO later\r\n"},
                     {"* LIST () \"/\" INBOX\r\n$TAG OK done\r\n"}});
  ConnectionOptions options = Options();
  options.conversation_log_enabled = true;
  ::testing::internal::CaptureStdout();
  options.open_stream = server.Opener();
  core::Result<std::unique_ptr<ImapConnection>> opened =
      OpenConnection("tessa", "hunter2", "127.0.0.1", server.port(), options);
  ASSERT_OK(opened);
  ImapConnection& connection = **opened;
  const int number = connection.ConnectionNumber;
  ASSERT_OK(ExamineMailbox(connection, "INBOX"));
  ASSERT_OK(ListMailboxes(connection));
  ASSERT_OK(CloseConnection(connection));
  // Every line goes to the sink, none to standard output.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // Copied after the close, so the final closing line is included.
  const std::string log = shown_;

  // Builds the coloured prefix of a log line. The mailbox part appears once one is examined: IMAP7
  // becomes IMAP7:INBOX.
  const auto label = [](int n, const std::string& mailbox) {
    return "\x1b[1;36mIMAP" + std::to_string(n) +
           (mailbox.empty() ? "" : ":" + mailbox) + "\x1b[0m: ";
  };
  EXPECT_THAT(log, Not(HasSubstr("hunter2")));
  // These matchers check that each piece is present, not the order. Received lines are shown with
  // a plain newline, while the error text keeps the server's CR LF before the colour is reset. The
  // second connection starts without a mailbox in its label and gains it after the repeated
  // EXAMINE.
  EXPECT_THAT(
      log, AllOf(HasSubstr(label(number, "") +
                           "\x1b[1;32mestablishing connection\x1b[0m\n"),
                 HasSubstr(" LOGIN \"tessa\" \"****\"\n"),
                 HasSubstr(label(number, "") + "<- * OK ready\n"),
                 HasSubstr(label(number, "INBOX") + "\x1b[1m->\x1b[0m "),
                 HasSubstr(label(number, "INBOX") +
                           "\x1b[31mimap command failed: later\r\n\x1b[0m\n"),
                 HasSubstr(label(number, "INBOX") +
                           "\x1b[1;33mclosing connection\x1b[0m\n"),
                 HasSubstr(label(number, "INBOX") +
                           "\x1b[1;33mreopening connection\x1b[0m\n"),
                 HasSubstr(label(number + 1, "") +
                           "\x1b[1;32mestablishing connection\x1b[0m\n"),
                 HasSubstr(label(number + 1, "INBOX") +
                           "<- * LIST () \"/\" INBOX\n"),
                 HasSubstr(label(number + 1, "INBOX") +
                           "\x1b[1;33mclosing connection\x1b[0m\n")));
}

TEST_F(ConnectionTest, ConversationLogCanLeaveRepliesOut) {
  ScriptedImapServer server(ScriptedImapServer::Transport::kInMemory);
  ConnectionOptions options = Options();
  options.conversation_log_enabled = true;
  options.conversation_log_omit_replies = true;
  auto connection = Open(server, options);
  const std::string log = shown_;
  ASSERT_NE(connection, nullptr);
  // The sent command must still be there; otherwise an empty log would satisfy the next check.
  EXPECT_THAT(log, HasSubstr("LOGIN"));
  EXPECT_THAT(log, Not(HasSubstr("<- ")));
}

TEST_F(ConnectionTest, ProgramDefaultsWriteNothing) {
  ScriptedImapServer server(ScriptedImapServer::Transport::kInMemory);
  ConnectionOptions options = Options();
  ::testing::internal::CaptureStdout();
  auto connection = Open(server, options);
  ASSERT_NE(connection, nullptr);
  // No reply is scripted for LIST; the server completes such commands successfully by itself.
  ASSERT_OK(ListMailboxes(*connection));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(shown_, "");
}

TEST_F(ConnectionTest, WritingToAClosedPeerFailsWithoutKillingTheProcess) {
  ScriptedImapServer server;
  server.On("DROP", {{"$TAG OK bye\r\n", ScriptedReply::kDrop}});
  // The stream is used directly, because a connection would close itself at the first failure and
  // leave no second write to test.
  core::Result<std::unique_ptr<TlsStream>> stream = TlsStream::Connect(
      "127.0.0.1", server.port(), {kDefaultConnectTimeout, kDefaultReadTimeout},
      testing::GetTestCertificates().ca_file);
  ASSERT_OK(stream);
  ASSERT_OK((*stream)->Write("A DROP\r\n"));
  // Gives the server up to half a second to read the command, so that the drop is under way before
  // the writes begin.
  for (int i = 0; i < 10 && server.Received().empty(); ++i) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  // The peer is gone: the first write draws a reset, a later one EPIPE,
  // which must come back as an error rather than a SIGPIPE.
  core::Error error;
  // A default Error counts as ok, which starts the loop. Early writes may still succeed, as they
  // just fill the local socket buffer, so up to twenty are tried 20 ms apart.
  for (int i = 0; i < 20 && error.ok(); ++i) {
    std::this_thread::sleep_for(milliseconds(20));
    error = (*stream)->Write("B NOOP\r\n");
  }
  // Which of the two arrives first depends on timing, so both are accepted.
  EXPECT_THAT(error.message(),
              AnyOf("write: broken pipe", "write: connection reset by peer"));
  EXPECT_TRUE((*stream)->Close().ok());  // no notification after a failure
}

}  // namespace
}  // namespace tessaline::imap
