// One logged-in IMAP connection and the command exchange on it. The
// mailbox operations (imap/imap.h) and the message retrieval send all
// their commands through ExecuteCommand.
#ifndef TESSALINE_IMAP_IMAP_CONNECTION_H_
#define TESSALINE_IMAP_IMAP_CONNECTION_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "application/core/result.h"
#include "imap/byte_stream.h"
#include "imap/command_reply.h"
#include "imap/connection_options.h"

namespace tessaline::imap {

struct ImapConnection {
  std::unique_ptr<ByteStream> Stream;
  // The mailbox last examined successfully, as it was passed in; examined
  // again after every reopening.
  std::string ExaminedMailbox;
  std::string LoginName;
  std::string LoginPassword;
  std::string ServerHost;  // also the name the certificate must carry
  int ServerPort = 0;
  // The tokenizer state of NextToken.
  size_t TokenPosition = 0;
  std::string TokenText;
  bool IsOpen = false;
  int ConnectionNumber = 0;
  // Kept across reopenings.
  ConnectionOptions Options;
};

// Sends `command_text` (without tag and line end) and reads the reply up
// to its completion line, with up to `retries` retries. After a failed
// attempt the connection is closed; before a retry it is reopened (log in,
// examine the remembered mailbox again). With `collect_reply` the result
// holds every untagged line of the successful attempt, line ends and
// joined literals included; otherwise it is empty. `line_handler` sees
// the same lines as they arrive; `on_attempt_start` runs before each
// attempt, so a caller can drop what a failed attempt gathered.
Result<std::string> ExecuteCommand(
    ImapConnection& connection, std::string_view command_text,
    bool collect_reply, int retries, const LineHandler& line_handler = nullptr,
    const std::function<void()>& on_attempt_start = nullptr);

// Closes the connection and opens a fresh one with the same credentials
// and server (with the retries of an opening), examines the remembered
// mailbox on it, and puts it in place of the old one.
Error ReopenConnection(ImapConnection& connection);

// The next token of TokenText from TokenPosition (see NextTokenIn). The
// view is valid until TokenText changes.
std::string_view NextToken(ImapConnection& connection,
                           std::string_view delimiters);

// Writes a conversation-log line labelled with the connection's number
// and examined mailbox, when its log is enabled.
void LogConnectionEvent(const ImapConnection& connection,
                        std::string_view message);

// The process-wide connection counter: the number the next opening takes.
int PeekConnectionCounter();

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_IMAP_CONNECTION_H_
