// The built program signing in where passwords are gone: with an OAuth 2.0
// token from -password-command against a real Dovecot whose token
// endpoint the test runs (XOAUTH2 and OAUTHBEARER, a refused token, a
// token that expires while the run goes on), against the shapes Gmail and
// Microsoft document, and with a password command for LOGIN. Not one run
// shows a secret on standard output or standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "application/core/format.h"
#include "support/dovecot_server.h"
#include "support/mail_builder.h"
#include "support/oauth_replies.h"
#include "support/result_matchers.h"
#include "support/scripted_imap_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/token_endpoint.h"
#include "tessaline/fault_matrix.h"
#include "tessaline/filing_program.h"
#include "token/store_file.h"

namespace tessaline {
namespace {

using ::testing::AllOf;
using testing::DovecotOptions;
using testing::DovecotServer;
using ::testing::ElementsAre;
using testing::FilesIn;
using testing::FilingProgram;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::ProgramResult;
using testing::ProgressMessages;
using testing::ScriptedImapServer;
using ::testing::SizeIs;
using testing::StandardMessages;
using testing::TempDir;
using testing::TokenEndpoint;

using Clock = std::chrono::steady_clock;

// Secrets that would stand out anywhere they leaked.
constexpr char kToken[] = "tok-9c41e-good";
constexpr char kUnknownToken[] = "tok-9c41e-unknown";

// No secret, in any of its forms, on either stream of a run.
void ExpectNoSecret(const ProgramResult& result,
                    const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    EXPECT_THAT(result.standard_output, Not(HasSubstr(secret)));
    EXPECT_THAT(result.standard_error, Not(HasSubstr(secret)));
  }
}

// A netrc entry with the login alone: the secret comes from the command.
std::string LoginOnlyNetrc(const TempDir& directory, const std::string& user) {
  return directory.WriteFile("netrc", "machine localhost login " + user + "\n");
}

// A command that prints the line of a file: the secret stays out of the
// command line and the environment.
std::string PrintFileCommand(const TempDir& directory, const std::string& name,
                             const std::string& secret) {
  return "read -r line < '" + directory.WriteFile(name, secret + "\n") +
         "' && printf '%s\\n' \"$line\"";
}

class DovecotOauthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DovecotOptions options;
    options.oauth2_introspection_url = endpoint_.IntrospectionUrl();
    core::Result<std::unique_ptr<DovecotServer>> started =
        DovecotServer::Start(options);
    ASSERT_OK(started);
    server_ = std::move(*started);
  }

  // One receipt per message in INBOX: "r<n>.storereceipt" holding "r<n>".
  void AddReceipts(size_t count) {
    for (size_t i = 1; i <= count; ++i) {
      const std::string name = core::Format("r%d", i);
      ASSERT_OK(server_->AddMessage(
          "INBOX", testing::MultipartMessage(
                       "Receipt " + name,
                       {{"filename=\"" + name + ".storereceipt\"", name}})));
    }
  }

  // The program with the netrc of the login alone and `arguments` after.
  ProgramResult Run(
      const std::vector<std::string>& arguments,
      std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
    const FilingProgram program(server_->port(), "", "", server_->ca_file());
    std::vector<std::string> all = {"-netrc",
                                    LoginOnlyNetrc(directory_, server_->user()),
                                    "-destination", destination_.path()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return program.Run(all, timeout);
  }

  // Runs the program with -auth xoauth2 and a password command that
  // prints `tokens[n - 1]` on its n-th run and fails once they are used up
  // (directory_/count says how often it ran), and ends Dovecot's session
  // once twenty files are in: well into the run, far from its end.
  ProgramResult RunKickedMidRun(const std::vector<std::string>& tokens) {
    const std::string count = directory_.Join("count");
    std::string script =
        "n=0\n"
        "if [ -f '" +
        count + "' ]; then read -r n < '" + count +
        "'; fi\n"
        "n=$((n + 1))\n"
        "echo \"$n\" > '" +
        count +
        "'\n"
        "case \"$n\" in\n";
    for (size_t i = 0; i < tokens.size(); ++i) {
      script += "  " + std::to_string(i + 1) + ") echo " + tokens[i] + " ;;\n";
    }
    script += "  *) exit 1 ;;\nesac\n";
    const std::string helper = directory_.WriteFile("helper.sh", script);
    return RunKickedMidRunWith("/bin/sh '" + helper + "'");
  }

  // Runs the program with -auth xoauth2 and `command`, and ends Dovecot's
  // session once twenty files are in.
  ProgramResult RunKickedMidRunWith(const std::string& command) {
    std::atomic<bool> finished = false;
    ProgramResult result;
    std::thread run([&] {
      result = Run({"-auth", "xoauth2", "-password-command", command},
                   std::chrono::seconds(180));
      finished = true;
    });
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (FilesIn(destination_.path()).size() < 20 && !finished &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(finished) << "the run ended before the session did";
    EXPECT_OK(server_->KickUser());
    run.join();
    return result;
  }

  static constexpr size_t kManyMessages = 300;

  TokenEndpoint endpoint_;
  std::unique_ptr<DovecotServer> server_;
  TempDir directory_;
  TempDir destination_;
};

TEST_F(DovecotOauthTest, FilesWithATokenFromTheCommandByEitherMechanism) {
  AddReceipts(3);
  endpoint_.Issue(kToken, server_->user());
  for (const char* mechanism : {"xoauth2", "oauthbearer"}) {
    SCOPED_TRACE(mechanism);
    const int presented = endpoint_.Presented(kToken);
    const ProgramResult result =
        Run({"-auth", mechanism, "-password-command",
             PrintFileCommand(directory_, "token", kToken),
             "-skip-existing=false"});
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_error, "");
    EXPECT_THAT(ProgressMessages(result.standard_output),
                ::testing::Contains("Finished"));
    const std::map<std::string, std::string> filed = {
        {"r1.storereceipt", "r1"},
        {"r2.storereceipt", "r2"},
        {"r3.storereceipt", "r3"}};
    EXPECT_EQ(FilesIn(destination_.path()), filed);
    // One sign-in, one look at the token.
    EXPECT_EQ(endpoint_.Presented(kToken), presented + 1);
    ExpectNoSecret(result, {kToken});
  }
}

