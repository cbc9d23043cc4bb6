// Checks the test Dovecot itself with a plain TLS client, so that a
// failure in the program's own tests can be told apart from a broken
// fixture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/dovecot_server.h"
#include "support/dovecot_test.h"
#include "support/mail_builder.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/tls_test_client.h"

namespace tessaline::testing {
namespace {

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The tests speak raw tagged commands to server_, which the base class provides together with
// Connect(). Tags are chosen by hand, and the matchers look for the same tag in the reply.
class DovecotFixtureTest : public DovecotServerTest {
 protected:
  // The reply to a command, or the error text, with the log on failure.
  std::string Run(TlsTestClient& client, const std::string& tag,
                  const std::string& command) {
    core::Result<std::string> reply = client.Command(tag, command);
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. The error
    // text is returned instead of a reply, so the caller's matcher fails as well and shows it.
    EXPECT_TRUE(reply.ok()) << reply.error().message() << "\n"
                            << server_->Log();
    return reply.ok() ? *reply : reply.error().message();
  }
};

TEST_F(DovecotFixtureTest, ServesLoadedMailboxesReadOnly) {
  // One message in INBOX against two in Archive/2024 lets the EXISTS counts further down tell the
  // two mailboxes apart.
  ASSERT_OK(server_->AddMessage("INBOX", PlainMessage("inbox")));
  ASSERT_OK(server_->AddMessage("Archive/2024", PlainMessage("first")));
  ASSERT_OK(server_->AddMessage("Archive/2024", PlainMessage("second")));
  ASSERT_OK(server_->CreateMailbox("Empty"));

  std::unique_ptr<TlsTestClient> client = Connect();
  ASSERT_NE(client, nullptr);
  // The server sends its greeting unasked. It is read here so that it does not stand in the stream
  // ahead of the reply to LOGIN.
  core::Result<std::string> greeting = client->ReadLine();
  ASSERT_OK(greeting);
  EXPECT_THAT(*greeting, StartsWith("* OK "));

  EXPECT_THAT(
      Run(*client, "a", "LOGIN " + server_->user() + " " + server_->password()),
      StartsWith("a OK"));
  // Archive was never created by itself and is listed as the parent of Archive/2024. The CR LF in
  // each pattern keeps "Archive" from matching the line of "Archive/2024".
  EXPECT_THAT(
      Run(*client, "b", "LIST \"\" \"*\""),
      AllOf(HasSubstr("\"/\" INBOX\r\n"), HasSubstr("\"/\" Archive\r\n"),
            HasSubstr("\"/\" Archive/2024\r\n"), HasSubstr("\"/\" Empty\r\n"),
            HasSubstr("b OK")));
  EXPECT_THAT(
      Run(*client, "c", "EXAMINE Archive/2024"),
      AllOf(HasSubstr("* 2 EXISTS\r\n"), HasSubstr("c OK [READ-ONLY]")));
  // UIDs follow the order of delivery.
  EXPECT_THAT(
      Run(*client, "d", "UID FETCH 1:* (BODY.PEEK[HEADER.FIELDS (SUBJECT)])"),
      ContainsRegex("UID 1 .*Subject: first.*UID 2 .*Subject: second"));
  // A second EXAMINE on the same connection replaces the open mailbox, so no CLOSE is needed in
  // between.
  EXPECT_THAT(Run(*client, "e", "EXAMINE INBOX"), HasSubstr("* 1 EXISTS\r\n"));
}

TEST_F(DovecotFixtureTest, RefusesAWrongPassword) {
  std::unique_ptr<TlsTestClient> client = Connect();
  ASSERT_NE(client, nullptr);
  ASSERT_OK(client->ReadLine());
  // A tagged NO means that the server understood the command and refused it; BAD would point to a
  // malformed command instead.
  EXPECT_THAT(Run(*client, "a", "LOGIN " + server_->user() + " wrong"),
              HasSubstr("a NO"));
}

TEST_F(DovecotFixtureTest, CertificateIsForLocalhostFromTheTestCa) {
  // The good connection comes first, so that the two refusals below can be put down to the one
  // argument that differs in each.
  EXPECT_NE(Connect(), nullptr);
  const TestCertificates& certificates = GetTestCertificates();
  // Address and name are right here; what changes is the CA file, which holds a certificate that
  // did not sign the server's.
  core::Result<std::unique_ptr<TlsTestClient>> other_ca =
      TlsTestClient::Connect(DovecotServer::kHost, server_->port(),
                             certificates.untrusted_server.cert_file,
                             "localhost");
  EXPECT_FALSE(other_ca.ok());
  // The CA is right and the address dialled is the same; the name expected in the certificate is
  // the wrong one.
  core::Result<std::unique_ptr<TlsTestClient>> other_name =
      TlsTestClient::Connect(DovecotServer::kHost, server_->port(),
                             server_->ca_file(), "wrong.invalid");
  EXPECT_FALSE(other_name.ok());
}

TEST_F(DovecotFixtureTest, StopLeavesNothingListening) {
  // The port is noted before the stop, so that the later attempt goes to the place where the
  // server used to listen.
  const int port = server_->port();
  EXPECT_TRUE(server_->Stop().ok()) << server_->Log();
  EXPECT_FALSE(TlsTestClient::Connect(DovecotServer::kHost, port,
                                      server_->ca_file(), "localhost")
                   .ok());
  // Stopping a server that is already stopped must also report success.
  EXPECT_OK(server_->Stop());
}

TEST_F(DovecotFixtureTest, RefusesMailboxNamesThatLeaveTheMaildir) {
  // The list covers empty names and empty parts, "." and ".." as parts, and cur, new and tmp,
  // which Maildir reserves for its own subdirectories at any level.
  for (const char* name : {"", "/", "a//b", "../outside", "a/..", ".", "cur",
                           "Archive/new", "tmp/x"}) {
    EXPECT_FALSE(server_->CreateMailbox(name).ok()) << name;
  }
}

// The demo's server is the same template started by a shell script; this
// keeps the script from drifting away from the fixture.
class ImapTestServerScriptTest : public ::testing::Test {
 protected:
  // Mode 0711 lets other users pass through the directory to a path they know, without letting
  // them list it.
  void SetUp() override {
    // Under root the mail is served as another user, who must reach it.
    ASSERT_EQ(chmod(directory_.path().c_str(), 0711), 0);
  }
  // This runs after a failed ASSERT too, so a server started by the test does not outlive it.
  // After a passing test it is a second stop, whose status is ignored.
  void TearDown() override { Script("stop " + Quoted(server_dir_)); }

