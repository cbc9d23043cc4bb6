#include "imap/tls_stream.h"

#include <arpa/inet.h>
#include <errno.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <string>

#include "application/core/format.h"
#include "application/core/system_error.h"
#include "imap/socket_bio.h"
#include "imap/tcp_connect.h"

namespace tessaline::imap {
namespace {

bool IsAddressLiteral(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

struct SslOutcome {
  core::Error error;   // empty: the socket became ready, call again
  bool fatal = false;  // no close notification may follow
};

// Handles an SSL call that returned `result` <= 0: waits for the socket
// when OpenSSL asks for it, otherwise words the failure. A peer that ends
// the stream, with or without a close notification, reads as "EOF".
SslOutcome WaitOrFail(SSL* ssl, int fd, int result,
                      SteadyClock::time_point deadline,
                      std::chrono::milliseconds limit,
                      std::string_view operation) {
  const int saved_errno = errno;
  const int code = SSL_get_error(ssl, result);
  if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
    core::Result<WaitOutcome> waited = WaitForSocket(
        fd, code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
    if (!waited.ok()) return {waited.error(), true};
    if (*waited == WaitOutcome::kTimedOut) {
      return {
          core::Errorf("%s: timed out after %d ms", operation, limit.count())};
    }
    return {};
  }
  if (code == SSL_ERROR_ZERO_RETURN)
    return {core::Error(std::string(kEndOfStream))};
  if (code == SSL_ERROR_SYSCALL) {
    ERR_clear_error();
    if (saved_errno == 0) return {core::Error(std::string(kEndOfStream)), true};
    return {core::Errorf("%s: %s", operation, core::ErrnoText(saved_errno)),
            true};
  }
  if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    ERR_clear_error();
    return {core::Error(std::string(kEndOfStream)), true};
  }
  return {core::Errorf("%s: %s", operation, TakeOpenSslError("tls failure")),
          true};
}

// A client context that verifies the server against `trust_file`, or
// the default trust store without one. Made per connection so the store
// is read afresh each time.
core::Result<SslContextPtr> NewClientContext(const std::string& trust_file) {
  SslContextPtr context(SSL_CTX_new(TLS_client_method()));
  if (!context)
    return core::Error(TakeOpenSslError("cannot create TLS context"));
  if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) {
    return core::Error(TakeOpenSslError("cannot set up TLS context"));
  }
  if (trust_file.empty()) {
    if (SSL_CTX_set_default_verify_paths(context.get()) != 1) {
      return core::Error(TakeOpenSslError("cannot set up TLS context"));
    }
  } else if (SSL_CTX_load_verify_locations(context.get(), trust_file.c_str(),
                                           nullptr) != 1) {
    return core::Errorf("trusted certificates %q: %s", trust_file,
                        TakeOpenSslError("cannot be read"));
  }
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  // Reading ahead takes what the socket holds in one call, instead of one
  // call for each record's header and another for its body: far fewer
  // system calls while a large message arrives.
  SSL_CTX_set_read_ahead(context.get(), 1);
  SSL_CTX_set_default_read_buffer_len(context.get(), 64 * 1024);
  return context;
}

// Names the server the certificate must be for; a DNS name is also sent
// as the server name (SNI), which RFC 6066 forbids for addresses.
core::Error ExpectServer(SSL* ssl, const std::string& host) {
  if (IsAddressLiteral(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
      return core::Error(TakeOpenSslError("cannot set expected address"));
    }
    return core::Ok();
  }
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 ||
      SSL_set1_host(ssl, host.c_str()) != 1) {
    return core::Error(TakeOpenSslError("cannot set expected host name"));
  }
  return core::Ok();
}

}  // namespace

core::Result<std::unique_ptr<TlsStream>> TlsStream::Connect(
    std::string_view host, int port, const TlsTimeouts& limits,
    std::string_view trust_file) {
  const std::string host_text(host);
  const auto deadline = SteadyClock::now() + limits.connect;
  core::Result<core::UniqueFd> socket = ConnectTcp(host_text, port, deadline);
  if (!socket.ok()) return socket.error();

  core::Result<SslContextPtr> context =
      NewClientContext(std::string(trust_file));
  if (!context.ok()) return context.error();
  SslPtr ssl(SSL_new(context->get()));
  if (!ssl)
    return core::Error(TakeOpenSslError("cannot create TLS connection"));
  core::Result<BioPtr> bio = NewSocketBio(socket->get());
  if (!bio.ok()) return bio.error();
  BIO* raw_bio = bio->release();
  SSL_set_bio(ssl.get(), raw_bio, raw_bio);  // takes the one reference
  if (core::Error error = ExpectServer(ssl.get(), host_text)) return error;

  SSL_set_connect_state(ssl.get());
  for (;;) {
    ERR_clear_error();
    const int result = SSL_connect(ssl.get());
    if (result == 1) break;
    SslOutcome outcome = WaitOrFail(ssl.get(), socket->get(), result, deadline,
                                    limits.connect, "tls handshake");
    if (outcome.error.ok()) continue;
    const long verified = SSL_get_verify_result(ssl.get());
    if (verified != X509_V_OK) {
      ERR_clear_error();
      return core::Errorf("tls handshake: certificate verify failed: %s",
                          X509_verify_cert_error_string(verified));
    }
    return outcome.error;
  }
  return std::unique_ptr<TlsStream>(
      new TlsStream(std::move(socket).value(), std::move(ssl), limits.idle));
}

core::Result<size_t> TlsStream::Read(char* buffer, size_t capacity) {
  if (closed_) return core::Error("read: connection is closed");
  const auto deadline = SteadyClock::now() + idle_;
  for (;;) {
    ERR_clear_error();
    size_t received = 0;
    const int result = SSL_read_ex(ssl_.get(), buffer, capacity, &received);
    if (result == 1) return received;
    SslOutcome outcome =
        WaitOrFail(ssl_.get(), socket_.get(), result, deadline, idle_, "read");
    failed_ = failed_ || outcome.fatal;
    if (!outcome.error.ok()) return outcome.error;
  }
}

core::Error TlsStream::Write(std::string_view bytes) {
  if (closed_) return core::Error("write: connection is closed");
  auto deadline = SteadyClock::now() + idle_;
  while (!bytes.empty()) {
    ERR_clear_error();
    size_t written = 0;
    const int result =
        SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written);
    if (result == 1) {
      bytes.remove_prefix(written);
      deadline = SteadyClock::now() + idle_;
      continue;
    }
    SslOutcome outcome =
        WaitOrFail(ssl_.get(), socket_.get(), result, deadline, idle_, "write");
    failed_ = failed_ || outcome.fatal;
    if (!outcome.error.ok()) return outcome.error;
  }
  return core::Ok();
}

core::Error TlsStream::Close() {
  if (closed_) return core::Ok();
  closed_ = true;
  core::Error result;
  const auto deadline = SteadyClock::now() + idle_;
  while (!failed_) {
    ERR_clear_error();
    // 0 means our notification is sent; the peer's is not awaited.
    const int shutdown = SSL_shutdown(ssl_.get());
    if (shutdown >= 0) break;
    SslOutcome outcome = WaitOrFail(ssl_.get(), socket_.get(), shutdown,
                                    deadline, idle_, "close");
    if (!outcome.error.ok()) {
      result = outcome.error;
      break;
    }
  }
  ssl_.reset();
  if (socket_.reset() != 0 && result.ok()) {
    result = core::Errorf("close: %s", core::ErrnoText(errno));
  }
  return result;
}

}  // namespace tessaline::imap
