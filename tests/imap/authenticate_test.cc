// Signing in with an OAuth 2.0 token against a scripted TLS server on
// 127.0.0.1 that answers the way Dovecot, Gmail and Microsoft document:
// the initial response or the continuation exchange, refusals with and
// without their JSON error, and a secret fetched afresh for every opening.
#include "imap/authenticate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imap/connection.h"
#include "imap/execute_command.h"
#include "imap/imap.h"
#include "imap/mailboxes.h"
#include "imap/sasl.h"
#include "support/oauth_replies.h"
#include "support/result_matchers.h"
#include "support/scripted_imap_server.h"
#include "support/test_ca.h"
#include "tessaline/conversation_lines.h"

namespace tessaline::imap {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::ScriptedImapServer;
using testing::ScriptedReply;
using testing::oauth_replies::kDovecotGreeting;
using testing::oauth_replies::kDovecotRefusal;
using testing::oauth_replies::kGmailCapability;
using testing::oauth_replies::kGmailGreeting;
using testing::oauth_replies::kGmailRefusal;
using testing::oauth_replies::kGmailRefused;
using testing::oauth_replies::kGmailSignedIn;
using testing::oauth_replies::kMicrosoftCapability;
using testing::oauth_replies::kMicrosoftGreeting;
using testing::oauth_replies::kMicrosoftRefused;
using testing::oauth_replies::kMicrosoftSignedIn;

using std::chrono::milliseconds;

constexpr char kToken[] = "ya29.token-one";

// Shared set-up for the sign-in tests: connection options that record waits and log lines in the
// fixture, a source of secrets that counts its calls, and a way to open a connection to a scripted
// server. The options hold lambdas that capture the fixture, so they must not outlive the test.
class AuthenticateTest : public ::testing::Test {
 protected:
  ConnectionOptions Options(SignInMechanism mechanism) {
    ConnectionOptions options;
    options.connect_timeout = milliseconds(5000);
    options.read_timeout = milliseconds(5000);
    // Two retries after the first try, which is why a failure that is retried shows up as three
    // connections below.
    options.command_retries = 2;
    // Records the wait instead of sleeping, so retries cost the test no time and can be checked.
    options.retry_environment.sleep = [this](milliseconds wait) {
      waits_.push_back(wait.count());
    };
    options.event_sink = tessaline::ConversationLines(
        [this](std::string_view line) { log_ += line; });
    options.sign_in = mechanism;
    return options;
  }

  // The secrets handed out, one per call, the last repeating.
  static std::function<core::Result<core::Secret>()> Fetcher(
      std::vector<std::string> secrets, int& calls) {
    // The counter is captured by reference and must outlive the returned function. With {"first",
    // "second"} the calls give index 0, 1, 1 and so on. The list must not be empty, since size() -
    // 1 would then wrap around.
    return [secrets, &calls]() -> core::Result<core::Secret> {
      const size_t index =
          std::min(static_cast<size_t>(calls++), secrets.size() - 1);
      return core::Secret(std::string(secrets[index]));
    };
  }

  // Over the server's streams in memory.
  static core::Result<std::unique_ptr<ImapConnection>> Open(
      ScriptedImapServer& server, std::string_view secret,
      ConnectionOptions options) {
    // The options come by value, so the caller's own are left without this server's stream opener.
    // Host and port are still passed because the OAUTHBEARER message contains them.
    options.open_stream = server.Opener();
    return OpenConnection("tessa", secret, "127.0.0.1", server.port(), options);
  }

