#include "imap/tcp_connect.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "application/core/format.h"
#include "application/core/system_error.h"

namespace tessaline::imap {
namespace {

// Looking a name up with a time limit. getaddrinfo has none of its own
// beyond the resolver's (resolv.conf's timeout and attempts, per server),
// and nothing can interrupt it: getaddrinfo_a only runs the same call on a
// thread of glibc's, whose request cannot be cancelled once started.
// c-ares could be cancelled, but it reads DNS and /etc/hosts only, not the
// name service switch (mDNS, systemd-resolved's module, LDAP) that
// getaddrinfo follows. So each lookup runs getaddrinfo on a detached
// thread of its own, which the caller waits for until the connect
// deadline. A lookup that does not answer in time is left running: it
// holds nothing the process must release and ends with the process. A
// later lookup of the same host and port waits for that one instead of
// starting another, so a resolver that never answers leaves one thread
// behind, however many attempts run into it.
struct Lookup {
  Lookup(std::string host_name, std::string port_text)
      : host(std::move(host_name)), service(std::move(port_text)) {}
  ~Lookup() {
    if (addresses != nullptr) freeaddrinfo(addresses);
  }
  // The key of the running lookups.
  std::string Key() const { return host + '\0' + service; }

  const std::string host;
  const std::string service;  // the port, in decimal
  std::mutex mutex;
  std::condition_variable finished;
  // Set under `mutex` when getaddrinfo returns; read-only afterwards.
  bool done = false;
  int status = 0;
  int system_errno = 0;
  addrinfo* addresses = nullptr;
};

// The lookups still running, by key. Never destroyed, so that a lookup
// thread finishing while the process exits finds it intact.
struct RunningLookups {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Lookup>> by_key;
};

RunningLookups& Running() {
  static RunningLookups* const running = new RunningLookups;
  return *running;
}

void* RunLookup(void* argument) {
  const std::unique_ptr<std::shared_ptr<Lookup>> owned(
      static_cast<std::shared_ptr<Lookup>*>(argument));
  Lookup& lookup = **owned;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(lookup.host.c_str(), lookup.service.c_str(),
                                   &hints, &found);
  const int saved_errno = errno;
  {
    std::lock_guard lock(Running().mutex);
    auto entry = Running().by_key.find(lookup.Key());
    if (entry != Running().by_key.end() && entry->second == *owned) {
      Running().by_key.erase(entry);
    }
  }
  {
    std::lock_guard lock(lookup.mutex);
    lookup.status = status;
    lookup.system_errno = saved_errno;
    lookup.addresses = found;
    lookup.done = true;
  }
  lookup.finished.notify_all();
  return nullptr;
}

// Joins the running lookup of `host` and `port`, or starts one.
core::Result<std::shared_ptr<Lookup>> StartLookup(const std::string& host,
                                                  int port) {
  auto lookup = std::make_shared<Lookup>(host, std::to_string(port));
  const std::string key = lookup->Key();
  std::lock_guard lock(Running().mutex);
  std::shared_ptr<Lookup>& entry = Running().by_key[key];
  if (entry != nullptr) return entry;
  auto* argument = new std::shared_ptr<Lookup>(lookup);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // Signals are for the thread that runs the program, not for a lookup.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, RunLookup, argument);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    delete argument;
    Running().by_key.erase(key);
    return core::Error(core::ErrnoText(started));
  }
  entry = std::move(lookup);
  return entry;
}

// How long a lookup was given, rounded: "30s", "1.5s", "250ms". The
// deadline was set a moment before the lookup began.
std::string LimitText(SteadyClock::duration limit) {
  const long long ms = std::max<long long>(
      std::chrono::round<std::chrono::milliseconds>(limit).count(), 0);
  if (ms < 1000) return std::to_string(ms) + "ms";
  const long long tenths = (ms + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    // Two appends: "." + std::to_string(...) trips GCC 12's -Wrestrict
    // (GCC bug 105651).
    text += '.';
    text += std::to_string(tenths % 10);
  }
  return text + "s";
}

// Looks `host` up, giving up at `deadline`. The addresses stay valid as
// long as the returned lookup.
core::Result<std::shared_ptr<const Lookup>> LookUp(
    const std::string& host, int port, SteadyClock::time_point deadline) {
  const auto start = SteadyClock::now();
  core::Result<std::shared_ptr<Lookup>> started = StartLookup(host, port);
  if (!started.ok())
    return core::Errorf("lookup %s: %s", host, started.error());
  Lookup& lookup = **started;
  std::unique_lock lock(lookup.mutex);
  if (!lookup.finished.wait_until(lock, deadline,
                                  [&lookup] { return lookup.done; })) {
    return core::Errorf("lookup %s: timed out after %s", host,
                        LimitText(deadline - start));
  }
  if (lookup.status != 0) {
    return core::Errorf("lookup %s: %s", host,
                        lookup.status == EAI_SYSTEM
                            ? core::ErrnoText(lookup.system_errno)
                            : std::string(gai_strerror(lookup.status)));
  }
  return std::shared_ptr<const Lookup>(std::move(started).value());
}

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
  core::Result<std::shared_ptr<const Lookup>> lookup =
      LookUp(host_text, port, deadline);
  if (!lookup.ok()) return lookup.error();
  const addrinfo* found = (*lookup)->addresses;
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
