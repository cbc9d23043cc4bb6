/*
 * Builds one line of the conversation log, a local-time stamp with microseconds, a coloured
 * connection label and the message, and passes it to a sink. LogConversation returns before
 * formatting when there is no sink.
 */
#include "imap/conversation_log.h"

#include <cstdio>
#include <ctime>

#include "application/core/format.h"

namespace tessaline::imap {

std::string Colored(std::string_view parameters, std::string_view text) {
  std::string out = "\x1b[";
  out += parameters;
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}

std::string ConversationLogLine(std::chrono::system_clock::time_point time,
                                int connection_number, std::string_view mailbox,
                                std::string_view message) {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  using std::chrono::seconds;
  const auto since_epoch = time.time_since_epoch();
  const auto whole = duration_cast<seconds>(since_epoch);
  // duration_cast rounds toward zero, so times before 1970 leave a negative remainder. For -1.25
  // s, whole is -1 and micros is -250000; the borrow below turns them into -2 and 750000, which is
  // the same instant.
  auto micros = duration_cast<microseconds>(since_epoch - whole).count();
  std::time_t clock = static_cast<std::time_t>(whole.count());
  if (micros < 0) {  // before 1970: borrow a second
    micros += 1000000;
    --clock;
  }
  std::tm local{};
  localtime_r(&clock, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%06lld ",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long long>(micros));
  // Before a mailbox is examined the label is just "IMAP3"; afterwards it is "IMAP3:INBOX".
  const std::string label =
      mailbox.empty() ? core::Format("IMAP%d", connection_number)
                      : core::Format("IMAP%d:%s", connection_number, mailbox);
  std::string line = stamp;
  line += Colored(sgr::kBoldCyan, label);
  line += ": ";
  line += message;
  line += '\n';
  return line;
}

void LogConversation(const LineSink& sink, int connection_number,
                     std::string_view mailbox, std::string_view message) {
  if (!sink) return;
  sink(ConversationLogLine(std::chrono::system_clock::now(), connection_number,
                           mailbox, message));
}

}  // namespace tessaline::imap