  // The waits asked for between retries, in milliseconds. Tests that loop over cases clear it
  // themselves.
  std::vector<int64_t> waits_;
  // The conversation lines, joined as they arrive.
  std::string log_;
};

// The command AUTHENTICATE with the mechanism's message for `token`, as
// the scripted server records it.
std::string AuthenticateWith(SignInMechanism mechanism, int port,
                             std::string_view token) {
  // Everything but kXoauth2 is built as OAUTHBEARER, so kLogin must not be passed. Only the
  // OAUTHBEARER message carries host and port.
  if (mechanism == SignInMechanism::kXoauth2) {
    return "AUTHENTICATE XOAUTH2 " +
           EncodeBase64(Xoauth2Message("tessa", token));
  }
  return "AUTHENTICATE OAUTHBEARER " +
         EncodeBase64(OauthBearerMessage("tessa", "127.0.0.1", port, token));
}

// One mail service's side of a sign-in. In the replies, $TAG stands for the tag of the command
// being answered.
struct Service {
  const char* name;
  const char* greeting;
  // Null also means that the test expects no CAPABILITY command.
  const char* capability;  // the reply to CAPABILITY, if it is asked
  const char* authenticated;
  std::vector<SignInMechanism> mechanisms;  // those it offers
};

// Each row runs once per mechanism it lists. The Dovecot row has no CAPABILITY reply, so
// AUTHENTICATE must be the first command there, while the other two are asked for their
// capabilities first.
const Service kServices[] = {
    {"Dovecot",
     kDovecotGreeting,
     nullptr,
     "$TAG OK [CAPABILITY IMAP4rev1 SASL-IR] Logged in\r\n",
     {SignInMechanism::kXoauth2, SignInMechanism::kOauthBearer}},
    {"Gmail",
     kGmailGreeting,
     kGmailCapability,
     kGmailSignedIn,
     {SignInMechanism::kXoauth2, SignInMechanism::kOauthBearer}},
    {"Microsoft",
     kMicrosoftGreeting,
     kMicrosoftCapability,
     kMicrosoftSignedIn,
     {SignInMechanism::kXoauth2}},
};

// AuthenticateTest is already a ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ServiceTest : public AuthenticateTest,
                    public ::testing::WithParamInterface<Service> {};

TEST_P(ServiceTest, SignsInWithTheInitialResponse) {
  const Service& service = GetParam();
  for (SignInMechanism mechanism : service.mechanisms) {
    SCOPED_TRACE(MechanismName(mechanism));
    // A new server for each mechanism, so its record holds the commands of one sign-in only.
    ScriptedImapServer server{ScriptedImapServer::Transport::kInMemory};
    server.OnConnect({{service.greeting}});
    if (service.capability != nullptr) {
      server.On("CAPABILITY", {{service.capability}});
    }
    server.On("AUTHENTICATE", {{service.authenticated}});
    server.On("LIST", {{"* LIST () \"/\" INBOX\r\n$TAG OK done\r\n"}});
    core::Result<std::unique_ptr<ImapConnection>> opened =
        Open(server, kToken, Options(mechanism));
    ASSERT_OK(opened);
    // Shows that the connection can be used after the sign-in, and puts LIST at the end of the
    // expected commands.
    ASSERT_OK(ListMailboxes(**opened));

    std::vector<std::string> expected;
    if (service.capability != nullptr) expected.push_back("CAPABILITY");
    // The whole response is on the command line. As the lists are compared in full, a separate
    // continuation line or an extra command would fail the test.
    expected.push_back(AuthenticateWith(mechanism, server.port(), kToken));
    expected.push_back("LIST \"\" \"*\"");
    EXPECT_THAT(server.ReceivedTexts(), ElementsAreArray(expected));
  }
}

INSTANTIATE_TEST_SUITE_P(Services, ServiceTest, ::testing::ValuesIn(kServices),
                         [](const auto& info) {
                           // GoogleTest builds the test's name from this, so a service name may
                           // hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST_F(AuthenticateTest, WithoutSaslIrTheResponseFollowsTheContinuation) {
  for (SignInMechanism mechanism :
       {SignInMechanism::kXoauth2, SignInMechanism::kOauthBearer}) {
    ScriptedImapServer server{ScriptedImapServer::Transport::kInMemory};
    // The greeting offers both mechanisms but not SASL-IR, so the client may not put its response
    // on the command line and has to wait for the "+" reply.
    server.OnConnect(
        {{"* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2 "
          "AUTH=OAUTHBEARER] ready\r\n"}});
    server.On("AUTHENTICATE", {{"+ \r\n"}, {"$TAG OK signed in\r\n"}});
    ASSERT_OK(Open(server, kToken, Options(mechanism)));
    const std::string with_response =
        AuthenticateWith(mechanism, server.port(), kToken);
    // Base64 has no spaces, so the last space separates the command from the response:
    // "AUTHENTICATE XOAUTH2" goes first, and the rest follows alone on the next line.
    const size_t space = with_response.rfind(' ');
    const std::vector<testing::ReceivedCommand> received = server.Received();
    EXPECT_THAT(server.ReceivedTexts(),
                ElementsAre(with_response.substr(0, space),
                            with_response.substr(space + 1)));
    ASSERT_EQ(received.size(), 2u);
    // The response line has no tag of its own; the server files it under the command it continues.
    EXPECT_EQ(received[0].tag, received[1].tag);
    EXPECT_TRUE(received[1].continuation);
  }
}

// A refused token is not offered again: one connection, one AUTHENTICATE,
// no wait, and the JSON status in the error where the server sent one.
TEST_F(AuthenticateTest, RefusedTokenEndsTheOpeningAtOnce) {
  // The replies in authenticate are used in order, the first for the command and the next for the
  // client's continuation line. Gmail and Dovecot send their error as a challenge before the final
  // NO, so the client has to answer once more and the error names the status. Microsoft refuses
  // straight away, which leaves no continuation and no status to report.
  const struct {
    const char* name;
    SignInMechanism mechanism;
    const char* greeting;
    const char* capability;
    std::vector<ScriptedReply> authenticate;
    // The answer to the error challenge differs by mechanism: an empty line for XOAUTH2, "AQ=="
    // for OAUTHBEARER.
    std::vector<std::string> continuations;  // what the client answered
    const char* error;
  } cases[] = {
      {"Gmail",
       SignInMechanism::kXoauth2,
       kGmailGreeting,
       kGmailCapability,
       {{kGmailRefusal}, {kGmailRefused}},
       {""},
       "XOAUTH2 token refused with status \"401\": imap command failed: "
       "[AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n"},
      {"Microsoft",
       SignInMechanism::kXoauth2,
       kMicrosoftGreeting,
       kMicrosoftCapability,
       {{kMicrosoftRefused}},
       {},
       "imap command failed: AUTHENTICATE failed.\r\n"},
      {"Dovecot",
       SignInMechanism::kOauthBearer,
       kDovecotGreeting,
       nullptr,
       {{kDovecotRefusal},
        {"$TAG NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"}},
       {"AQ=="},
       "OAUTHBEARER token refused with status \"invalid_token\": imap command "
       "failed: [AUTHENTICATIONFAILED] Authentication failed.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the fixture, so waits from an earlier one would be counted here.
    waits_.clear();
    ScriptedImapServer server{ScriptedImapServer::Transport::kInMemory};
    server.OnConnect({{c.greeting}});
    if (c.capability != nullptr) server.On("CAPABILITY", {{c.capability}});
    server.On("AUTHENTICATE", c.authenticate);
    int fetches = 0;
    ConnectionOptions options = Options(c.mechanism);
    options.fetch_secret = Fetcher({kToken}, fetches);
    // The secret argument is empty because fetch_secret supplies the token; the expected
    // AUTHENTICATE below proves that the fetched one was sent.
    core::Result<std::unique_ptr<ImapConnection>> opened =
        Open(server, "", options);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message(), c.error);
    // The options allow two retries, so a single connection shows that the refusal itself stopped
    // them.
    EXPECT_EQ(server.connections_accepted(), 1);
    EXPECT_EQ(fetches, 1);
    EXPECT_THAT(waits_, IsEmpty());
    std::vector<std::string> expected;
    if (c.capability != nullptr) expected.push_back("CAPABILITY");
    expected.push_back(AuthenticateWith(c.mechanism, server.port(), kToken));
    expected.insert(expected.end(), c.continuations.begin(),
                    c.continuations.end());
    EXPECT_THAT(server.ReceivedTexts(), ElementsAreArray(expected));
  }
}

TEST_F(AuthenticateTest, NoTokenGoesToAServerThatDoesNotOfferTheMechanism) {
  ScriptedImapServer server{ScriptedImapServer::Transport::kInMemory};
  // The server has SASL-IR but offers only PLAIN. A client that did not look at the AUTH= list
  // would send its token with the first command.
  server.OnConnect({{"* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] x\r\n"}});
  core::Result<std::unique_ptr<ImapConnection>> opened =
      Open(server, kToken, Options(SignInMechanism::kOauthBearer));
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(),
            "imap authenticate: the server does not offer OAUTHBEARER");
  // Another try would meet the same list, so the opening ends after one connection, and with
  // nothing sent.
  EXPECT_EQ(server.connections_accepted(), 1);
  EXPECT_THAT(server.ReceivedTexts(), IsEmpty());
}

// A NO that asks to come back later, a BAD and a greeting that says BYE
// are not refusals of the token: they keep their retries.
TEST_F(AuthenticateTest, OtherFailuresAreRetried) {
  // The expected errors are compared to the letter, including the two spaces after "failed:" in
  // the BAD case. In the BYE case the escape byte of the greeting must come out as the four
  // visible characters \x1b. That case fails at the greeting, so its empty AUTHENTICATE reply is
  // not used.
  const struct {
    const char* greeting;
    const char* authenticate;
    const char* error;
  } cases[] = {
      {kDovecotGreeting,
       "$TAG NO [UNAVAILABLE] Temporary authentication failure.\r\n",
       "imap command failed: [UNAVAILABLE] Temporary authentication "
       "failure.\r\n"},
      {kDovecotGreeting, "$TAG NO [INUSE] busy\r\n",
       "imap command failed: [INUSE] busy\r\n"},
      {kDovecotGreeting, "$TAG BAD Invalid characters\r\n",
       "imap command failed:  Invalid characters\r\n"},
      {"* BYE Too many connections\x1b[2J\r\n", "",
       "imap greeting: * BYE Too many connections\\x1b[2J"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authenticate);
    ScriptedImapServer server{ScriptedImapServer::Transport::kInMemory};
    server.OnConnect({{c.greeting}});
    server.On("AUTHENTICATE", {{c.authenticate}});
    core::Result<std::unique_ptr<ImapConnection>> opened =
        Open(server, kToken, Options(SignInMechanism::kXoauth2));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message(), c.error);
    // The first try and the two retries from Options.
    EXPECT_EQ(server.connections_accepted(), 3);
  }
}

