// One attempt of a command on a connection, without retries.
#ifndef TESSALINE_IMAP_COMMAND_ATTEMPT_H_
#define TESSALINE_IMAP_COMMAND_ATTEMPT_H_

#include <string>
#include <string_view>

#include "application/core/result.h"
#include "imap/command_reply.h"
#include "imap/connection_state.h"

namespace tessaline::imap {

// Sends the command under a fresh tag in one write and reads its reply
// (see ReadCommandReply, which fills `refusal`). Fails at once when the
// connection is closed.
core::Result<std::string> RunCommandAttempt(
    ImapConnection& connection, std::string_view command_text,
    bool collect_reply, const LineHandler& line_handler,
    Refusal* refusal = nullptr, const ResponseTaker& taker = nullptr);

// The command line as the conversation log shows it: white space trimmed
// and the password's quoted form replaced by "****" in quotes.
std::string MaskedCommandLine(std::string_view line, std::string_view password);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_COMMAND_ATTEMPT_H_
