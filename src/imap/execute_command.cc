/*
 * Runs one command as a series of attempts driven by RunWithRetries, to which it hands four
 * callbacks. The callbacks share local variables captured by reference: an attempt leaves its
 * error, its verdict and a failure kind there, and the cleanup and the judge read them. At the end
 * the failure kind becomes the connection's LastFailure. That field is also the gate at the start,
 * so an account lost in one command stops the next one.
 */
#include "imap/execute_command.h"

#include "imap/command_attempt.h"
#include "imap/connection.h"
#include "imap/refusal.h"

namespace tessaline::imap {
namespace {

// How a refused attempt bears on the next and on the rest of the run.
void Weigh(const Refusal& refusal, RetryVerdict& verdict,
           FailureKind& failure) {
  switch (WeighCommandRefusal(refusal)) {
    case RefusalWeight::kRetry:
      // Nothing is written here, so both outputs must already hold their defaults, as each attempt
      // sets them.
      return;
    case RefusalWeight::kFinal:
      verdict = RetryVerdict::kStop;
      // Any other final refusal ends the retries but stays kOrdinary.
      if (refusal.code == "NONEXISTENT") failure = FailureKind::kNonexistent;
      return;
    case RefusalWeight::kAccountGone:
      verdict = RetryVerdict::kStop;
      failure = FailureKind::kOverQuota;
      return;
  }
}

}  // namespace

core::Result<std::string> ExecuteCommand(ImapConnection& connection,
                                         std::string_view command_text,
                                         int retries,
                                         const CommandSteps& steps) {
  // Every attempt would open a connection to no end.
  if (IsAccountLost(connection.LastFailure)) {
    return core::Error("not sent: the account was lost earlier in this run");
  }
  // A copy: reopening replaces the connection's options underneath us.
  const RetryEnvironment environment = connection.Options.retry_environment;
  const std::chrono::milliseconds budget = connection.Options.retry_budget;
  std::string reply;
  core::Error last_error;
  bool exchange_failed = false;
  RetryVerdict verdict = RetryVerdict::kRetry;
  FailureKind failure = FailureKind::kOrdinary;
  RetryDeadline deadline;

  RetrySteps retry;
  retry.attempt = [&]() -> core::Error {
    if (steps.on_attempt_start) steps.on_attempt_start();
    // Without this reset, a verdict left by an earlier attempt would judge this one.
    verdict = RetryVerdict::kRetry;
    failure = FailureKind::kOrdinary;
    Refusal refusal;
    core::Result<std::string> attempt =
        RunCommandAttempt(connection, command_text, steps.collect_reply,
                          steps.line_handler, &refusal);
    exchange_failed = !attempt.ok();
    if (exchange_failed) {
      Weigh(refusal, verdict, failure);
      return last_error = attempt.error();
    }
    reply = std::move(attempt).value();
    if (steps.read_reply) {
      // The reader gets the reply itself and may move from it; what it leaves is what the command
      // returns.
      ReadFailure read = steps.read_reply(reply);
      if (read.error) {
        verdict = read.verdict;
        return last_error = read.error;
      }
    }
    return core::Ok();
  };
  retry.after_failure = [&] {
    // False when the exchange went through and only read_reply refused the reply; that case skips
    // the log entry, but the connection is closed all the same.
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
  retry.before_retry = [&] {
    core::Error error = ReopenConnection(connection, &deadline);
    // The reopening's kind replaces the command's own; otherwise the assignment after the run
    // would overwrite it and a lost account would go unnoticed.
    if (error) failure = connection.LastFailure;
    return error;
  };
  retry.judge = [&] { return verdict; };

  const core::Error error = RunWithRetries(
      retry, RetryLimits{retries, budget, &deadline}, environment);
  // A success clears the kind even when earlier attempts failed.
  connection.LastFailure = error ? failure : FailureKind::kOrdinary;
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
