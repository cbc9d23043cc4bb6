// Runs the built program against the hosted services as the persona
// server plays them (support/persona_imap_server.h), one case per service
// and per way the service is known to answer: its LIST layout, refused
// logins, folders that are listed but cannot be read, items that are no
// messages, extension items, and a server that hangs up or runs out of
// quota at a point. Each case checks the files written, byte for byte,
// the progress lines, the error summary, standard error, the exit status
// and, where it matters, what the server received.
//
// Every run here ends in a second or two: no case lets the program wait
// out its retries, except where a refusal must end the run at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "support/persona_imap_server.h"
#include "support/result_matchers.h"
#include "support/scripted_imap_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/tls_test_client.h"
#include "tessaline/filing_program.h"
#include "tessaline/run_output.h"

namespace tessaline {
namespace {

using ::testing::ElementsAreArray;
using testing::FilesIn;
using testing::FilingProgram;
using testing::Persona;
using testing::ProgramResult;
using testing::ProgressMessages;
using testing::ReceiptContent;
using testing::ReceivedCommand;
using testing::ScriptedImapServer;
using testing::ScriptedReply;
using testing::SplitFetchReports;
using testing::TempDir;
using testing::TlsTestClient;
using Files = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// A run that must end at once is still given time to show it did not.
constexpr auto kRunLimit = std::chrono::seconds(30);

// The progress lines of a receipt met for the first time, and again.
Lines NewReceipt(const std::string& label) {
  return {"Reading e-mail[T]: 2 attachments; \"Receipt " + label + "\"",
          "Writing attachment: \"" + label + ".storereceipt\"",
          "New attachment: \"" + label + ".storereceipt\"",
          "Skipping filtered attachment: \"" + label + ".pdf\""};
}

Lines SeenReceipt(const std::string& label) {
  return {"Reading e-mail[T]: 2 attachments; \"Receipt " + label + "\"",
          "Writing attachment: \"" + label + ".storereceipt\"",
          "Skipping existing attachment: \"" + label + ".storereceipt\"",
          "Skipping filtered attachment: \"" + label + ".pdf\""};
}

Lines Text(const std::string& subject) {
  return {"Reading e-mail[T]: 0 attachments; \"" + subject + "\""};
}

Lines Unselectable(const std::string& quoted_name) {
  return {"Skipping unselectable mailbox: " + quoted_name};
}

Lines Filtered(const std::string& quoted_name) {
  return {"Skipping filtered mailbox: " + quoted_name};
}

Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The files of the receipts with these labels.
Files Receipts(std::initializer_list<std::string> labels) {
  Files files;
  for (const std::string& label : labels) {
    files[label + ".storereceipt"] = ReceiptContent(label);
  }
  return files;
}

// A whole line of standard error: date, time and `message`, a regular
// expression.
std::string FatalLine(const std::string& message) {
  return R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )" + message + R"(\r?\n)";
}

// The lines of an error summary as ProgressMessages gives it: the count,
// then one entry each, without the CR LF that ends a server's text.
Lines SummaryEntries(const std::string& summary) {
  Lines entries;
  size_t start = 0;
  while (start <= summary.size()) {
    size_t end = summary.find('\n', start);
    if (end == std::string::npos) end = summary.size();
    std::string entry = summary.substr(start, end - start);
    if (entry.ends_with('\r')) entry.pop_back();
    if (!entry.empty()) entries.push_back(entry);
    start = end + 1;
  }
  return entries;
}

int Count(const ScriptedImapServer& server, const std::string& prefix) {
  int count = 0;
  for (const std::string& text : server.ReceivedTexts()) {
    count += text.starts_with(prefix);
  }
  return count;
}

// One LOGIN on one connection: the refusal is the server's answer.
void LoggedInOnce(const ScriptedImapServer& server) {
  EXPECT_EQ(Count(server, "LOGIN "), 1);
  EXPECT_EQ(server.connections_accepted(), 1);
}

// Each of the fetch `command`'s replies in turn, the last repeating.
std::function<void(const Persona&, ScriptedImapServer&)> Replies(
    std::string command, std::string mailbox,
    std::function<std::vector<ScriptedReply>(const Persona&)> replies) {
  return [=](const Persona& persona, ScriptedImapServer& server) {
    server.On(command, replies(persona), mailbox);
  };
}

struct PersonaCase {
  std::string name = {};
  Persona (*persona)() = nullptr;
  // The password in the netrc file; empty for the one the persona takes.
  std::string password = {};
  std::vector<std::string> arguments = {};
  // Scripts over the persona's own replies: a fault at one point.
  std::function<void(const Persona&, ScriptedImapServer&)> twist = {};
  int status = 0;
  Files files = {};
  // The progress messages after the start lines, "Finished" included.
  Lines lines = {};
  // One regular expression per entry of the error summary, in order.
  std::vector<std::string> summary = {};
  // Regular expressions each found in standard error; with none, standard
  // error is empty.
  std::vector<std::string> standard_error = {};
  // Failed fetch attempts reported on standard output.
  int failed_fetches = 0;
  std::function<void(const ScriptedImapServer&)> check = {};
  // The -server value; the netrc entry stays the one for "localhost".
  std::string host = "localhost";
};

void PrintTo(const PersonaCase& param, std::ostream* out) {
  *out << param.name;
}

// Each case with one command at a time and with eight messages in flight:
// the same files, lines and status.
class PersonaTest
    : public ::testing::TestWithParam<std::tuple<PersonaCase, int>> {};

TEST_P(PersonaTest, FilesWhatTheServiceServes) {
  const PersonaCase& param = std::get<0>(GetParam());
  const int pipeline = std::get<1>(GetParam());
  const Persona persona = param.persona();
  ScriptedImapServer server;
  testing::Play(persona, server);
  if (param.twist) param.twist(persona, server);
  FilingProgram program(
      server.port(), persona.user,
      param.password.empty() ? persona.password : param.password,
      testing::GetTestCertificates().ca_file);
  TempDir temp;
  const std::string destination = temp.Join("filed");
  std::vector<std::string> arguments = {"-destination", destination};
  if (param.host != "localhost") {
    arguments.insert(arguments.end(),
                     {"-server", param.host, "-netrc-machine", "localhost"});
  }
  arguments.insert(arguments.end(), param.arguments.begin(),
                   param.arguments.end());
  if (pipeline > 1) {
    arguments.insert(arguments.end(), {"-pipeline", std::to_string(pipeline)});
  }

  const ProgramResult result = program.Run(arguments, kRunLimit);
  EXPECT_EQ(result.exit_status, param.status) << result.standard_error;
  EXPECT_EQ(FilesIn(destination), param.files);

  std::vector<std::string> failed_fetches;
  Lines messages = ProgressMessages(
      SplitFetchReports(result.standard_output, failed_fetches));
  EXPECT_EQ(failed_fetches.size(), static_cast<size_t>(param.failed_fetches))
      << ::testing::PrintToString(failed_fetches);
  if (!param.summary.empty()) {
    ASSERT_FALSE(messages.empty());
    const Lines entries = SummaryEntries(messages.back());
    messages.pop_back();
    ASSERT_EQ(entries.size(), param.summary.size() + 1)
        << ::testing::PrintToString(entries);
    EXPECT_EQ(
        entries[0],
        "Encountered " + std::to_string(param.summary.size()) + " errors:");
    for (size_t i = 0; i < param.summary.size(); ++i) {
      EXPECT_TRUE(
          std::regex_match(entries[i + 1], std::regex(param.summary[i])))
          << entries[i + 1] << "\ndoes not match\n"
          << param.summary[i];
    }
  }
  Lines expected = {"Reading netrc: \"~/.netrc\"",
                    "Looking for credentials for: \"localhost\"",
                    "Connecting to: " + persona.user + "@" + param.host + ":" +
                        std::to_string(server.port())};
  expected.insert(expected.end(), param.lines.begin(), param.lines.end());
  EXPECT_THAT(messages, ElementsAreArray(expected));

  if (param.standard_error.empty()) {
    EXPECT_EQ(result.standard_error, "");
  }
  for (const std::string& pattern : param.standard_error) {
    EXPECT_TRUE(std::regex_search(result.standard_error, std::regex(pattern)))
        << result.standard_error << "does not show\n"
        << pattern;
  }
  // The checks look at the commands on the wire, which -pipeline changes.
  if (param.check && pipeline == 1) param.check(server);
}

const Lines kGmailFullWalk = Join({
    NewReceipt("gmail-1"),
    Text("Hello"),                // INBOX
    SeenReceipt("gmail-1"),       // Receipts
    Unselectable("\"[Gmail]\""),  //
    SeenReceipt("gmail-1"),
    Text("Hello"),  // All Mail
    NewReceipt("gmail-archived"),
    Text("Re: order"),  //
    Text("Re: order"),  // Sent Mail
    {"Finished"},
});

const Lines kICloudFullWalk = Join({
    NewReceipt("icloud-1"),
    Text("Hello"),                 // INBOX
    Text("Re: order"),             // Sent Messages
    NewReceipt("icloud-archive"),  // Archive
    Unselectable("\"Notes\""),
    {"Finished"},
});

std::vector<PersonaCase> Cases() {
  return {
      // Every message once per label and again in All Mail: filed once,
      // then skipped as existing; the [Gmail] container is passed over.
      {.name = "Gmail",
       .persona = testing::GmailPersona,
       .files = Receipts({"gmail-1", "gmail-archived"}),
       .lines = kGmailFullWalk},
      // One place named with -mailbox: each message is read once. The
      // brackets are escaped, or they would make a class.
      {.name = "GmailOneMailbox",
       .persona = testing::GmailPersona,
       .arguments = {"-mailbox", "\\[Gmail]/All Mail"},
       .files = Receipts({"gmail-1", "gmail-archived"}),
       .lines = Join({Filtered("\"INBOX\""),
                      Filtered("\"Receipts\""),
                      Filtered("\"[Gmail]\""),
                      NewReceipt("gmail-1"),
                      Text("Hello"),
                      NewReceipt("gmail-archived"),
                      Text("Re: order"),
                      Filtered("\"[Gmail]/Sent Mail\""),
                      {"Finished"}}),
       .check =
           [](const ScriptedImapServer& server) {
             EXPECT_EQ(Count(server, "EXAMINE "), 1);
           }},
      // The account's own password where an app password is wanted.
      {.name = "GmailAppPasswordRequired",
       .persona = testing::GmailPersona,
       .password = testing::kAccountPassword,
       .status = 1,
       .standard_error = {FatalLine(
           R"(imap command failed: \[ALERT\] Application-specific password )"
           R"(required: https://support\.google\.com/accounts/answer/185833 )"
           R"(\(Failure\))")},
       .check = LoggedInOnce},
      // The address of the web page that would let the login through
      // comes before the refusal, in an untagged WEBALERT.
      {.name = "GmailWebLoginRequired",
       .persona = testing::GmailPersona,
       .twist =
           [](const Persona&, ScriptedImapServer& server) {
             server.On("LOGIN",
                       {{"* NO [WEBALERT https://accounts.google.com/signin/"
                         "continue?sarp=1&scc=1&plt=AKgnsbu] Web login "
                         "required.\r\n"
                         "$TAG NO [ALERT] Please log in via your web browser: "
                         "https://support.google.com/mail/accounts/answer/"
                         "78754 (Failure)\r\n"}});
           },
       .status = 1,
       .standard_error =
           {FatalLine(R"(imap command failed: \[ALERT\] Please log in via )"
                      R"(your web browser: https://support\.google\.com/mail/)"
                      R"(accounts/answer/78754 \(Failure\))"),
            R"(https://accounts\.google\.com/signin/continue\?sarp=1&scc=1&)"
            R"(plt=AKgnsbu)"},
       .check = LoggedInOnce},
      // The day's download quota runs out in All Mail: the walk stops
      // there, what was filed stays, and the summary says why.
      {.name = "GmailOverQuota",
       .persona = testing::GmailPersona,
       .twist =
           [](const Persona&, ScriptedImapServer& server) {
             server.On("UID FETCH 12 BODY",
                       {{"$TAG NO [OVERQUOTA] Account exceeded command or "
                         "bandwidth limits. (Failure)\r\n"}},
                       "[Gmail]/All Mail");
           },
       .status = 1,
       .files = Receipts({"gmail-1"}),
       .lines = Join({NewReceipt("gmail-1"),
                      Text("Hello"),
                      SeenReceipt("gmail-1"),
                      Unselectable("\"[Gmail]\""),
                      SeenReceipt("gmail-1"),
                      Text("Hello"),
                      {"Finished"}}),
       .summary = {R"(FetchMessages\["\[Gmail\]/All Mail"/12\]: .*OVERQUOTA.*)",
                   R"(.*OVERQUOTA.*)"},
       .failed_fetches = 1,
       .check =
           [](const ScriptedImapServer& server) {
             EXPECT_EQ(Count(server, "UID FETCH 12 BODY"), 1);
             EXPECT_EQ(server.ReceivedTexts().back(),
                       "UID FETCH 12 BODY.PEEK[]");
           }},
      // The session ends mid-walk: a new one picks up where it left off.
      {.name = "GmailSessionExpired",
       .persona = testing::GmailPersona,
       .twist = Replies("UID FETCH 12 ALL", "[Gmail]/All Mail",
                        [](const Persona& persona) {
                          return std::vector<ScriptedReply>{
                              {"* BYE Session expired, please login "
                               "again.\r\n",
                               ScriptedReply::kCloseNotify},
                              {testing::OverviewReply(persona,
                                                      "[Gmail]/All Mail", 12)}};
                        }),
       .files = Receipts({"gmail-1", "gmail-archived"}),
       .lines = kGmailFullWalk,
       .failed_fetches = 1,
       .check =
           [](const ScriptedImapServer& server) {
             EXPECT_EQ(Count(server, "LOGIN "), 2);
           }},
      // A body fetch answered OK without the message, once.
      {.name = "GmailBodyWithoutDataOnce",
       .persona = testing::GmailPersona,
       .twist =
           Replies("UID FETCH 12 BODY", "[Gmail]/All Mail",
                   [](const Persona& persona) {
                     return std::vector<ScriptedReply>{
                         {"$TAG OK Success\r\n"},
                         {testing::BodyReply(persona, "[Gmail]/All Mail", 12)}};
                   }),
       .files = Receipts({"gmail-1", "gmail-archived"}),
       .lines = kGmailFullWalk,
       .failed_fetches = 1},
      // No password logins at all, the right password included.
      {.name = "Microsoft365",
       .persona = testing::Microsoft365Persona,
       .status = 1,
       .standard_error = {FatalLine(R"(imap command failed: LOGIN failed\.)")},
       .check = LoggedInOnce},
      // A calendar item's body fetch is answered OK without it: one more
      // attempt, then an entry; the mail around it is filed.
      {.name = "Exchange",
       .persona = testing::ExchangePersona,
       .status = 1,
       .files = Receipts({"exchange-archive", "exchange-1"}),
       .lines = Join({NewReceipt("exchange-archive"),
                      NewReceipt("exchange-1"),
                      Text("Hello"),
                      {"Finished"}}),
       .summary = {R"(FetchMessages\["Calendar"/1\]: .+)"},
       .failed_fetches = 2,
       .check =
           [](const ScriptedImapServer& server) {
             EXPECT_EQ(Count(server, "UID FETCH 1 BODY"), 2);
           }},
      // EMAILID with every message; a temporary failure of one fetch is
      // retried.
      {.name = "YahooAol",
       .persona = testing::YahooAolPersona,
       .twist = Replies("UID FETCH 2 BODY", "Archive",
                        [](const Persona& persona) {
                          return std::vector<ScriptedReply>{
                              {"$TAG NO [UNAVAILABLE] FETCH Server error while "
                               "fetching messages\r\n"},
                              {testing::BodyReply(persona, "Archive", 2)}};
                        }),
       .files = Receipts({"yahoo-1", "yahoo-archive"}),
       .lines = Join({NewReceipt("yahoo-1"),
                      Text("Hello"),
                      NewReceipt("yahoo-archive"),
                      {"Finished"}}),
       .failed_fetches = 1},
      {.name = "YahooAolInvalidCredentials",
       .persona = testing::YahooAolPersona,
       .password = "wrong-password",
       .status = 1,
       .standard_error = {FatalLine(R"(imap command failed: )"
                                    R"(\[AUTHENTICATIONFAILED\] LOGIN )"
                                    R"(Invalid credentials)")},
       .check = LoggedInOnce},
      // Notes is listed but cannot be examined: passed over like an
      // unselectable mailbox, without retries; the empty mailbox's search
      // has no SEARCH line.
      {.name = "ICloud",
       .persona = testing::ICloudPersona,
       .files = Receipts({"icloud-1", "icloud-archive"}),
       .lines = kICloudFullWalk,
       .check =
           [](const ScriptedImapServer& server) {
             EXPECT_EQ(Count(server, "EXAMINE \"Notes\""), 1);
             EXPECT_EQ(server.connections_accepted(), 1);
           }},
      // A body fetch answered with the UID alone is no message: tried
      // again, it comes whole.
      {.name = "ICloudBodyAnsweredWithUidOnly",
       .persona = testing::ICloudPersona,
       .twist = Replies("UID FETCH 9 BODY", "Archive",
                        [](const Persona& persona) {
                          return std::vector<ScriptedReply>{
                              {"* 1 FETCH (UID 9)\r\n$TAG OK Completed\r\n"},
                              {testing::BodyReply(persona, "Archive", 9)}};
                        }),
       .files = Receipts({"icloud-1", "icloud-archive"}),
       .lines = kICloudFullWalk,
       .failed_fetches = 1,
       .check =
           [](const ScriptedImapServer& server) {
             EXPECT_EQ(Count(server, "UID FETCH 9 BODY"), 2);
           }},
      // The refusal closes the connection.
      {.name = "ICloudAuthenticationFailed",
       .persona = testing::ICloudPersona,
       .password = "wrong-password",
       .status = 1,
       .standard_error = {FatalLine(R"(imap command failed: )"
                                    R"(\[AUTHENTICATIONFAILED\] )"
                                    R"(Authentication failed)")},
       .check = LoggedInOnce},
      // Names in modified UTF-7 and quoted with escapes.
      {.name = "Fastmail",
       .persona = testing::FastmailPersona,
       .files = Receipts({"fastmail-1", "fastmail-archive", "fastmail-recu",
                          "fastmail-corner"}),
       .lines = Join({NewReceipt("fastmail-1"),
                      Text("Hello"),
                      NewReceipt("fastmail-archive"),
                      NewReceipt("fastmail-recu"),
                      NewReceipt("fastmail-corner"),
                      {"Finished"}}),
       .check =
           [](const ScriptedImapServer& server) {
             EXPECT_EQ(Count(server, "EXAMINE \"Re&AOc-us\""), 1);
             EXPECT_EQ(Count(server, "EXAMINE \"Shop \\\"Corner\\\"\""), 1);
           }},
      // A refusal without a response code is as final.
      {.name = "FastmailIncorrectPassword",
       .persona = testing::FastmailPersona,
       .password = "wrong-password",
       .status = 1,
       .standard_error = {FatalLine(
           R"(imap command failed: Incorrect username or password\.)")},
       .check = LoggedInOnce},
      {.name = "GmxWebDe",
       .persona = testing::GmxWebDePersona,
       .files = Receipts({"gmx-1", "gmx-rechnung"}),
       .lines = Join({NewReceipt("gmx-1"),
                      Text("Hallo"),
                      Text("Re: Bestellung"),
                      NewReceipt("gmx-rechnung"),
                      {"Finished"}})},
      // Drafts may hold no folder (\Noinferiors) but holds messages.
      {.name = "Zoho",
       .persona = testing::ZohoPersona,
       .files = Receipts({"zoho-1", "zoho-draft"}),
       .lines = Join({NewReceipt("zoho-1"),
                      NewReceipt("zoho-draft"),
                      Text("Hello"),
                      {"Finished"}})},
      // "|" between levels, and an autologout in the middle of the walk.
      {.name = "Yandex",
       .persona = testing::YandexPersona,
       .twist = Replies("UID SEARCH", "INBOX|Receipts",
                        [](const Persona&) {
                          return std::vector<ScriptedReply>{
                              {"* BYE Autologout; idle for too long\r\n",
                               ScriptedReply::kCloseNotify},
                              {"* SEARCH 1 2\r\n$TAG OK Completed.\r\n"}};
                        }),
       .files = Receipts({"yandex-1", "yandex-receipts"}),
       .lines = Join({NewReceipt("yandex-1"),
                      NewReceipt("yandex-receipts"),
                      Text("Hello"),
                      {"Finished"}}),
       .check =
           [](const ScriptedImapServer& server) {
             EXPECT_EQ(Count(server, "LOGIN "), 2);
             EXPECT_EQ(Count(server, "EXAMINE \"INBOX|Receipts\""), 2);
           }},
      // On 127.0.0.1, its certificate trusted; every message is in All
      // Mail too.
      {.name = "ProtonBridge",
       .persona = testing::ProtonBridgePersona,
       .files = Receipts({"proton-1", "proton-2"}),
       .lines = Join({NewReceipt("proton-1"),
                      Unselectable("\"Folders\""),
                      {"Reading e-mail[T]: 1 attachments; \"Quittung "
                       "M\xC3\xA4rz\"",
                       "Writing attachment: \"proton-2.storereceipt\"",
                       "New attachment: \"proton-2.storereceipt\""},
                      Unselectable("\"Labels\""),
                      SeenReceipt("proton-1"),
                      {"Reading e-mail[T]: 1 attachments; \"Quittung "
                       "M\xC3\xA4rz\"",
                       "Writing attachment: \"proton-2.storereceipt\"",
                       "Skipping existing attachment: "
                       "\"proton-2.storereceipt\""},
                      {"Finished"}}),
       .host = "127.0.0.1"},
      // A message the server cannot open: one more attempt, then an entry.
      {.name = "Courier",
       .persona = testing::CourierPersona,
       .status = 1,
       .files = Receipts({"courier-1", "courier-receipts"}),
       .lines = Join({NewReceipt("courier-1"),
                      NewReceipt("courier-receipts"),
                      {"Finished"}}),
       .summary = {R"(FetchMessages\["INBOX"/2\]: .+)"},
       .failed_fetches = 2,
       .check =
           [](const ScriptedImapServer& server) {
             EXPECT_EQ(Count(server, "UID FETCH 2 BODY"), 2);
           }},
      // Another user's folder that may not be read: an entry at once.
      {.name = "Cyrus",
       .persona = testing::CyrusPersona,
       .status = 1,
       .files = Receipts({"cyrus-1", "cyrus-receipts"}),
       .lines = Join(
           {NewReceipt("cyrus-1"), NewReceipt("cyrus-receipts"), {"Finished"}}),
       .summary = {R"(ExamineMailbox\["user\.boss"\]: .*\[NOPERM\] )"
                   R"(Permission denied)"},
       .check =
           [](const ScriptedImapServer& server) {
             EXPECT_EQ(Count(server, "EXAMINE \"user.boss\""), 1);
             EXPECT_EQ(server.connections_accepted(), 1);
           }},
      // Too many connections for a moment, then BYE in place of a body:
      // both are tried again.
      {.name = "Dovecot",
       .persona = testing::DovecotPersona,
       .twist =
           [](const Persona& persona, ScriptedImapServer& server) {
             auto logins = std::make_shared<std::atomic<int>>(0);
             const testing::CommandHandler login = persona.commands.at("LOGIN");
             server.Handle("LOGIN", [logins,
                                     login](const ReceivedCommand& command) {
               if ((*logins)++ > 0) return login(command);
               return ScriptedReply{
                   "$TAG NO [UNAVAILABLE] Maximum number of connections from "
                   "user+IP exceeded (mail_max_userip_connections=10)\r\n"};
             });
             server.On("UID FETCH 1 BODY",
                       {{"* BYE Internal error occurred. Refer to server log "
                         "for more information.\r\n",
                         ScriptedReply::kCloseNotify},
                        {testing::BodyReply(persona, "INBOX", 1)}},
                       "INBOX");
           },
       .files = Receipts({"dovecot-1", "dovecot-2024"}),
       .lines = Join({NewReceipt("dovecot-1"),
                      Text("Hello"),
                      NewReceipt("dovecot-2024"),
                      {"Finished"}}),
       .failed_fetches = 1,
       .check =
           [](const ScriptedImapServer& server) {
             EXPECT_EQ(Count(server, "LOGIN "), 3);
             EXPECT_EQ(Count(server, "EXAMINE \"Quittungen \\\"2024\\\"\""), 1);
           }},
      // Arrival dates that are no dates cost nothing.
      {.name = "Domino",
       .persona = testing::DominoPersona,
       .files = Receipts({"domino-1", "domino-2", "domino-3"}),
       .lines = Join({NewReceipt("domino-1"),
                      NewReceipt("domino-2"),
                      NewReceipt("domino-3"),
                      {"Finished"}})},
  };
}

// A persona answers a command from its table by handler: LOGIN reads the
// quoted and escaped arguments, and a command that asks for more (the
// SASL exchange of AUTHENTICATE) gets the client's next line back at the
// same handler, with the command's tag.
std::string ReplyText(const core::Result<std::string>& reply) {
  return reply.ok() ? *reply : "failed: " + reply.error().message();
}

TEST(PersonaServerTest, HandlersAnswerCommandsAndTheirContinuations) {
  ScriptedImapServer server;
  std::mutex mutex;
  std::vector<ReceivedCommand> seen;
  server.Handle("AUTHENTICATE XOAUTH2", [&](const ReceivedCommand& command) {
    std::lock_guard lock(mutex);
    seen.push_back(command);
    if (!command.continuation) {
      return ScriptedReply{"+ eyJzdGF0dXMiOiI0MDAifQ==\r\n"};
    }
    return ScriptedReply{
        "$TAG NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n"};
  });
  server.Handle("LOGIN", testing::LoginHandler(
                             "tessa", "pa\"ss\\word", {"$TAG OK in\r\n"},
                             {{"other", {"$TAG NO other\r\n"}}},
                             {"$TAG NO refused\r\n"}));
  core::Result<std::unique_ptr<TlsTestClient>> client = TlsTestClient::Connect(
      "127.0.0.1", server.port(), testing::GetTestCertificates().ca_file,
      "localhost");
  ASSERT_OK(client);
  TlsTestClient& tls = **client;
  EXPECT_EQ(ReplyText(tls.ReadLine()), "* OK ready\r\n");

  ASSERT_OK(tls.Write("a1 AUTHENTICATE XOAUTH2 dXNlcj10ZXNzYQ==\r\n"));
  EXPECT_EQ(ReplyText(tls.ReadLine()), "+ eyJzdGF0dXMiOiI0MDAifQ==\r\n");
  ASSERT_OK(tls.Write("\r\n"));
  EXPECT_EQ(ReplyText(tls.ReadLine()),
            "a1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n");
  for (const auto& [command, reply] :
       std::vector<std::pair<std::string, std::string>>{
           {"LOGIN \"tessa\" \"pa\\\"ss\\\\word\"", "a2 OK in\r\n"},
           {"LOGIN \"tessa\" \"other\"", "a2 NO other\r\n"},
           {"LOGIN \"tessa\" \"pa\\\"ss\"", "a2 NO refused\r\n"},
           {"LOGIN \"other\" \"pa\\\"ss\\\\word\"", "a2 NO refused\r\n"}}) {
    EXPECT_EQ(ReplyText(tls.Command("a2", command)), reply) << command;
  }

  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].tag, "a1");
  EXPECT_EQ(seen[0].text, "AUTHENTICATE XOAUTH2 dXNlcj10ZXNzYQ==");
  EXPECT_FALSE(seen[0].continuation);
  EXPECT_EQ(seen[1].tag, "a1");
  EXPECT_EQ(seen[1].text, "");
  EXPECT_TRUE(seen[1].continuation);
}

INSTANTIATE_TEST_SUITE_P(
    Personas, PersonaTest,
    ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::Values(1, 8)),
    [](const ::testing::TestParamInfo<std::tuple<PersonaCase, int>>& info) {
      const int pipeline = std::get<1>(info.param);
      return std::get<0>(info.param).name +
             (pipeline > 1 ? "_Pipeline" + std::to_string(pipeline) : "");
    });

}  // namespace
}  // namespace tessaline
