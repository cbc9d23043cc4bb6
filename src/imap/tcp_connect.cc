#include "imap/tcp_connect.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "application/core/format.h"
#include "application/core/system_error.h"

namespace tessaline::imap {
namespace {

using AddressList = std::unique_ptr<addrinfo, core::FreeWith<freeaddrinfo>>;

// Connects one socket to one address; fails with the system's words.
core::Result<core::UniqueFd> ConnectAddress(const addrinfo& address,
                                            SteadyClock::time_point deadline) {
  core::UniqueFd socket(::socket(
      address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
      address.ai_protocol));
  if (!socket.valid()) return core::Error(core::ErrnoText(errno));
  if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS && errno != EINTR)
      return core::Error(core::ErrnoText(errno));
    core::Result<WaitOutcome> waited =
        WaitForSocket(socket.get(), POLLOUT, deadline);
    if (!waited.ok()) return waited.error();
    if (*waited == WaitOutcome::kTimedOut) return core::Error("i/o timeout");
    int failure = 0;
    socklen_t size = sizeof failure;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &failure, &size) !=
        0) {
      return core::Error(core::ErrnoText(errno));
    }
    if (failure != 0) return core::Error(core::ErrnoText(failure));
  }
  // Commands and replies are short exchanges: send each at once.
  const int on = 1;
  ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return socket;
}

// "host:port", with an IPv6 address in brackets.
std::string HostAndPort(const std::string& host, int port) {
  const bool bracket = host.find(':') != std::string::npos;
  return core::Format(bracket ? "[%s]:%d" : "%s:%d", host, port);
}

}  // namespace

core::Result<core::UniqueFd> ConnectTcp(std::string_view host, int port,
                                        SteadyClock::time_point deadline) {
  const std::string host_text(host);
  if (port < 1 || port > 65535) {
    return core::Errorf("connect %s: invalid port",
                        HostAndPort(host_text, port));
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int lookup =
      ::getaddrinfo(host_text.c_str(), service.c_str(), &hints, &found);
  if (lookup != 0) {
    return core::Errorf("lookup %s: %s", host_text,
                        lookup == EAI_SYSTEM
                            ? core::ErrnoText(errno)
                            : std::string(gai_strerror(lookup)));
  }
  AddressList addresses(found);
  int remaining = 0;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) ++remaining;

  core::Error last("no address");
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next, --remaining) {
    const auto now = SteadyClock::now();
    if (now >= deadline) {
      last = core::Error("i/o timeout");
      break;
    }
    core::Result<core::UniqueFd> connected =
        ConnectAddress(*a, now + (deadline - now) / remaining);
    if (connected.ok()) return std::move(connected).value();
    last = connected.error();
  }
  return core::Errorf("connect %s: %s", HostAndPort(host_text, port), last);
}

}  // namespace tessaline::imap