// A refused token is fatal after one AUTHENTICATE: the endpoint sees it
// once, and the fatal line quotes the status of Dovecot's JSON error.
TEST_F(DovecotOauthTest, RefusedTokenIsFatalAfterOneSignIn) {
  AddReceipts(1);
  const struct {
    const char* mechanism;
    const char* fatal;
  } cases[] = {
      {"xoauth2",
       "XOAUTH2 token refused with status \"401\": imap command failed: "
       "[AUTHENTICATIONFAILED] Authentication failed.\r"},
      {"oauthbearer",
       "OAUTHBEARER token refused with status \"invalid_token\": imap command "
       "failed: [AUTHENTICATIONFAILED] Authentication failed.\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mechanism);
    const int presented = endpoint_.Presented(kUnknownToken);
    const ProgramResult result =
        Run({"-auth", c.mechanism, "-password-command",
             PrintFileCommand(directory_, "token", kUnknownToken)});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_THAT(StandardMessages(result.standard_error), ElementsAre(c.fatal));
    EXPECT_EQ(endpoint_.Presented(kUnknownToken), presented + 1);
    EXPECT_THAT(FilesIn(destination_.path()), IsEmpty());
    ExpectNoSecret(result, {kUnknownToken});
  }
}

// The first token is good for one sign-in only. Dovecot ends the session
// while the run goes on; the reconnection runs the command again, signs in
// with the fresh token, and the run files everything.
TEST_F(DovecotOauthTest, TokenThatExpiresMidRunIsFetchedAgain) {
  AddReceipts(kManyMessages);
  endpoint_.Issue("tok-9c41e-first", server_->user(), 1);
  endpoint_.Issue("tok-9c41e-second", server_->user());
  const ProgramResult result =
      RunKickedMidRun({"tok-9c41e-first", "tok-9c41e-second"});

  EXPECT_EQ(result.exit_status, 0) << result.standard_error << server_->Log();
  EXPECT_EQ(result.standard_error, "");
  EXPECT_THAT(FilesIn(destination_.path()), SizeIs(kManyMessages));
  EXPECT_EQ(testing::ReadFileOrEmpty(directory_.Join("count")), "2\n");
  EXPECT_THAT(endpoint_.PresentedTokens(),
              ElementsAre("tok-9c41e-first", "tok-9c41e-second"));
  ExpectNoSecret(result, {"tok-9c41e-first", "tok-9c41e-second"});
}

// tessaline-token as the password command: a store whose token has
// expired, refreshed before the sign-in; the receipts are filed.
class TokenHelperTest : public DovecotOauthTest {
 protected:
  void SetUp() override {
    DovecotOauthTest::SetUp();
    if (HasFatalFailure()) return;
    endpoint_.SetUser(server_->user());
    endpoint_.AddRefreshToken("rt-0");
    token::TokenStore store;
    store.provider = "microsoft";
    store.client_id = "client-1";
    store.tenant = "common";
    store.scope =
        "https://outlook.office.com/IMAP.AccessAsUser.All offline_access";
    store.device_endpoint = endpoint_.ProviderUrl("/devicecode");
    store.token_endpoint = endpoint_.ProviderUrl("/token");
    store.access_token = core::Secret(std::string("at-0"));
    store.expires_at = 0;
    store.refresh_token = core::Secret(std::string("rt-0"));
    ASSERT_OK(token::WriteStore(StorePath(), store));
  }

  std::string StorePath() const { return directory_.Join("token"); }
  std::string Command() const {
    return core::Format("%s -store '%s'", TESSALINE_TOKEN_BINARY, StorePath());
  }
};

TEST_F(TokenHelperTest, FilesWithTheTokenTheHelperRefreshed) {
  AddReceipts(3);
  const ProgramResult result =
      Run({"-auth", "xoauth2", "-password-command", Command()});
  EXPECT_EQ(result.exit_status, 0) << result.standard_error;
  EXPECT_EQ(result.standard_error, "");
  EXPECT_THAT(FilesIn(destination_.path()), SizeIs(3));
  EXPECT_THAT(endpoint_.PresentedTokens(), ElementsAre("at-1"));
  core::Result<token::TokenStore> store = token::ReadStore(StorePath());
  ASSERT_OK(store);
  EXPECT_EQ(store->refresh_token.view(), "rt-1");
  ExpectNoSecret(result, {"at-1", "rt-0", "rt-1"});
}

// Each token is good for one sign-in and for a minute: the reconnection
// after Dovecot ends the session runs the helper again, which refreshes
// (with the rotated refresh token of the first refresh) and signs in.
TEST_F(TokenHelperTest, TokenThatExpiresMidRunIsRefreshedAtTheReconnection) {
  AddReceipts(kManyMessages);
  endpoint_.SetBehaviour({.expires_in = 60, .access_token_uses = 1});
  const ProgramResult result = RunKickedMidRunWith(Command());
  EXPECT_EQ(result.exit_status, 0) << result.standard_error << server_->Log();
  EXPECT_EQ(result.standard_error, "");
  EXPECT_THAT(FilesIn(destination_.path()), SizeIs(kManyMessages));
  EXPECT_THAT(endpoint_.PresentedTokens(), ElementsAre("at-1", "at-2"));
  core::Result<token::TokenStore> store = token::ReadStore(StorePath());
  ASSERT_OK(store);
  EXPECT_EQ(store->refresh_token.view(), "rt-2");
  ExpectNoSecret(result, {"at-1", "at-2", "rt-1", "rt-2"});
}

// A command that fails at a reconnection ends the run there with its
// fatal line, rather than being run again for every message left.
TEST_F(DovecotOauthTest, CommandThatFailsAtAReconnectionEndsTheRun) {
  AddReceipts(kManyMessages);
  endpoint_.Issue("tok-9c41e-first", server_->user());
  const ProgramResult result = RunKickedMidRun({"tok-9c41e-first"});

  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(
      StandardMessages(result.standard_error),
      ElementsAre("password command \"/bin/sh '" +
                  directory_.Join("helper.sh") + "'\" exited with status 1"));
  EXPECT_EQ(testing::ReadFileOrEmpty(directory_.Join("count")), "2\n");
  EXPECT_LT(FilesIn(destination_.path()).size(), kManyMessages);
  ExpectNoSecret(result, {"tok-9c41e-first"});
}

// LOGIN with the password from a command: the netrc holds the login alone.
TEST_F(DovecotOauthTest, LoginTakesThePasswordFromTheCommand) {
  AddReceipts(2);
  const ProgramResult result =
      Run({"-password-command",
           PrintFileCommand(directory_, "password", server_->password())});
  EXPECT_EQ(result.exit_status, 0) << result.standard_error;
  EXPECT_EQ(result.standard_error, "");
  EXPECT_THAT(FilesIn(destination_.path()), SizeIs(2));
  ExpectNoSecret(result, {server_->password()});
}

// The scripted services: Gmail and Microsoft sign the token in or refuse
// it the way their documentation shows.
TEST(HostedOauthTest, GmailAndMicrosoftAcceptAndRefuseAsDocumented) {
  namespace replies = testing::oauth_replies;
  const struct {
    const char* name;
    const char* greeting;
    const char* capability;
    std::vector<testing::ScriptedReply> authenticate;
    int status;
    std::vector<std::string> fatal;
  } cases[] = {
      {"Gmail signs in",
       replies::kGmailGreeting,
       replies::kGmailCapability,
       {{replies::kGmailSignedIn}},
       0,
       {}},
      {"Gmail refuses",
       replies::kGmailGreeting,
       replies::kGmailCapability,
       {{replies::kGmailRefusal}, {replies::kGmailRefused}},
       1,
       {"XOAUTH2 token refused with status \"401\": imap command failed: "
        "[AUTHENTICATIONFAILED] Invalid credentials (Failure)\r"}},
      {"Microsoft signs in",
       replies::kMicrosoftGreeting,
       replies::kMicrosoftCapability,
       {{replies::kMicrosoftSignedIn}},
       0,
       {}},
      {"Microsoft refuses",
       replies::kMicrosoftGreeting,
       replies::kMicrosoftCapability,
       {{replies::kMicrosoftRefused}},
       1,
       {"imap command failed: AUTHENTICATE failed.\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedImapServer server;
    server.OnConnect({{c.greeting}});
    server.On("CAPABILITY", {{c.capability}});
    server.On("AUTHENTICATE", c.authenticate);
    server.On("LIST", {{"* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n"
                        "$TAG OK LIST completed.\r\n"}});
    server.On("UID SEARCH", {{"* SEARCH\r\n$TAG OK SEARCH completed.\r\n"}});
    TempDir directory;
    TempDir destination;
    const FilingProgram program(server.port(), "", "",
                                testing::GetTestCertificates().ca_file);
    const ProgramResult result =
        program.Run({"-netrc", LoginOnlyNetrc(directory, "tessa@example.com"),
                     "-auth", "xoauth2", "-password-command",
                     PrintFileCommand(directory, "token", kToken),
                     "-destination", destination.path()});
    EXPECT_EQ(result.exit_status, c.status) << result.standard_error;
    EXPECT_EQ(StandardMessages(result.standard_error), c.fatal);
    int authenticates = 0;
    for (const std::string& text : server.ReceivedTexts()) {
      if (text.starts_with("AUTHENTICATE XOAUTH2 ")) ++authenticates;
    }
    EXPECT_EQ(authenticates, 1);
    ExpectNoSecret(result, {kToken});
  }
}

// A command that fails, hangs or prints nothing ends the run before it
// connects, with a fatal line that quotes the command and never its
// output. The hanging one is bounded by the command's time limit.
TEST(PasswordCommandRunTest, FailingCommandIsAFatalLine) {
  const struct {
    const char* mechanism;
    const char* command;
    const char* fatal;
  } cases[] = {
      {"login", "printf 'tok-9c41e-%s\\n' leak; exit 3",
       "password command \"printf 'tok-9c41e-%s\\\\n' leak; exit 3\" exited "
       "with status 3"},
      {"xoauth2", "printf 'tok-9c41e-%s\\n' leak; exit 3",
       "password command \"printf 'tok-9c41e-%s\\\\n' leak; exit 3\" exited "
       "with status 3"},
      {"login", "true",
       "password command \"true\" printed no password or token"},
      {"xoauth2", "true",
       "password command \"true\" printed no password or token"},
      {"login", "printf 'tok-9c41e-%s\\n' leak; exec sleep 300",
       "password command \"printf 'tok-9c41e-%s\\\\n' leak; exec sleep 300\" "
       "did not finish within 30 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mechanism) + ": " + c.command);
    ScriptedImapServer server;
    TempDir directory;
    const FilingProgram program(server.port(), "", "",
                                testing::GetTestCertificates().ca_file);
    const auto start = Clock::now();
    const ProgramResult result =
        program.Run({"-netrc", LoginOnlyNetrc(directory, "tessa"), "-auth",
                     c.mechanism, "-password-command", c.command},
                    std::chrono::seconds(90));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_THAT(StandardMessages(result.standard_error), ElementsAre(c.fatal));
    EXPECT_EQ(server.connections_accepted(), 0);
    ExpectNoSecret(result, {"tok-9c41e-leak"});
  }
}

}  // namespace
}  // namespace tessaline
