// Credential lookup: the user name and password for the IMAP server, taken
// from a netrc file.
#ifndef TESSALINE_TESSALINE_CREDENTIALS_H_
#define TESSALINE_TESSALINE_CREDENTIALS_H_

#include <functional>
#include <string>
#include <string_view>

#include "application/core/result.h"

namespace tessaline {

struct Credentials {
  std::string user;
  std::string password;
};

// Looks up the credentials for `netrc_machine`, or for `server` when that
// is empty, in the netrc file `netrc_option` (a leading "~/" is expanded).
// An empty `netrc_option` reads nothing and yields empty credentials. The
// two progress lines "Reading netrc: %q" and "Looking for credentials for:
// %q" go to `log_progress` before the file is opened. An error's message
// is the complete fatal line; the password never appears in it.
core::Result<Credentials> LookupCredentials(
    std::string_view netrc_option, std::string_view netrc_machine,
    std::string_view server,
    const std::function<void(std::string_view)>& log_progress);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_CREDENTIALS_H_
