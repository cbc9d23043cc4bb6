// The texts of the commands this client sends (without tag and line end).
#ifndef TESSALINE_IMAP_COMMANDS_H_
#define TESSALINE_IMAP_COMMANDS_H_

#include <string>
#include <string_view>

#include "imap/quoted_string.h"

namespace tessaline::imap {

// Every mailbox at every level, from an empty reference name.
inline constexpr std::string_view kListCommand = "LIST \"\" \"*\"";

inline std::string LoginCommand(std::string_view user,
                                std::string_view password) {
  return "LOGIN " + QuotedString(user) + " " + QuotedString(password);
}

inline std::string ExamineCommand(std::string_view mailbox) {
  return "EXAMINE " + QuotedString(mailbox);
}

inline std::string SearchCommand(std::string_view criterion) {
  return "UID SEARCH " + std::string(criterion);
}

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_COMMANDS_H_
