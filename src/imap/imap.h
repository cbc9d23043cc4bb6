// The server conversation as the filing run sees it.
#ifndef TESSALINE_IMAP_IMAP_H_
#define TESSALINE_IMAP_IMAP_H_

#include <memory>
#include <string>
#include <string_view>

#include "application/core/result.h"

namespace tessaline::imap {

class ImapConnection;

// Connects over TLS and logs in, with the retries of the command exchange.
Result<std::unique_ptr<ImapConnection>> OpenConnection(
    std::string_view user, std::string_view password, std::string_view server,
    int port);

// Closes the connection (TLS close notification, then the socket).
void CloseConnection(ImapConnection& connection);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_IMAP_H_
