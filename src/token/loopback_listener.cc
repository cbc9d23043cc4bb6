#include "token/loopback_listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "application/core/format.h"
#include "application/core/output.h"
#include "application/core/system_error.h"

namespace tessaline::token {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kMaxHead = 8 * 1024;
constexpr milliseconds kReadTime{10000};
// Requests that are not the redirect before the wait gives up.
constexpr int kMaxConnections = 32;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescape(std::string_view text) {
  std::string value;
  value.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is kept as it stands: "%41" gives "A", while "%4" and
    // "%zz" come out unchanged.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      value +=
          static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      value += text[i] == '+' ? ' ' : text[i];
    }
  }
  return value;
}

milliseconds Left(Clock::time_point deadline) {
  // A negative timeout would make poll wait without end, so a deadline already past gives 0.
  // Rounding up keeps a remaining 0.4 ms from becoming 0, which would end the wait early.
  return std::max(milliseconds(0),
                  std::chrono::ceil<milliseconds>(deadline - Clock::now()));
}

// Reads the request head, up to the empty line, within the time and size
// limits; nullopt when the client sent none.
std::optional<std::string> ReadHead(int fd, Clock::time_point deadline) {
  std::string head;
  char buffer[2048];
  while (head.find("\r\n\r\n") == std::string::npos &&
         head.find("\n\n") == std::string::npos) {
    // The loop looks for the empty line before it checks the size, so a head that fills exactly
    // 8192 bytes still passes. recv never gets more than the room left: with 7000 bytes held it
    // may take at most 1192.
    if (head.size() >= kMaxHead) return std::nullopt;
    pollfd entry{fd, POLLIN, 0};
    const int ready =
        ::poll(&entry, 1, static_cast<int>(Left(deadline).count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t count =
        ::recv(fd, buffer, std::min(sizeof buffer, kMaxHead - head.size()), 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return std::nullopt;
    head.append(buffer, static_cast<size_t>(count));
  }
  return head;
}

void Answer(int fd, std::string_view status, std::string_view text) {
  const std::string body = std::string(text) + "\n";
  const std::string response = core::Format(
      "HTTP/1.1 %s\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: %d\r\nCache-Control: no-store\r\nConnection: "
      "close\r\n\r\n%s",
      status, body.size(), body);
  // The browser's page is a courtesy; the outcome does not depend on it.
  (void)core::WriteAll(fd, response);
}

}  // namespace

std::string QueryValue(std::string_view target, std::string_view name) {
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return "";
  std::string_view query = target.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const size_t end = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, end);
    const size_t equals = pair.find('=');
    // Names are compared after unescaping, and the first match wins: for "a=1&a=2" the value of a
    // is "1". A name without "=" gives the same empty text as a name that is missing.
    if (Unescape(pair.substr(0, equals)) == name) {
      return equals == std::string_view::npos
                 ? ""
                 : Unescape(pair.substr(equals + 1));
    }
    // The last pair has no "&", so end equals the size and end + 1 would reach past the view: for
    // a final "b=2", 3 bytes are removed, not 4.
    query.remove_prefix(std::min(end + 1, query.size()));
  }
  return "";
}

core::Result<LoopbackListener> LoopbackListener::Open(int port) {
  if (port < 0 || port > 65535) {
    return core::Errorf("redirect port %d is not a TCP port", port);
  }
  core::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return core::Error("socket: " + core::ErrnoText(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t size = sizeof address;
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), size) != 0) {
    return core::Errorf("listen on 127.0.0.1:%d: %s", port,
                        core::ErrnoText(errno));
  }
  // For port 0 the kernel chooses the port, and getsockname writes it into address, so that port_
  // and RedirectUri carry the real number.
  if (::listen(socket.get(), 8) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address),
                    &size) != 0) {
    return core::Error("listen on 127.0.0.1: " + core::ErrnoText(errno));
  }
  return LoopbackListener(std::move(socket), ntohs(address.sin_port));
}

std::string LoopbackListener::RedirectUri() const {
  return core::Format("http://127.0.0.1:%d/", port_);
}

core::Result<core::Secret> LoopbackListener::WaitForCode(
    std::string_view expected_state, Clock::time_point deadline) {
  const core::Error timed_out(
      "no redirect from the browser came in time: run the same command "
      "again and open the new address");
  for (int connection = 0; connection < kMaxConnections; ++connection) {
    pollfd entry{socket_.get(), POLLIN, 0};
    const int ready =
        ::poll(&entry, 1, static_cast<int>(Left(deadline).count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return timed_out;
    core::UniqueFd client(
        ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.valid()) continue;
    // Clients are served one after another, so a silent one can hold up the rest for 10 seconds at
    // most, or less when the overall deadline is nearer.
    std::optional<std::string> head =
        ReadHead(client.get(), std::min(deadline, Clock::now() + kReadTime));
    if (!head) continue;
    // "GET /?code=...&state=... HTTP/1.1"
    const std::string_view line =
        std::string_view(*head).substr(0, head->find_first_of("\r\n"));
    // Without a space, first_space + 1 wraps round to 0 and the second search fails too. Both
    // results are tested before substr uses them.
    const size_t first_space = line.find(' ');
    const size_t second_space = line.find(' ', first_space + 1);
    if (first_space == std::string_view::npos ||
        second_space == std::string_view::npos ||
        !line.substr(second_space + 1).starts_with("HTTP/1.")) {
      Answer(client.get(), "400 Bad Request", "Not an HTTP request.");
      continue;
    }
    const std::string_view method = line.substr(0, first_space);
    const std::string_view target =
        line.substr(first_space + 1, second_space - first_space - 1);
    if (method != "GET" || !(target == "/" || target.starts_with("/?"))) {
      Answer(client.get(), "404 Not Found", "Not here.");
      continue;
    }
    // The state is checked before anything else is read, so neither the error nor the code of
    // another sign-in is acted on. A missing state reads as empty, so a bare GET of "/" also ends
    // the wait here when a state is expected.
    if (QueryValue(target, "state") != expected_state) {
      Answer(client.get(), "400 Bad Request",
             "tessaline-token: this answer is not for the sign-in that was "
             "started; nothing was stored.");
      return core::Error(
          "the redirect carried a state that is not the one sent: refused "
          "(an answer meant for another sign-in, or a forged one)");
    }
    const std::string error = QueryValue(target, "error");
    if (!error.empty()) {
      Answer(client.get(), "200 OK",
             "tessaline-token: the sign-in was not granted; nothing was "
             "stored.");
      // This text comes from the request, so it is cut to 100 bytes and its control characters are
      // escaped before it goes into a message.
      return core::Errorf("the sign-in was declined in the browser (%s)",
                          core::EscapeControlCharacters(error.substr(0, 100)));
    }
    std::string code = QueryValue(target, "code");
    // The code has been copied out by now, so the head that also held it can go. line, method and
    // target are views into the head and must not be read after this.
    core::WipeString(*head);
    if (code.empty()) {
      Answer(client.get(), "400 Bad Request",
             "tessaline-token: the answer holds no code; nothing was stored.");
      return core::Error("the redirect carried no code");
    }
    Answer(client.get(), "200 OK",
           "tessaline-token: the sign-in is complete; this page may be "
           "closed.");
    return core::Secret(std::move(code));
  }
  return core::Errorf(
      "%d requests came to the loopback address, none of them the redirect",
      kMaxConnections);
}

}  // namespace tessaline::token
