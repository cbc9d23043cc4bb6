/*
 * Runs a small HTTP server on a thread of its own and answers token queries from a table the test
 * fills. The constructor binds the socket before it starts the thread, so the port is known once
 * construction returns. AcceptLoop takes one connection at a time and hands it to Serve, which
 * cuts the token out of the request line and asks Introspect for the JSON body. The grants and the
 * list of presented tokens are shared between the test's threads and the server's, and mutex_
 * guards both.
 */
#include "support/token_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tessaline::testing {
namespace {

// Also bounds how long the destructor waits for an idle accept loop to notice stopping_.
constexpr int kPollMilliseconds = 50;
constexpr size_t kMaxRequest = 16 * 1024;

// The value of `name` in a query string, its %XX escapes undone.
std::string QueryValue(std::string_view query, std::string_view name) {
  size_t start = 0;
  // The last pair ends at query.size(), which moves start one past it and ends the loop.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    // The '=' must follow the name directly, so "token_type=x" does not match "token". In
    // "token=a%2Bb&client_id=x" the first pair is characters 0 to 10 and yields "a+b".
    if (pair.starts_with(name) && pair.size() > name.size() &&
        pair[name.size()] == '=') {
      std::string value;
      const std::string_view raw = pair.substr(name.size() + 1);
      for (size_t i = 0; i < raw.size(); ++i) {
        // A '%' without two hex digits after it is kept as it stands, which also keeps std::stoi
        // from throwing.
        if (raw[i] == '%' && i + 2 < raw.size() &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
          value += static_cast<char>(
              std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
          i += 2;
        } else {
          value += raw[i] == '+' ? ' ' : raw[i];
        }
      }
      return value;
    }
    start = end + 1;
  }
  return "";
}

// JSON string contents; the tests' users need no more than this.
std::string JsonString(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

TokenEndpoint::TokenEndpoint() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) !=
          0) {
    // The destructor does not run when a constructor throws, so the socket is closed here.
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  // Port 0 was bound, so the port the kernel chose comes from getsockname.
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TokenEndpoint::~TokenEndpoint() {
  // The flag must be set before the join, or the loop would not end. The listener is closed last
  // because the thread still polls it until then.
  stopping_ = true;
  acceptor_.join();
  ::close(listener_);
}

std::string TokenEndpoint::IntrospectionUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/introspect?token=";
}

void TokenEndpoint::Issue(std::string token, std::string user, int uses) {
  std::lock_guard lock(mutex_);
  // Issuing a token again replaces its grant and its remaining uses. Zero is not stored here, so a
  // stored 0 means used up.
  grants_[std::move(token)] = Grant{std::move(user), uses > 0 ? uses : -1};
}

int TokenEndpoint::Presented(std::string_view token) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(
      std::count(presented_.begin(), presented_.end(), token));
}

std::vector<std::string> TokenEndpoint::PresentedTokens() const {
  std::lock_guard lock(mutex_);
  return presented_;
}

std::string TokenEndpoint::Introspect(const std::string& token) {
  std::lock_guard lock(mutex_);
  // Recorded before the lookup, so unknown and used-up tokens count as presented too.
  presented_.push_back(token);
  auto grant = grants_.find(token);
  if (grant == grants_.end() || grant->second.uses_left == 0) {
    return R"({"active":false})";
  }
  // With uses = 1 the first call lowers the count to 0 and answers active, and the second answers
  // inactive. A count of -1 stays as it is.
  if (grant->second.uses_left > 0) --grant->second.uses_left;
  return R"({"active":true,"email":)" + JsonString(grant->second.user) + "}";
}

void TokenEndpoint::AcceptLoop() {
  while (!stopping_) {
    pollfd entry{listener_, POLLIN, 0};
    // A timeout and a failed poll both return to the check of stopping_.
    if (::poll(&entry, 1, kPollMilliseconds) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Serve(fd);
    ::close(fd);
  }
}

void TokenEndpoint::Serve(int fd) {
  // Bounds every read and write of a client that stalls.
  const timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::string request;
  while (request.find("\r\n\r\n") == std::string::npos &&
         request.size() < kMaxRequest) {
    char buffer[4096];
    const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    // A client that closes, fails or stalls before its headers end gets no answer, and nothing is
    // recorded as presented.
    if (count <= 0) return;
    request.append(buffer, count);
  }
  // "GET /introspect?token=...&client_id=... HTTP/1.1"
  const std::string line = request.substr(0, request.find("\r\n"));
  const size_t path_start = line.find(' ') + 1;
  const size_t path_end = line.find(' ', path_start);
  const std::string path = line.substr(path_start, path_end - path_start);
  const size_t query = path.find('?');
  // A request without a query, or without a token in it, is looked up and recorded as the empty
  // token.
  const std::string body = Introspect(
      query == std::string::npos
          ? ""
          : QueryValue(std::string_view(path).substr(query + 1), "token"));
  const std::string response =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
}

}  // namespace tessaline::testing