TEST_F(AuthenticateTest, PreauthenticatedConnectionNeedsNoSignIn) {
  ScriptedImapServer server{ScriptedImapServer::Transport::kInMemory};
  // PREAUTH means that the server regards the client as signed in already, so LIST must be the
  // first command and the token stays unsent.
  server.OnConnect({{"* PREAUTH [CAPABILITY IMAP4rev1] welcome\r\n"}});
  auto opened = Open(server, kToken, Options(SignInMechanism::kXoauth2));
  ASSERT_OK(opened);
  ASSERT_OK(ListMailboxes(**opened));
  EXPECT_THAT(server.ReceivedTexts(), ElementsAre("LIST \"\" \"*\""));
}

// Tokens expire within the hour: every reopening asks for the secret
// again, for LOGIN too, and none stays on the connection.
TEST_F(AuthenticateTest, EveryOpeningFetchesTheSecretAfresh) {
  for (SignInMechanism mechanism :
       {SignInMechanism::kXoauth2, SignInMechanism::kLogin}) {
    ScriptedImapServer server{ScriptedImapServer::Transport::kInMemory};
    server.OnConnect({{kDovecotGreeting}});
    // The first LIST gets a dropped connection instead of an answer. The client then has to
    // reopen, sign in again and repeat the command, which gets the second reply.
    server.On("LIST", {{"", ScriptedReply::kDrop},
                       {"* LIST () \"/\" INBOX\r\n$TAG OK done\r\n"}});
    int fetches = 0;
    ConnectionOptions options = Options(mechanism);
    // Two different secrets, so the commands received show which fetch each sign-in used; a
    // remembered secret would send "first" twice.
    options.fetch_secret = Fetcher({"first", "second"}, fetches);
    core::Result<std::unique_ptr<ImapConnection>> opened =
        Open(server, "", options);
    ASSERT_OK(opened);
    ASSERT_OK(ListMailboxes(**opened));
    EXPECT_EQ(fetches, 2);
    // The connection object must not keep the fetched secret, even though it was needed twice.
    EXPECT_EQ((*opened)->LoginPassword, "");
    // LOGIN sends the secret as a quoted string, the OAuth mechanism inside its encoded message,
    // so the expected commands are built differently.
    if (mechanism == SignInMechanism::kLogin) {
      EXPECT_THAT(server.ReceivedTexts(),
                  ElementsAre("LOGIN \"tessa\" \"first\"", "LIST \"\" \"*\"",
                              "LOGIN \"tessa\" \"second\"", "LIST \"\" \"*\""));
    } else {
      EXPECT_THAT(
          server.ReceivedTexts(),
          ElementsAre(AuthenticateWith(mechanism, server.port(), "first"),
                      "LIST \"\" \"*\"",
                      AuthenticateWith(mechanism, server.port(), "second"),
                      "LIST \"\" \"*\""));
    }
  }
}

