#include "imap/connection.h"

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "application/core/format.h"
#include "application/core/secret.h"
#include "imap/authenticate.h"
#include "imap/command_attempt.h"
#include "imap/commands.h"
#include "imap/examine_reply.h"
#include "imap/quoted_string.h"
#include "imap/refusal.h"
#include "imap/retry.h"
#include "imap/stream_opener.h"
#include "imap/tokenizer.h"

namespace tessaline::imap {
namespace {

std::shared_mutex connection_counter_mutex;
int connection_counter = 0;

// Post-increment hands out the old value, so the first opening gets 0 and the counter then reads
// 1. The number belongs to the opening: its retries share it, while a reopening takes a new one.
int TakeConnectionNumber() {
  std::unique_lock lock(connection_counter_mutex);
  return connection_counter++;
}

// Opens one connection: TLS, then the sign-in, under the retry policy,
// within `deadline` when given. `refused_for_good` tells whether the
// attempts ended on a sign-in that cannot succeed.
core::Result<ImapConnection> OpenLoggedIn(std::string_view user,
                                          std::string_view password,
                                          std::string_view server, int port,
                                          const ConnectionOptions& options,
                                          RetryDeadline* deadline,
                                          bool& refused_for_good) {
  const int number = TakeConnectionNumber();
  const auto log = [&](ConnectionEventKind kind, std::string_view text = {}) {
    if (options.conversation_log_enabled && options.event_sink) {
      options.event_sink(ConnectionEvent{kind, number, {}, text});
    }
  };
  const StreamOpener& open_stream =
      options.open_stream ? options.open_stream : OpenTlsStream;
  const StreamRequest request{server, port, options.connect_timeout,
                              options.read_timeout, options.trust_file};
  std::optional<ImapConnection> opened;
  refused_for_good = false;

  // The sign-in's secret: fetched afresh for every opening when the
  // options say where from, and wiped when the opening ends.
  core::Result<core::Secret> secret = options.fetch_secret
                                          ? options.fetch_secret()
                                          : core::Secret(std::string(password));
  if (!secret.ok()) return secret.error();
  if (core::Error error =
          CheckSignInCredentials(options.sign_in, user, secret->view())) {
    return error;
  }

  RetrySteps steps;
  steps.attempt = [&]() -> core::Error {
    log(ConnectionEventKind::kConnecting);
    core::Result<std::unique_ptr<ByteStream>> stream = open_stream(request);
    if (!stream.ok()) {
      log(ConnectionEventKind::kConnectFailed, stream.error().message());
      return stream.error();
    }
    opened.emplace();
    opened->Stream = std::move(stream).value();
    opened->LoginName = user;
    opened->LoginPassword = password;
    opened->ServerHost = server;
    opened->ServerPort = port;
    opened->IsOpen = true;
    opened->ConnectionNumber = number;
    opened->Options = options;
    SignInResult signed_in = SignIn(*opened, secret->view());
    refused_for_good = signed_in.refused_for_good;
    return signed_in.error;
  };
  steps.after_failure = [&] {
    // The attempt already failed; closing only frees the socket.
    if (opened) (void)opened->Stream->Close();
    opened.reset();
    log(ConnectionEventKind::kConnectRetryWait);
    return core::Ok();
  };
  steps.before_retry = [&] {
    log(ConnectionEventKind::kConnectRetry);
    return core::Ok();
  };
  steps.judge = [&] {
    return refused_for_good ? RetryVerdict::kStop : RetryVerdict::kRetry;
  };
  const core::Error error = RunWithRetries(
      steps,
      RetryLimits{options.command_retries, options.retry_budget, deadline},
      options.retry_environment);
  if (error) {
    log(ConnectionEventKind::kConnectGaveUp);
    return error;
  }
  return std::move(*opened);
}

}  // namespace

int PeekConnectionCounter() {
  std::shared_lock lock(connection_counter_mutex);
  return connection_counter;
}

core::Result<std::unique_ptr<ImapConnection>> OpenConnection(
    std::string_view user, std::string_view password, std::string_view server,
    int port, const ConnectionOptions& options) {
  if (!CanSendQuoted(user)) {
    return core::Error(
        "imap login: the user name holds CR, LF or NUL and cannot be sent");
  }
  // This checks the argument only; a secret from fetch_secret goes through CheckSignInCredentials
  // inside OpenLoggedIn.
  if (!CanSendQuoted(password)) {
    return core::Error(
        "imap login: the password holds CR, LF or NUL and cannot be sent");
  }
  bool refused_for_good;
  core::Result<ImapConnection> opened = OpenLoggedIn(
      user, password, server, port, options, nullptr, refused_for_good);
  if (!opened.ok()) return opened.error();
  return std::make_unique<ImapConnection>(std::move(opened).value());
}

core::Error ReopenConnection(ImapConnection& connection,
                             RetryDeadline* deadline) {
  // The old connection is given up either way; only the new one counts.
  (void)CloseConnection(connection);
  LogConnectionEvent(connection, ConnectionEventKind::kReopening);
  bool refused_for_good;
  core::Result<ImapConnection> fresh = OpenLoggedIn(
      connection.LoginName, connection.LoginPassword, connection.ServerHost,
      connection.ServerPort, connection.Options, deadline, refused_for_good);
  if (!fresh.ok()) {
    // Every attempt of a whole opening failed, or the server turned the
    // credentials away: no later command would get through either.
    connection.LostAccount = refused_for_good ? AccountLoss::kLoginRefused
                                              : AccountLoss::kUnreachable;
    return fresh.error()
        .Wrap("imap reconnect")
        .WithKind(core::ErrorKind::kAccountLost);
  }
  if (!connection.ExaminedMailbox.empty()) {
    Refusal refusal;
    MailboxStatus status;
    core::Result<std::string> examined =
        RunCommandAttempt(*fresh, ExamineCommand(connection.ExaminedMailbox),
                          false, ExamineLineHandler(status), &refusal);
    if (!examined.ok()) {
      (void)CloseConnection(*fresh);  // the EXAMINE error is the one to report
      core::Error error =
          examined.error().Wrap("imap clone").Wrap("imap reconnect");
      // The mailbox may be gone; the account is only if the server says so.
      if (WeighCommandRefusal(refusal) == RefusalWeight::kAccountGone) {
        connection.LostAccount = AccountLoss::kOverQuota;
        return error.WithKind(core::ErrorKind::kAccountLost);
      }
      return error;
    }
    const uint32_t before = connection.ExaminedStatus.uid_validity;
    if (before != 0 && status.uid_validity != 0 &&
        status.uid_validity != before) {
      (void)CloseConnection(*fresh);  // nothing more is asked of it
      connection.MailboxChange = core::Error(
          core::Format("mailbox %q changed: UIDVALIDITY %d is now %d",
                       connection.ExaminedMailbox, before, status.uid_validity),
          core::ErrorKind::kMailboxChanged);
      // Reopenings from now on examine nothing until the next EXAMINE.
      connection.ExaminedMailbox.clear();
      connection.ExaminedStatus = MailboxStatus();
      return connection.MailboxChange.Wrap("imap reconnect");
    }
    fresh->ExaminedMailbox = connection.ExaminedMailbox;
    fresh->ExaminedStatus = status;
  }
  connection = std::move(fresh).value();
  return core::Ok();
}

core::Error CloseConnection(ImapConnection& connection) {
  if (!connection.IsOpen) return core::Ok();
  LogConnectionEvent(connection, ConnectionEventKind::kClosing);
  if (connection.Stream) {
    if (core::Error error = connection.Stream->Close()) {
      return error.Wrap("imap close");
    }
  }
  connection.IsOpen = false;
  return core::Ok();
}

std::string_view NextToken(ImapConnection& connection,
                           std::string_view delimiters) {
  return NextTokenIn(connection.TokenText, connection.TokenPosition,
                     delimiters);
}

void LogConnectionEvent(const ImapConnection& connection,
                        ConnectionEventKind kind, std::string_view text) {
  if (!connection.Options.conversation_log_enabled) return;
  ReportConnectionEvent(connection, kind, text);
}

void ReportConnectionEvent(const ImapConnection& connection,
                           ConnectionEventKind kind, std::string_view text) {
  // Calling an empty std::function would throw std::bad_function_call, so without a sink the event
  // is dropped here.
  if (!connection.Options.event_sink) return;
  connection.Options.event_sink(ConnectionEvent{
      kind, connection.ConnectionNumber, connection.ExaminedMailbox, text});
}

}  // namespace tessaline::imap
