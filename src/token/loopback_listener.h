// The loopback redirect of a native app's sign-in (RFC 8252 section 7.3):
// a listener on 127.0.0.1 that takes the browser's one request to
// "http://127.0.0.1:PORT/?code=...&state=..." and answers it with a short
// page. It speaks only as much HTTP/1.x as that needs: one GET per
// connection, a request head of at most 8 KiB read within 10 seconds,
// "Connection: close" on every answer. Other paths (a browser asks for
// /favicon.ico) get 404 and the wait goes on, for a bounded number of
// connections.
#ifndef TESSALINE_TOKEN_LOOPBACK_LISTENER_H_
#define TESSALINE_TOKEN_LOOPBACK_LISTENER_H_

#include <chrono>
#include <string>
#include <string_view>

#include "application/core/result.h"
#include "application/core/secret.h"
#include "application/core/unique_fd.h"

namespace tessaline::token {

// The query values of a request target ("/?a=b&c=d"): %XX and "+" undone.
// Empty when the name is not there.
std::string QueryValue(std::string_view target, std::string_view name);

class LoopbackListener {
 public:
  // Listens on 127.0.0.1:`port`; 0 takes a free port.
  static core::Result<LoopbackListener> Open(int port);

  int port() const { return port_; }
  // "http://127.0.0.1:PORT/".
  std::string RedirectUri() const;

  // Waits until `deadline` for the redirect. Its "state" must be
  // `expected_state`: a request with another is answered 400 and ends the
  // wait with an error, as does one that carries "error" (the user
  // declined) or no "code". Returns the code.
  core::Result<core::Secret> WaitForCode(
      std::string_view expected_state,
      std::chrono::steady_clock::time_point deadline);

 private:
  LoopbackListener(core::UniqueFd socket, int port)
      : socket_(std::move(socket)), port_(port) {}

  core::UniqueFd socket_;
  int port_ = 0;
};

}  // namespace tessaline::token

#endif  // TESSALINE_TOKEN_LOOPBACK_LISTENER_H_
