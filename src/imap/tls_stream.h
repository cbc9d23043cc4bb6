// A TLS client connection over TCP, verified against the system's trusted
// roots and the server's name.
#ifndef TESSALINE_IMAP_TLS_STREAM_H_
#define TESSALINE_IMAP_TLS_STREAM_H_

#include <chrono>
#include <memory>
#include <string_view>

#include "application/core/result.h"
#include "imap/byte_stream.h"
#include "imap/openssl_handles.h"
#include "imap/socket_wait.h"

namespace tessaline::imap {

// The connection's limits (ConnectionOptions holds their defaults).
struct TlsTimeouts {
  // For the TCP connection and the TLS handshake together.
  std::chrono::milliseconds connect;
  // Longest time a read or write may go without moving a byte.
  std::chrono::milliseconds idle;
};

class TlsStream final : public ByteStream {
 public:
  // Connects to `host` on `port`, then completes a handshake at TLS 1.2 or
  // newer. The chain must verify against `trust_file` (PEM), or without
  // one against the default trust store (read afresh for every
  // connection, so SSL_CERT_FILE and SSL_CERT_DIR take effect), and name
  // `host`: a DNS name through SNI and host-name checks, an IP address
  // literal through the certificate's IP addresses.
  static core::Result<std::unique_ptr<TlsStream>> Connect(
      std::string_view host, int port, const TlsTimeouts& limits,
      std::string_view trust_file = {});

  core::Result<size_t> Read(char* buffer, size_t capacity) override;
  core::Error Write(std::string_view bytes) override;
  // Sends the TLS close notification (unless the connection already
  // failed) and closes the socket. The socket is closed even when the
  // notification cannot be sent.
  core::Error Close() override;

 private:
  TlsStream(core::UniqueFd socket, SslPtr ssl, std::chrono::milliseconds idle)
      : socket_(std::move(socket)), ssl_(std::move(ssl)), idle_(idle) {}

  core::UniqueFd socket_;
  SslPtr ssl_;
  std::chrono::milliseconds idle_;
  // Set after a fatal TLS or socket error, after which OpenSSL must not
  // send a close notification.
  bool failed_ = false;
  bool closed_ = false;
};

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_TLS_STREAM_H_
