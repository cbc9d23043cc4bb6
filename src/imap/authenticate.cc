/*
 * Signs an open IMAP connection in, with a password through LOGIN or with an access token through
 * AUTHENTICATE. SignIn picks the path from the connection's options. The token path reads the
 * greeting, learns the capabilities, sends the command and answers the server's challenges until
 * the tagged reply arrives. Both paths report an error together with whether the refusal is for
 * good, and wipe the copies of the secret they build. CheckSignInCredentials stands apart: SignIn
 * does not call it, so a caller that wants the check runs it beforehand.
 */
#include "imap/authenticate.h"

#include <optional>
#include <string>
#include <vector>

#include "application/core/format.h"
#include "application/core/secret.h"
#include "application/core/text_case.h"
#include "imap/command_attempt.h"
#include "imap/command_reply.h"
#include "imap/command_tag.h"
#include "imap/commands.h"
#include "imap/connection.h"
#include "imap/refusal.h"
#include "imap/reply_reader.h"
#include "imap/sasl.h"

namespace tessaline::imap {
namespace {

// What the conversation log shows in place of a secret.
constexpr std::string_view kMasked = "****";

// The bytes are taken as unsigned, so those of 0x80 and above, as in UTF-8 letters, do not count
// as controls.
bool HasControlCharacter(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         core::ToLowerAscii(text.substr(0, prefix.size())) ==
             core::ToLowerAscii(prefix);
}

// The words of a capability list, in lower case: capabilities compare
// without regard to case.
void AddCapabilities(std::string_view list, std::vector<std::string>& out) {
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(' ', start);
    if (end == std::string_view::npos) end = list.size();
    // Adjacent spaces give an empty word, which is skipped: "IDLE  SASL-IR" yields "idle" and
    // "sasl-ir".
    if (end > start) {
      out.push_back(core::ToLowerAscii(list.substr(start, end - start)));
    }
    start = end + 1;
  }
}

// Compares whole words, so "AUTH=XOAUTH2" does not match a longer name that begins with it. The
// list must already be in lower case, as AddCapabilities leaves it; only the wanted name is
// lowered here.
bool Offers(const std::vector<std::string>& capabilities,
            std::string_view capability) {
  const std::string wanted = core::ToLowerAscii(capability);
  for (const std::string& offered : capabilities) {
    if (offered == wanted) return true;
  }
  return false;
}

void LogSent(const ImapConnection& connection, std::string_view shown) {
  if (!connection.Options.conversation_log_enabled) return;
  LogConnectionEvent(connection, ConnectionEventKind::kCommandSent, shown);
}

// Gives an empty logger when the log is off or leaves replies out, so callers test it before
// calling. The logger refers to the connection and must not outlive it.
ReplyLogger ReplyLog(const ImapConnection& connection) {
  const ConnectionOptions& options = connection.Options;
  if (!options.conversation_log_enabled ||
      options.conversation_log_omit_replies) {
    return nullptr;
  }
  return [&connection](std::string_view line) {
    LogConnectionEvent(connection, ConnectionEventKind::kReplyLine, line);
  };
}

struct Greeting {
  // The server already counts the connection as signed in, so Authenticate succeeds without
  // sending the token.
  bool preauthenticated = false;
  // Whether the greeting carried a CAPABILITY response code at all.
  bool announced = false;
  std::vector<std::string> capabilities;
};

// The server's first line, which AUTHENTICATE must wait for, unlike LOGIN.
core::Result<Greeting> ReadGreeting(ImapConnection& connection) {
  ReplyReader reader(*connection.Stream);
  std::string line;
  const ReplyReader::Outcome read = reader.ReadLine(line);
  if (read.error) return read.error.Wrap("imap greeting");
  const std::string_view text = WithoutLineEnd(line);
  if (const ReplyLogger log = ReplyLog(connection)) log(text);
  Greeting greeting;
  if (StartsWithIgnoringCase(text, "* PREAUTH")) {
    greeting.preauthenticated = true;
    return greeting;
  }
  if (!StartsWithIgnoringCase(text, "* OK")) {
    return core::Error("imap greeting: " + core::EscapeControlCharacters(text));
  }
  // Skips the four bytes of "* OK". From "* OK [CAPABILITY IMAP4rev1 SASL-IR] ready" the list
  // becomes "imap4rev1" and "sasl-ir"; without a closing bracket the rest of the line is taken.
  std::string_view rest = text.substr(4);
  if (rest.starts_with(' ')) rest.remove_prefix(1);
  constexpr std::string_view kCode = "[CAPABILITY ";
  if (StartsWithIgnoringCase(rest, kCode)) {
    rest.remove_prefix(kCode.size());
    greeting.announced = true;
    AddCapabilities(rest.substr(0, rest.find(']')), greeting.capabilities);
  }
  return greeting;
}

// Collects the words of every untagged CAPABILITY line that arrives before the command completes;
// they are returned only if the command itself succeeds.
core::Result<std::vector<std::string>> AskCapabilities(
    ImapConnection& connection) {
  std::vector<std::string> capabilities;
  constexpr std::string_view kUntagged = "* CAPABILITY ";
  core::Result<std::string> reply = RunCommandAttempt(
      connection, "CAPABILITY", false, [&](std::string_view line) {
        if (StartsWithIgnoringCase(line, kUntagged)) {
          AddCapabilities(WithoutLineEnd(line).substr(kUntagged.size()),
                          capabilities);
        }
        return core::Ok();
      });
  if (!reply.ok()) return reply.error();
  return capabilities;
}

// Writes one line of the exchange (`text` and CR LF) and wipes the copy
// it made; the log shows `shown`.
core::Error SendLine(ImapConnection& connection, std::string_view text,
                     std::string_view shown) {
  LogSent(connection, shown);
  std::string line;
  // Room for the text and CR LF is taken up front: growing later would free a buffer that still
  // holds the secret, out of WipeString's reach.
  line.reserve(text.size() + 2);
  line += text;
  line += "\r\n";
  core::Error error = connection.Stream->Write(line);
  core::WipeString(line);
  return error;
}

// The SASL client message of the mechanism, base64 encoded.
std::string InitialResponse(const ImapConnection& connection,
                            std::string_view token) {
  // The plain message contains the token and is wiped once encoded. Base64 hides nothing, so the
  // returned text is just as secret and the caller has to wipe it.
  std::string message =
      connection.Options.sign_in == SignInMechanism::kXoauth2
          ? Xoauth2Message(connection.LoginName, token)
          : OauthBearerMessage(connection.LoginName, connection.ServerHost,
                               connection.ServerPort, token);
  std::string encoded = EncodeBase64(message);
  core::WipeString(message);
  return encoded;
}

// What a client answers to a refusal's challenge so that the server can
// end the exchange: an empty response for XOAUTH2, a single ^A for
// OAUTHBEARER (RFC 7628 3.2.3).
std::string_view RefusalAnswer(SignInMechanism mechanism) {
  return mechanism == SignInMechanism::kOauthBearer ? "AQ==" : "";
}

SignInResult Authenticate(ImapConnection& connection, std::string_view token) {
  core::Result<Greeting> greeting = ReadGreeting(connection);
  if (!greeting.ok()) return {greeting.error()};
  if (greeting->preauthenticated) return {};
  std::vector<std::string> capabilities = std::move(greeting->capabilities);
  // A greeting that carried the list saves a round trip; otherwise the server is asked.
  if (!greeting->announced) {
    core::Result<std::vector<std::string>> asked = AskCapabilities(connection);
    if (!asked.ok()) return {asked.error()};
    capabilities = std::move(asked).value();
  }
  const SignInMechanism mechanism = connection.Options.sign_in;
  const std::string_view name = MechanismName(mechanism);
  // Checked before the token is put into any message. The result is marked as refused for good.
  if (!Offers(capabilities, "AUTH=" + std::string(name))) {
    return {
        core::Errorf("imap authenticate: the server does not offer %s", name),
        true};
  }
  // With SASL-IR the response travels on the command line itself; without it the client must wait
  // for the server's "+" line.
  const bool initial_response = Offers(capabilities, "SASL-IR");

  const std::string tag = NewCommandTag();
  std::string command = tag + " AUTHENTICATE " + std::string(name);
  const std::string shown =
      initial_response ? command + " " + std::string(kMasked) : command;
  std::string response = InitialResponse(connection, token);
  if (initial_response) {
    // The buffer grows while it holds only the tag and mechanism name, so appending the response
    // leaves no unwiped copy behind.
    command.reserve(command.size() + 1 + response.size());
    command += ' ';
    command += response;
  }
  core::Error sent = SendLine(connection, command, shown);
  core::WipeString(command);
  if (sent) {
    core::WipeString(response);
    return {sent};
  }

  AlertLines alerts;
  // Decides what the first "+" line means: a request for the response if it has not gone out yet,
  // otherwise a refusal.
  bool response_sent = initial_response;
  bool refusal_answered = false;
  std::optional<std::string> status;
  // Runs for lines read while the tagged reply is awaited. Without SASL-IR the first "+" sends the
  // response and the second is the refusal; with SASL-IR the first already is. One more after that
  // is an error, so the exchange cannot go on endlessly.
  const LineHandler on_line = [&](std::string_view line) -> core::Error {
    if (!line.starts_with('+')) {
      alerts.Take(line);
      return core::Ok();
    }
    if (!response_sent) {
      response_sent = true;
      return SendLine(connection, response, kMasked);
    }
    if (refusal_answered) {
      return core::Error(
          "imap authenticate: the server asked for more after refusing");
    }
    // A challenge after the response is the server's refusal.
    refusal_answered = true;
    // Drops the "+" and at most one space, leaving the challenge text for RefusalStatus.
    std::string_view challenge = WithoutLineEnd(line).substr(1);
    if (challenge.starts_with(' ')) challenge.remove_prefix(1);
    status = RefusalStatus(challenge);
    const std::string_view answer = RefusalAnswer(mechanism);
    return SendLine(connection, answer, answer);
  };
  Refusal refusal;
  core::Result<std::string> reply = ReadCommandReply(
      *connection.Stream, tag, false, on_line, ReplyLog(connection), &refusal);
  // The response had to last until here, since on_line may send it during the read.
  core::WipeString(response);
  if (reply.ok()) return {};
  core::Error error = reply.error();
  const bool refused = IsSignInRefusedForGood(refusal);
  // The status is added only to a refusal for good. A status of 400 for XOAUTH2 puts `XOAUTH2
  // token refused with status "400": ` in front of the server's error; other failures keep their
  // message without it.
  if (refused && status) {
    error = error.Wrap(
        core::Format("%s token refused with status %q", name, *status));
  }
  return {alerts.AddTo(error), refused};
}

// LOGIN as the connection has always sent it, through the one command
// attempt. The conversation log masks the connection's password, so a
// password fetched for this sign-in stands there for the attempt only.
SignInResult Login(ImapConnection& connection, std::string_view password) {
  const bool borrowed = connection.LoginPassword != password;
  if (borrowed) connection.LoginPassword.assign(password);
  std::string command = LoginCommand(connection.LoginName, password);
  AlertLines alerts;
  Refusal refusal;
  core::Result<std::string> reply = RunCommandAttempt(
      connection, command, false,
      [&alerts](std::string_view line) {
        alerts.Take(line);
        return core::Ok();
      },
      &refusal);
  core::WipeString(command);
  // Only a borrowed password is wiped, which leaves the field empty rather than back at its
  // earlier value. When the connection's own password was used, it stays.
  if (borrowed) core::WipeString(connection.LoginPassword);
  if (reply.ok()) return {};
  return {alerts.AddTo(reply.error()), IsSignInRefusedForGood(refusal)};
}

}  // namespace

