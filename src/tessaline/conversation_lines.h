// The lines the server conversation's events become: one per event, with
// the time, the connection's label and ANSI SGR colours.
#ifndef TESSALINE_TESSALINE_CONVERSATION_LINES_H_
#define TESSALINE_TESSALINE_CONVERSATION_LINES_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "imap/imap.h"

namespace tessaline {

// Takes whole lines, each with its newline, to show as they are.
using LineSink = std::function<void(std::string_view line)>;

// SGR parameters of the colours the log uses.
namespace sgr {
inline constexpr std::string_view kBold = "1";
inline constexpr std::string_view kRed = "31";
inline constexpr std::string_view kBoldRed = "1;31";
inline constexpr std::string_view kBoldGreen = "1;32";
inline constexpr std::string_view kBoldYellow = "1;33";
inline constexpr std::string_view kBoldCyan = "1;36";
}  // namespace sgr

// ESC "[" parameters "m", the text, ESC "[0m".
std::string Colored(std::string_view parameters, std::string_view text);

// "2024-01-05 08:01:02.123456 IMAP3:INBOX: message\n" with the label
// ("IMAP3", or "IMAP3:INBOX" when a mailbox is given) in bold cyan and the
// time in the local zone.
std::string ConversationLogLine(std::chrono::system_clock::time_point time,
                                int connection_number, std::string_view mailbox,
                                std::string_view message);

// The event's line at `time`: its words, coloured by kind, after the
// label.
std::string ConnectionEventLine(std::chrono::system_clock::time_point time,
                                const imap::ConnectionEvent& event);

// A sink for ConnectionOptions that hands each event's line for now to
// `lines`; events are dropped when `lines` is empty.
imap::ConnectionEventSink ConversationLines(LineSink lines);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_CONVERSATION_LINES_H_
