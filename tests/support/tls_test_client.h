// A minimal blocking TLS client for tests that talk to a server directly:
// readiness checks, and checks of what a test server holds. It verifies
// the server against one CA file and an expected name, like the program
// does against the system's roots. Every read is bounded in time.
#ifndef TESSALINE_TESTS_SUPPORT_TLS_TEST_CLIENT_H_
#define TESSALINE_TESTS_SUPPORT_TLS_TEST_CLIENT_H_

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "application/core/result.h"

namespace tessaline::testing {

class TlsTestClient {
 public:
  // Connects to `address` (a numeric IPv4 address such as "127.0.0.1")
  // and completes a TLS handshake that must verify against `ca_file` for
  // `expected_name` (a host name, or an IP address checked as one). Each
  // later read or write fails after `timeout` without progress.
  static core::Result<std::unique_ptr<TlsTestClient>> Connect(
      const std::string& address, int port, const std::string& ca_file,
      const std::string& expected_name,
      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  ~TlsTestClient();
  TlsTestClient(const TlsTestClient&) = delete;
  TlsTestClient& operator=(const TlsTestClient&) = delete;

  core::Error Write(std::string_view bytes);
  // One line with its CRLF (or LF).
  core::Result<std::string> ReadLine();
  // Sends "<tag> <command>\r\n" and returns every byte the server sends
  // up to and including the line that completes the tag, with literals
  // read whole so their content cannot end the reply early.
  core::Result<std::string> Command(std::string_view tag,
                                    std::string_view command);
  // The reading half of Command, for commands already written: every
  // byte up to and including the line that completes `tag`.
  core::Result<std::string> ReadReply(std::string_view tag);
  // One response: a line with the literals it announces and the lines
  // that go on after each literal.
  core::Result<std::string> ReadResponse();

 private:
  struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  TlsTestClient(int fd, std::unique_ptr<SSL, SslDeleter> ssl);
  core::Error ReadMore();
  core::Result<std::string> ReadBytes(size_t count);

  int fd_;
  std::unique_ptr<SSL, SslDeleter> ssl_;
  std::string buffer_;
};

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_TLS_TEST_CLIENT_H_