TEST_F(AuthenticateTest, SecretThatCannotBeSentOrFetchedEndsTheOpening) {
  // One server serves all the cases, because none of them may reach it.
  ScriptedImapServer server{ScriptedImapServer::Transport::kInMemory};
  // Covers a fetch that fails and fetched values that cannot be sent. The password has its length
  // of 9 spelled out, as a plain literal would end at the NUL.
  const struct {
    SignInMechanism mechanism;
    std::string user;
    std::function<core::Result<core::Secret>()> fetch;
    const char* error;
  } cases[] = {
      {SignInMechanism::kXoauth2, "tessa",
       [] {
         return core::Error(
             "password command \"helper\" exited with "
             "status 1");
       },
       "password command \"helper\" exited with status 1"},
      {SignInMechanism::kLogin, "tessa",
       [] { return core::Secret(std::string("pass\0word", 9)); },
       "imap login: the password holds CR, LF or NUL and cannot be sent"},
      {SignInMechanism::kXoauth2, "tessa",
       [] {
         // The literal is in two parts because a hex escape takes in all the hex digits that
         // follow: "\x01auth" would be read as \x01a and "uth". The byte 0x01 separates the fields
         // of the mechanism's message, so inside a token it would begin a new field.
         return core::Secret(
             std::string("tok\x01"
                         "auth=x"));
       },
       "imap authenticate: the access token holds control characters and "
       "cannot be sent"},
      {SignInMechanism::kOauthBearer, "tes\x01sa",
       [] { return core::Secret(std::string("token")); },
       "imap authenticate: the user name holds control characters and cannot "
       "be sent"},
      {SignInMechanism::kXoauth2, "tessa", [] { return core::Secret(); },
       "imap authenticate: no access token to send"},
  };
  for (const auto& c : cases) {
    ConnectionOptions options = Options(c.mechanism);
    options.fetch_secret = c.fetch;
    // Calls OpenConnection itself because Open fixes the user name to "tessa", and one case needs
    // a different one.
    core::Result<std::unique_ptr<ImapConnection>> opened =
        OpenConnection(c.user, "", "127.0.0.1", server.port(), options);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message(), c.error);
  }
  // The secret is fetched and checked before a connection is made, so a bad one leaves no trace at
  // the server.
  EXPECT_EQ(server.connections_accepted(), 0);
}

