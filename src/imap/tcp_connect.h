// Opening a TCP connection to a host name or address.
#ifndef TESSALINE_IMAP_TCP_CONNECT_H_
#define TESSALINE_IMAP_TCP_CONNECT_H_

#include <string_view>

#include "application/core/result.h"
#include "imap/openssl_handles.h"
#include "imap/socket_wait.h"

namespace tessaline::imap {

// Looks `host` up and tries each of its addresses (IPv4 and IPv6, in the
// resolver's order) until one accepts, giving up at `deadline`: a lookup
// still unanswered then fails with "lookup <host>: timed out after <time
// it was given>". Each address gets an equal share of the time left, so
// one address that never answers cannot use up the time of the others.
// Returns a connected non-blocking socket.
core::Result<core::UniqueFd> ConnectTcp(std::string_view host, int port,
                                        SteadyClock::time_point deadline);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_TCP_CONNECT_H_
