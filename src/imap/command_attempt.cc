#include "imap/command_attempt.h"

#include "application/core/format.h"
#include "application/core/secret.h"
#include "application/core/trim.h"
#include "imap/command_tag.h"
#include "imap/connection.h"
#include "imap/quoted_string.h"

namespace tessaline::imap {
namespace {

std::string_view TrimWhiteSpace(std::string_view text) {
  return core::TrimBytes(text, " \t\r\n\v\f");
}

}  // namespace

std::string MaskedCommandLine(std::string_view line,
                              std::string_view password) {
  const std::string secret = QuotedString(password);
  const std::string_view trimmed = TrimWhiteSpace(line);
  std::string masked;
  size_t from = 0;
  // With the password "pw", the line ends in "****" where it ended in "pw"; each occurrence is
  // replaced, and the search resumes behind it.
  for (size_t found = trimmed.find(secret); found != std::string_view::npos;
       found = trimmed.find(secret, from)) {
    masked.append(trimmed.substr(from, found - from));
    masked += "\"****\"";
    from = found + secret.size();
  }
  // When the password ends the line, `from` equals the size, for which substr gives an empty text
  // and does not throw.
  masked.append(trimmed.substr(from));
  return masked;
}

core::Result<std::string> RunCommandAttempt(ImapConnection& connection,
                                            std::string_view command_text,
                                            bool collect_reply,
                                            const LineHandler& line_handler,
                                            Refusal* refusal,
                                            const ResponseTaker& taker) {
  const std::string tag = NewCommandTag();
  std::string line = tag;
  line += ' ';
  line += command_text;
  line += "\r\n";
  const ConnectionOptions& options = connection.Options;
  if (options.conversation_log_enabled) {
    LogConnectionEvent(connection, ConnectionEventKind::kCommandSent,
                       MaskedCommandLine(line, connection.LoginPassword));
  }
  // The line may carry the password: no copy of it outlives the write.
  if (!connection.IsOpen || !connection.Stream) {
    core::WipeString(line);
    return core::Error("write: connection is closed");
  }
  const core::Error written = connection.Stream->Write(line);
  core::WipeString(line);
  if (written) return written;

  ReplyLogger logger;
  if (options.conversation_log_enabled &&
      !options.conversation_log_omit_replies) {
    logger = [&connection](std::string_view reply_line) {
      LogConnectionEvent(connection, ConnectionEventKind::kReplyLine,
                         reply_line);
    };
  }
  return ReadCommandReply(*connection.Stream, tag, collect_reply, line_handler,
                          logger, refusal, taker);
}

}  // namespace tessaline::imap