// The conversation log shows every step of a sign-in but the secret, in
// any of its forms, whichever way the exchange goes.
TEST_F(AuthenticateTest, ConversationLogNeverShowsTheSecret) {
  const std::string token = "ya29.secret-token-value";
  // The rows cover the ways a secret travels: on the command line, on a continuation line, before
  // a refusal with an error challenge, and in LOGIN. The texts in shown must appear in the log, so
  // that leaving out the whole line does not pass as hiding the secret. The server's own challenge
  // is logged as it came.
  const struct {
    SignInMechanism mechanism;
    const char* greeting;
    std::vector<ScriptedReply> authenticate;
    bool opens;
    std::vector<const char*> shown;
  } cases[] = {
      {SignInMechanism::kXoauth2,
       kDovecotGreeting,
       {{"$TAG OK in\r\n"}},
       true,
       {" AUTHENTICATE XOAUTH2 ****\n"}},
      {SignInMechanism::kOauthBearer,
       "* OK [CAPABILITY IMAP4rev1 AUTH=OAUTHBEARER] x\r\n",
       {{"+ \r\n"}, {"$TAG NO [AUTHENTICATIONFAILED] Invalid\r\n"}},
       false,
       {" AUTHENTICATE OAUTHBEARER\n", "\x1b[1m->\x1b[0m ****\n"}},
      {SignInMechanism::kXoauth2,
       kGmailGreeting,
       {{kGmailRefusal}, {"$TAG NO [AUTHENTICATIONFAILED] Invalid\r\n"}},
       false,
       {" AUTHENTICATE XOAUTH2 ****\n", "<- + eyJzdGF0dXMiOiI0MDEi"}},
      {SignInMechanism::kLogin,
       kDovecotGreeting,
       {},
       true,
       {" LOGIN \"tessa\" \"****\"\n"}},
  };
  for (const auto& c : cases) {
    ScriptedImapServer server{ScriptedImapServer::Transport::kInMemory};
    server.OnConnect({{c.greeting}});
    // Scripted for every case, though a client that learns enough from the greeting does not ask.
    server.On("CAPABILITY", {{kGmailCapability}});
    // The LOGIN case has no AUTHENTICATE replies; the server accepts LOGIN without a script.
    if (!c.authenticate.empty()) server.On("AUTHENTICATE", c.authenticate);
    int fetches = 0;
    ConnectionOptions options = Options(c.mechanism);
    options.conversation_log_enabled = true;
    options.fetch_secret = Fetcher({token}, fetches);
    // Emptied for each case, as a text logged by an earlier one could satisfy the checks below.
    log_.clear();
    core::Result<std::unique_ptr<ImapConnection>> opened =
        Open(server, "", options);
    EXPECT_EQ(opened.ok(), c.opens) << log_;
    for (const char* shown : c.shown) EXPECT_THAT(log_, HasSubstr(shown));
    // Rebuilds what the client sends, because a search for the plain token would not find it
    // inside the Base64 text. For LOGIN the token goes out unencoded, so there the plain search is
    // the one that matters.
    const std::string message =
        c.mechanism == SignInMechanism::kOauthBearer
            ? OauthBearerMessage("tessa", "127.0.0.1", server.port(), token)
            : Xoauth2Message("tessa", token);
    EXPECT_THAT(log_, AllOf(Not(HasSubstr(token)),
                            Not(HasSubstr(EncodeBase64(message)))));
    if (!opened.ok()) {
      // Error messages are passed on to callers, so they must not carry the token either.
      EXPECT_THAT(opened.error().message(), Not(HasSubstr(token)));
    }
  }
}

}  // namespace
}  // namespace tessaline::imap
