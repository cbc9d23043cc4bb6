// The command exchange every operation goes through: one tagged command,
// its reply up to the completion line, and the retries on a reopened
// connection.
#ifndef TESSALINE_IMAP_EXECUTE_COMMAND_H_
#define TESSALINE_IMAP_EXECUTE_COMMAND_H_

#include <functional>
#include <string>
#include <string_view>

#include "application/core/result.h"
#include "imap/command_reply.h"
#include "imap/connection.h"

namespace tessaline::imap {

// Sends `command_text` (without tag and line end) and reads the reply up
// to its completion line, with up to `retries` retries. After a failed
// attempt the connection is closed; before a retry it is reopened (log in,
// examine the remembered mailbox again). With `collect_reply` the result
// holds every untagged line of the successful attempt, line ends and
// joined literals included; otherwise it is empty. `line_handler` sees
// the same lines as they arrive; `on_attempt_start` runs before each
// attempt, so a caller can drop what a failed attempt gathered.
core::Result<std::string> ExecuteCommand(
    ImapConnection& connection, std::string_view command_text,
    bool collect_reply, int retries, const LineHandler& line_handler = nullptr,
    const std::function<void()>& on_attempt_start = nullptr);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_EXECUTE_COMMAND_H_