std::string_view MechanismName(SignInMechanism mechanism) {
  switch (mechanism) {
    case SignInMechanism::kXoauth2:
      return "XOAUTH2";
    case SignInMechanism::kOauthBearer:
      return "OAUTHBEARER";
    // Leaves the switch for the shared return below, which also covers a value outside the
    // enumeration.
    case SignInMechanism::kLogin:
      break;
  }
  return "LOGIN";
}

core::Error CheckSignInCredentials(SignInMechanism mechanism,
                                   std::string_view user,
                                   std::string_view secret) {
  if (mechanism == SignInMechanism::kLogin) {
    if (!CanSendQuoted(secret)) {
      return core::Error(
          "imap login: the password holds CR, LF or NUL and cannot be sent");
    }
    return core::Ok();
  }
  // Both token messages separate their fields with ^A, so such a byte inside the name or token
  // would be read as the end of a field.
  if (HasControlCharacter(user)) {
    return core::Error(
        "imap authenticate: the user name holds control characters and "
        "cannot be sent");
  }
  // Needs its own test, since an empty text passes the control character check.
  if (secret.empty()) {
    return core::Error("imap authenticate: no access token to send");
  }
  if (HasControlCharacter(secret)) {
    return core::Error(
        "imap authenticate: the access token holds control characters and "
        "cannot be sent");
  }
  return core::Ok();
}

// `secret` is the password for LOGIN and the access token for the other mechanisms.
SignInResult SignIn(ImapConnection& connection, std::string_view secret) {
  if (connection.Options.sign_in == SignInMechanism::kLogin) {
    return Login(connection, secret);
  }
  return Authenticate(connection, secret);
}

}  // namespace tessaline::imap
