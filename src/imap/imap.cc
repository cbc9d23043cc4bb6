/*
 * Every attempt to open a connection fails here with one fixed error, whatever the arguments, and
 * closing a connection does nothing.
 */
#include "imap/imap.h"

namespace tessaline::imap {

class ImapConnection {};

// Placeholder until the TLS conversation lands.
Result<std::unique_ptr<ImapConnection>> OpenConnection(std::string_view,
                                                       std::string_view,
                                                       std::string_view, int) {
  return Error("imap connection not available");
}

void CloseConnection(ImapConnection&) {}

}  // namespace tessaline::imap
