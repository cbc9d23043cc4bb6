#include "imap/execute_command.h"

#include "imap/command_attempt.h"
#include "imap/connection.h"
#include "imap/refusal.h"

namespace tessaline::imap {
namespace {

// How a refused attempt bears on the next and on the rest of the run;
// returns the kind of the attempt's error.
core::ErrorKind Weigh(const Refusal& refusal, RetryVerdict& verdict,
                      ImapConnection& connection) {
  switch (WeighCommandRefusal(refusal)) {
    case RefusalWeight::kRetry:
      break;
    case RefusalWeight::kFinal:
      verdict = RetryVerdict::kStop;
      if (refusal.code == "NONEXISTENT") return core::ErrorKind::kNonexistent;
      break;
    case RefusalWeight::kAccountGone:
      verdict = RetryVerdict::kStop;
      connection.LostAccount = AccountLoss::kOverQuota;
      return core::ErrorKind::kAccountLost;
  }
  return core::ErrorKind::kOrdinary;
}

}  // namespace

core::Result<std::string> ExecuteCommand(ImapConnection& connection,
                                         std::string_view command_text,
                                         int retries,
                                         const CommandSteps& steps) {
  // Every attempt would open a connection to no end.
  if (connection.LostAccount != AccountLoss::kNone) {
    return core::Error("not sent: the account was lost earlier in this run",
                       core::ErrorKind::kAccountLost);
  }
  // The UIDs of the mailbox in use may name other messages now.
  if (connection.MailboxChange)
    return connection.MailboxChange.Wrap("not sent");
  // A copy: reopening replaces the connection's options underneath us.
  const RetryEnvironment environment = connection.Options.retry_environment;
  const std::chrono::milliseconds budget = connection.Options.retry_budget;
  std::string reply;
  core::Error last_error;
  bool exchange_failed = false;
  RetryVerdict verdict = RetryVerdict::kRetry;
  RetryDeadline deadline;

  RetrySteps retry;
  retry.attempt = [&]() -> core::Error {
    if (steps.on_attempt_start) steps.on_attempt_start();
    verdict = RetryVerdict::kRetry;
    Refusal refusal;
    core::Result<std::string> attempt =
        RunCommandAttempt(connection, command_text, steps.collect_reply,
                          steps.line_handler, &refusal, steps.take_response);
    exchange_failed = !attempt.ok();
    if (exchange_failed) {
      return last_error =
                 attempt.error().WithKind(Weigh(refusal, verdict, connection));
    }
    reply = std::move(attempt).value();
    if (steps.read_reply) {
      ReadFailure read = steps.read_reply(reply);
      if (read.error) {
        verdict = read.verdict;
        return last_error = read.error;
      }
    }
    return core::Ok();
  };
  retry.after_failure = [&] {
    if (exchange_failed) {
      LogConnectionEvent(connection, ConnectionEventKind::kAttemptFailed,
                         last_error.message());
      // A connection after a failed attempt is not trusted again; a failed
      // close of it changes nothing.
      (void)CloseConnection(connection);
    }
    if (steps.show_failed_attempts) {
      ReportConnectionEvent(connection,
                            ConnectionEventKind::kFetchAttemptFailed,
                            last_error.message());
    }
    (void)CloseConnection(connection);  // as above
    return core::Ok();
  };
  // A reopening that loses the account says so in its error's kind.
  retry.before_retry = [&] { return ReopenConnection(connection, &deadline); };
  retry.judge = [&] { return verdict; };

  const core::Error error = RunWithRetries(
      retry, RetryLimits{retries, budget, &deadline}, environment);
  if (error) {
    LogConnectionEvent(connection, ConnectionEventKind::kAllRetriesFailed);
    return error;
  }
  return reply;
}

core::Result<std::string> ExecuteCommand(
    ImapConnection& connection, std::string_view command_text,
    bool collect_reply, int retries, const LineHandler& line_handler,
    const std::function<void()>& on_attempt_start) {
  CommandSteps steps;
  steps.collect_reply = collect_reply;
  steps.line_handler = line_handler;
  steps.on_attempt_start = on_attempt_start;
  return ExecuteCommand(connection, command_text, retries, steps);
}

}  // namespace tessaline::imap
