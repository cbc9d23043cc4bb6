// Checks the test Dovecot itself with a plain TLS client, so that a
// failure in the program's own tests can be told apart from a broken
// fixture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/dovecot_server.h"
#include "support/test_ca.h"
#include "support/tls_test_client.h"

namespace tessaline::testing {
namespace {

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string Message(const std::string& subject) {
  return "From: Shop <shop@example.com>\r\n"
         "To: tessa@example.com\r\n"
         "Subject: " +
         subject +
         "\r\n"
         "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
         "\r\n"
         "Thank you for your order.\r\n";
}

class DovecotFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::unique_ptr<DovecotServer>> started = DovecotServer::Start();
    ASSERT_TRUE(started.ok()) << started.error().message();
    server_ = std::move(*started);
  }

  std::unique_ptr<TlsTestClient> Connect() {
    Result<std::unique_ptr<TlsTestClient>> client = TlsTestClient::Connect(
        DovecotServer::kHost, server_->port(), server_->ca_file(), "localhost");
    EXPECT_TRUE(client.ok()) << client.error().message();
    return client.ok() ? std::move(*client) : nullptr;
  }

  // The reply to a command, or the error text, with the log on failure.
  std::string Run(TlsTestClient& client, const std::string& tag,
                  const std::string& command) {
    Result<std::string> reply = client.Command(tag, command);
    EXPECT_TRUE(reply.ok()) << reply.error().message() << "\n"
                            << server_->Log();
    return reply.ok() ? *reply : reply.error().message();
  }

  std::unique_ptr<DovecotServer> server_;
};

TEST_F(DovecotFixtureTest, ServesLoadedMailboxesReadOnly) {
  ASSERT_TRUE(server_->AddMessage("INBOX", Message("inbox")).ok());
  ASSERT_TRUE(server_->AddMessage("Archive/2024", Message("first")).ok());
  ASSERT_TRUE(server_->AddMessage("Archive/2024", Message("second")).ok());
  ASSERT_TRUE(server_->CreateMailbox("Empty").ok());

  std::unique_ptr<TlsTestClient> client = Connect();
  ASSERT_NE(client, nullptr);
  Result<std::string> greeting = client->ReadLine();
  ASSERT_TRUE(greeting.ok()) << greeting.error().message();
  EXPECT_THAT(*greeting, StartsWith("* OK "));

  EXPECT_THAT(
      Run(*client, "a", "LOGIN " + server_->user() + " " + server_->password()),
      StartsWith("a OK"));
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
  EXPECT_THAT(Run(*client, "e", "EXAMINE INBOX"), HasSubstr("* 1 EXISTS\r\n"));
}

TEST_F(DovecotFixtureTest, RefusesAWrongPassword) {
  std::unique_ptr<TlsTestClient> client = Connect();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->ReadLine().ok());
  EXPECT_THAT(Run(*client, "a", "LOGIN " + server_->user() + " wrong"),
              HasSubstr("a NO"));
}

TEST_F(DovecotFixtureTest, CertificateIsForLocalhostFromTheTestCa) {
  EXPECT_NE(Connect(), nullptr);
  const TestCertificates& certificates = GetTestCertificates();
  Result<std::unique_ptr<TlsTestClient>> other_ca = TlsTestClient::Connect(
      DovecotServer::kHost, server_->port(),
      certificates.untrusted_server.cert_file, "localhost");
  EXPECT_FALSE(other_ca.ok());
  Result<std::unique_ptr<TlsTestClient>> other_name =
      TlsTestClient::Connect(DovecotServer::kHost, server_->port(),
                             server_->ca_file(), "wrong.invalid");
  EXPECT_FALSE(other_name.ok());
}

TEST_F(DovecotFixtureTest, StopLeavesNothingListening) {
  const int port = server_->port();
  EXPECT_TRUE(server_->Stop().ok()) << server_->Log();
  EXPECT_FALSE(TlsTestClient::Connect(DovecotServer::kHost, port,
                                      server_->ca_file(), "localhost")
                   .ok());
  EXPECT_TRUE(server_->Stop().ok());
}

TEST_F(DovecotFixtureTest, RefusesMailboxNamesThatLeaveTheMaildir) {
  for (const char* name : {"", "/", "a//b", "../outside", "a/..", ".", "cur",
                           "Archive/new", "tmp/x"}) {
    EXPECT_FALSE(server_->CreateMailbox(name).ok()) << name;
  }
}

}  // namespace
}  // namespace tessaline::testing
