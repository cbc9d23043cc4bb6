// The command exchange every operation goes through: one tagged command,
// its reply up to the completion line, and the retries on a reopened
// connection. Every command after sign-in is retried here (an opening,
// sign-in included, retries in connection.cc; a window of pipelined
// fetches lost to the network is reopened in fetch_in_order.cc).
#ifndef TESSALINE_IMAP_EXECUTE_COMMAND_H_
#define TESSALINE_IMAP_EXECUTE_COMMAND_H_

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "application/core/result.h"
#include "imap/command_reply.h"
#include "imap/connection_state.h"
#include "imap/retry.h"

namespace tessaline::imap {

// An attempt that failed after the server completed the command with OK,
// in the caller's reading of the reply, and whether to try again. Made
// from a plain Error (core::Ok() for success), it asks for a retry.
struct ReadFailure {
  ReadFailure(core::Error error = core::Ok(),  // NOLINT: implicit on purpose
              RetryVerdict verdict = RetryVerdict::kRetry)
      : error(std::move(error)), verdict(verdict) {}

  core::Error error;
  RetryVerdict verdict;
};

// What a caller adds to each attempt of its command.
struct CommandSteps {
  // The result holds every untagged line of the successful attempt, line
  // ends and joined literals included; otherwise it is empty.
  bool collect_reply = false;
  // Sees the untagged lines as they arrive.
  LineHandler line_handler = nullptr;
  // Takes each untagged line whole as it completes, its own buffer.
  ResponseTaker take_response = nullptr;
  // Runs before each attempt, so a caller can drop what a failed attempt
  // gathered.
  std::function<void()> on_attempt_start = nullptr;
  // Reads what the attempt gathered once the server completed it with OK
  // (the collected reply, which it may take over, is empty without
  // collect_reply); a failure fails the attempt like any other.
  std::function<ReadFailure(std::string& reply)> read_reply = nullptr;
  // Reports each failed attempt's error to the event sink
  // (kFetchAttemptFailed), whether or not the conversation log is on.
  bool show_failed_attempts = false;
};

// Sends `command_text` (without tag and line end) and reads the reply up
// to its completion line, with up to `retries` retries within the
// connection's retry budget. After a failed attempt the connection is
// closed; before a retry it is reopened (log in, examine the remembered
// mailbox again). A tagged NO whose response code says the answer will
// not change ends the command at once (see WeighCommandRefusal); one
// refused [NONEXISTENT] fails with kind kNonexistent. A failure that loses
// the account ([OVERQUOTA], a reopening that fails for good) has kind
// kAccountLost; from then on every command fails at once with that kind,
// without sending anything. After a reopening found the examined mailbox
// changed (kind kMailboxChanged), every command fails at once with that
// kind until the next EXAMINE.
core::Result<std::string> ExecuteCommand(ImapConnection& connection,
                                         std::string_view command_text,
                                         int retries,
                                         const CommandSteps& steps);

// The same with the steps most commands need.
core::Result<std::string> ExecuteCommand(
    ImapConnection& connection, std::string_view command_text,
    bool collect_reply, int retries, const LineHandler& line_handler = nullptr,
    const std::function<void()>& on_attempt_start = nullptr);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_EXECUTE_COMMAND_H_
