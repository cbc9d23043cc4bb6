/*
 * Opens a TLS stream from a request's host, port, time limits and trust file.
 */
#include "imap/stream_opener.h"

#include "imap/tls_stream.h"

namespace tessaline::imap {

core::Result<std::unique_ptr<ByteStream>> OpenTlsStream(
    const StreamRequest& request) {
  core::Result<std::unique_ptr<TlsStream>> stream = TlsStream::Connect(
      request.host, request.port,
      TlsTimeouts{request.connect_timeout, request.read_timeout},
      request.trust_file);
  if (!stream.ok()) return stream.error();
  // Ownership moves into the base-class pointer that every StreamOpener returns.
  return std::unique_ptr<ByteStream>(std::move(stream).value());
}

}  // namespace tessaline::imap
