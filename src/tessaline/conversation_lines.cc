/*
 * Turns connection events into coloured log lines. ConversationLines wraps a line sink in a
 * callback that stamps each event with the current time. ConnectionEventLine then picks the words
 * and colour by kind, and ConversationLogLine puts the time and label in front and the newline
 * behind. Nothing is remembered from one event to the next.
 */
#include "tessaline/conversation_lines.h"

#include <cstdio>
#include <ctime>

#include "application/core/format.h"

namespace tessaline {

std::string Colored(std::string_view parameters, std::string_view text) {
  std::string out = "\x1b[";
  out += parameters;
  out += 'm';
  out += text;
  // The reset clears every attribute, not just the ones set here, so text that itself holds a
  // Colored piece loses the outer colour after that piece.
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
  // duration_cast truncates toward zero, so for a time before the epoch the remainder is negative
  // or zero.
  auto micros = duration_cast<microseconds>(since_epoch - whole).count();
  std::time_t clock = static_cast<std::time_t>(whole.count());
  // For -0.25 s, whole is 0 and micros is -250000; the borrow gives clock -1 and micros 750000,
  // the same instant with a fraction that fits the six digits below.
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

std::string ConnectionEventLine(std::chrono::system_clock::time_point time,
                                const imap::ConnectionEvent& event) {
  using Kind = imap::ConnectionEventKind;
  std::string message;
  // There is no default case: a kind not listed would leave the message empty, and the line would
  // still carry its time and label.
  switch (event.kind) {
    case Kind::kConnecting:
      message = Colored(sgr::kBoldGreen, "establishing connection");
      break;
    case Kind::kConnectFailed:
      message = Colored(sgr::kBoldRed,
                        core::Format("failed to connect: %s", event.text));
      break;
    case Kind::kConnectRetryWait:
      message = Colored(sgr::kBoldYellow,
                        "failed to establish connection, retrying shortly");
      break;
    case Kind::kConnectRetry:
      message = Colored(sgr::kBoldYellow, "retrying failed connection now");
      break;
    case Kind::kConnectGaveUp:
      message = Colored(sgr::kBoldRed, "failed to establish connection");
      break;
    case Kind::kReopening:
      message = Colored(sgr::kBoldYellow, "reopening connection");
      break;
    case Kind::kClosing:
      message = Colored(sgr::kBoldYellow, "closing connection");
      break;
    // Only the arrow is bold; the command text stays plain, as does the whole of a reply line.
    case Kind::kCommandSent:
      message = Colored(sgr::kBold, "->") + " ";
      message += event.text;
      break;
    case Kind::kReplyLine:
      message = core::Format("<- %s", event.text);
      break;
    case Kind::kAttemptFailed:
      message = Colored(sgr::kRed, event.text);
      break;
    case Kind::kAllRetriesFailed:
      message = Colored(sgr::kBoldRed, "All retries failed");
      break;
    case Kind::kFetchAttemptFailed:
      message = Colored(sgr::kBoldRed, event.text);
      break;
  }
  return ConversationLogLine(time, event.connection_number, event.mailbox,
                             message);
}

imap::ConnectionEventSink ConversationLines(LineSink lines) {
  // Calling an empty std::function throws, so an empty sink yields no callback at all.
  if (!lines) return nullptr;
  // The callback owns the sink, and the time is read when the event arrives.
  return [lines = std::move(lines)](const imap::ConnectionEvent& event) {
    lines(ConnectionEventLine(std::chrono::system_clock::now(), event));
  };
}

}  // namespace tessaline