  static std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
      // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
      // quote and opens it again: it's becomes 'it'\''s'.
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
  }
  // Runs the script, bounded in time, and returns its exit status.
  int Script(const std::string& arguments) {
    // TESSALINE_SOURCE_DIR must be a string literal, since it is joined to its neighbours at
    // compile time. Output is appended, so one file keeps the text of successive calls.
    const std::string command = "timeout 60 " TESSALINE_SOURCE_DIR
                                "/scripts/imap-test-server " +
                                arguments + " >>" + Quoted(output_) + " 2>&1";
    // The result of system() is a wait status, not an exit code, and has to be unpacked. A shell
    // ended by a signal gives -1, which no check for 0 accepts.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Read(const std::string& name) {
    // Trailing newlines are cut because the values go into a LOGIN command, which a line break
    // would split in two.
    std::string text = ReadFileOrEmpty(server_dir_ + "/" + name);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  TempDir directory_;
  // Both paths are built from directory_, so it has to stay declared before them: members are
  // initialised in the order of declaration.
  const std::string server_dir_ = directory_.Join("server");
  const std::string output_ = directory_.Join("script-output");
};

TEST_F(ImapTestServerScriptTest, StartsLoadsMailAndStops) {
  ASSERT_EQ(Script("start " + Quoted(server_dir_)), 0)
      << ReadFileOrEmpty(output_);
  const std::string message =
      directory_.WriteFile("receipt.eml", PlainMessage("from the script"));
  // The same file is passed twice, which gives the mailbox the two messages counted by EXAMINE
  // below.
  ASSERT_EQ(Script("add " + Quoted(server_dir_) + " Archive/2024 " +
                   Quoted(message) + " " + Quoted(message)),
            0)
      << ReadFileOrEmpty(output_);

  const int port = std::atoi(Read("port").c_str());
  {
    // The block ends the client's life before the script is told to stop the server.
    core::Result<std::unique_ptr<TlsTestClient>> client =
        TlsTestClient::Connect(DovecotServer::kHost, port,
                               server_dir_ + "/ca.pem", "localhost");
    ASSERT_OK(client);
    ASSERT_OK((*client)->ReadLine());
    core::Result<std::string> login = (*client)->Command(
        "a", "LOGIN " + Read("user") + " " + Read("password"));
    ASSERT_OK(login);
    EXPECT_THAT(*login, StartsWith("a OK"));
    core::Result<std::string> examine =
        (*client)->Command("b", "EXAMINE Archive/2024");
    ASSERT_OK(examine);
    EXPECT_THAT(*examine, HasSubstr("* 2 EXISTS\r\n"));
  }

  EXPECT_EQ(Script("stop " + Quoted(server_dir_)), 0);
  EXPECT_FALSE(TlsTestClient::Connect(DovecotServer::kHost, port,
                                      server_dir_ + "/ca.pem", "localhost")
                   .ok());
}

}  // namespace
}  // namespace tessaline::testing
