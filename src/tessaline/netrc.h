// The netrc file reader: machine entries with login, password and account,
// and macro definitions, which are kept but not used.
#ifndef TESSALINE_TESSALINE_NETRC_H_
#define TESSALINE_TESSALINE_NETRC_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "application/core/result.h"

namespace tessaline {

struct NetrcEntry {
  std::string name;  // empty for the "default" entry
  std::string login;
  std::string password;
  std::string account;

  bool operator==(const NetrcEntry&) const = default;
};

struct Netrc {
  std::vector<NetrcEntry> entries;  // in file order
  std::map<std::string, std::string> macros;
};

// A token together with the white space before it may be this long at most.
inline constexpr size_t kMaxNetrcTokenBytes = 65535;

// Parses a whole netrc file. Format errors read "line %d: %s" with the
// line of the offending token; a token over kMaxNetrcTokenBytes gives
// "line %d: token too long".
core::Result<Netrc> ParseNetrc(std::string_view content);

// Reads and parses the file at `path`. A failure to open or read it gives
// "open <path>: <system text>" or "read <path>: <system text>".
core::Result<Netrc> ReadNetrcFile(const std::string& path);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_NETRC_H_
