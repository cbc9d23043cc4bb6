// Where a connection gets its byte stream: TLS to the server unless the
// options name another opener (a test's script in memory, a proxy).
#ifndef TESSALINE_IMAP_STREAM_OPENER_H_
#define TESSALINE_IMAP_STREAM_OPENER_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "application/core/result.h"
#include "imap/byte_stream.h"

namespace tessaline::imap {

// What an opening asks of the opener, valid for the call only.
struct StreamRequest {
  std::string_view host;  // also the name the certificate must carry
  int port = 0;
  // For the TCP connection and the TLS handshake together.
  std::chrono::milliseconds connect_timeout{0};
  // Longest time a read or write may go without moving a byte.
  std::chrono::milliseconds read_timeout{0};
  // The PEM file of the certificates a server's chain must verify
  // against; empty for the system's roots (which honour SSL_CERT_FILE and
  // SSL_CERT_DIR, as OpenSSL does).
  std::string_view trust_file;
};

// Opens one stream, called once for every attempt of every opening. An
// error fails the attempt, which the retry policy may repeat.
using StreamOpener =
    std::function<core::Result<std::unique_ptr<ByteStream>>(
        const StreamRequest& request)>;

// The default: TCP, then a verified TLS 1.2+ handshake (TlsStream).
core::Result<std::unique_ptr<ByteStream>> OpenTlsStream(
    const StreamRequest& request);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_STREAM_OPENER_H_
