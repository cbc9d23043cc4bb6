#include "imap/execute_command.h"

#include "imap/command_attempt.h"
#include "imap/connection.h"
#include "imap/conversation_log.h"
#include "imap/retry.h"

namespace tessaline::imap {

core::Result<std::string> ExecuteCommand(
    ImapConnection& connection, std::string_view command_text,
    bool collect_reply, int retries, const LineHandler& line_handler,
    const std::function<void()>& on_attempt_start) {
  // A copy: reopening replaces the connection's options underneath us.
  const RetryEnvironment environment = connection.Options.retry_environment;
  std::string reply;
  core::Error last_error;
  const core::Error error = RunWithRetries(
      [&] {
        if (on_attempt_start) on_attempt_start();
        core::Result<std::string> attempt = RunCommandAttempt(
            connection, command_text, collect_reply, line_handler);
        if (!attempt.ok()) return last_error = attempt.error();
        reply = std::move(attempt).value();
        return core::Ok();
      },
      retries,
      [&] {
        LogConnectionEvent(connection,
                           Colored(sgr::kRed, last_error.message()));
        // A connection after a failed attempt is not trusted again; a
        // failed close of it changes nothing.
        (void)CloseConnection(connection);
        return core::Ok();
      },
      [&] { return ReopenConnection(connection); }, environment);
  if (error) {
    LogConnectionEvent(connection,
                       Colored(sgr::kBoldRed, "All retries failed"));
    return error;
  }
  return reply;
}

}  // namespace tessaline::imap
