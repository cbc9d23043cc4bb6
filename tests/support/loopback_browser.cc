#include "support/loopback_browser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaline::testing {

std::string SendToLoopback(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  const timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
      0) {
    (void)!::write(fd, request.data(), request.size());
    char buffer[4096];
    ssize_t count;
    // A closed connection reads as 0 and a time-out as -1. Both end the loop and keep what has
    // arrived.
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0) {
      answer.append(buffer, static_cast<size_t>(count));
    }
  }
  ::close(fd);
  return answer;
}

std::string BrowseLoopback(const std::string& url) {
  const size_t port_start = url.find(':', 5) + 1;
  const size_t path_start = url.find('/', port_start);
  const int port = std::stoi(url.substr(port_start, path_start - port_start));
  return SendToLoopback(port, "GET " + url.substr(path_start) +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

}  // namespace tessaline::testing
