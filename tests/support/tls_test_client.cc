/*
 * Opens a verified TLS connection over a blocking socket and reads tagged, line-based replies that
 * may contain counted literals. Connect sets up the socket, limits and verification before the
 * handshake, and yields an object only if all of it succeeds. Command writes a line and hands over
 * to ReadReply, which collects responses from ReadResponse until one carries the tag. Beneath
 * them, ReadLine and ReadBytes take from one shared buffer that ReadMore refills, so bytes
 * received early are kept for the next call.
 */
#include "support/tls_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "application/core/format.h"

namespace tessaline::testing {
namespace {

// Limits on what a server can make the client hold: 1 MiB for a line still without its end and 64
// MiB for one literal.
constexpr size_t kMaxLine = 1 << 20;
constexpr size_t kMaxLiteral = 64 << 20;

struct ContextDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// Empties the thread's error queue into one text, so entries from this failure do not reappear in
// the next message.
std::string OpenSslErrors() {
  std::string text;
  char reason[256];
  while (unsigned long code = ERR_get_error()) {
    ERR_error_string_n(code, reason, sizeof reason);
    if (!text.empty()) text += "; ";
    text += reason;
  }
  return text.empty() ? "no detail" : text;
}

core::Error SystemError(std::string_view what) {
  return core::Errorf("%s: %s", what, std::strerror(errno));
}

// The announced size of a literal that ends `line`, or -1.
long LiteralSize(std::string_view line) {
  // "* 1 FETCH (BODY[] {12}\r\n" gives 12, and so does the "{12+}" form. "{}", "{x}" and a line
  // not ending in a brace give -1, while "{0}" gives 0: a literal that is present but empty.
  if (line.ends_with("\r\n")) line.remove_suffix(2);
  if (!line.ends_with('}')) return -1;
  line.remove_suffix(1);
  if (line.ends_with('+')) line.remove_suffix(1);
  const size_t open = line.rfind('{');
  if (open == std::string_view::npos || open + 1 == line.size()) return -1;
  long size = 0;
  for (char c : line.substr(open + 1)) {
    if (c < '0' || c > '9') return -1;
    // Saturates just above the cap, which the caller refuses.
    size = std::min<long>(size * 10 + (c - '0'), kMaxLiteral + 1);
  }
  return size;
}

}  // namespace

core::Result<std::unique_ptr<TlsTestClient>> TlsTestClient::Connect(
    const std::string& address, int port, const std::string& ca_file,
    const std::string& expected_name, std::chrono::milliseconds timeout) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) {
    return core::Errorf("not an IPv4 address: %q", address);
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SystemError("socket");
  std::unique_ptr<SSL, SslDeleter> ssl;
  // Closes the socket on every failure after this point. The error is built as the argument,
  // before close can change errno.
  auto fail = [fd](core::Error error) {
    close(fd);
    return error;
  };

  // 1500 ms becomes 1 s and 500000 us. The limits are set before connect so that they also cover
  // the handshake. A timeout of zero would switch them off, as the socket options take zero to
  // mean no limit.
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
    return fail(SystemError("setsockopt"));
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    return fail(SystemError(core::Format("connect to %s:%d", address, port)));
  }

  // May be freed when Connect returns, because SSL_new takes its own reference to the context.
  std::unique_ptr<SSL_CTX, ContextDeleter> context(
      SSL_CTX_new(TLS_client_method()));
  if (!context ||
      SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_load_verify_locations(context.get(), ca_file.c_str(), nullptr) !=
          1) {
    return fail(core::Errorf("TLS setup: %s", OpenSslErrors()));
  }
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  ssl.reset(SSL_new(context.get()));
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) {
    return fail(core::Errorf("TLS setup: %s", OpenSslErrors()));
  }
  // Large enough for either address family; only whether the text parses matters, not the address
  // it yields.
  in6_addr unused;
  const bool name_is_ip =
      inet_pton(AF_INET, expected_name.c_str(), &unused) == 1 ||
      inet_pton(AF_INET6, expected_name.c_str(), &unused) == 1;
  // An address is compared with the certificate's IP entries, a host name with its DNS entries.
  // Only a host name is also sent as the server name in the handshake, since that field does not
  // allow addresses.
  const bool named =
      name_is_ip
          ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()),
                                          expected_name.c_str()) == 1
          : SSL_set1_host(ssl.get(), expected_name.c_str()) == 1 &&
                SSL_set_tlsext_host_name(ssl.get(), expected_name.c_str()) == 1;
  if (!named) return fail(core::Errorf("TLS setup: %s", OpenSslErrors()));
  if (SSL_connect(ssl.get()) != 1) {
    // Tells a rejected certificate, such as a wrong host or unknown CA, apart from other handshake
    // failures.
    const long verify = SSL_get_verify_result(ssl.get());
    return fail(core::Errorf("TLS handshake with %s:%d: %s (verify: %s)",
                             address, port, OpenSslErrors(),
                             X509_verify_cert_error_string(verify)));
  }
  return std::unique_ptr<TlsTestClient>(new TlsTestClient(fd, std::move(ssl)));
}

TlsTestClient::TlsTestClient(int fd, std::unique_ptr<SSL, SslDeleter> ssl)
    : fd_(fd), ssl_(std::move(ssl)) {}

// The closing message needs the open socket, so the descriptor goes last. SSL_set_fd leaves its
// ownership with the caller, so freeing the SSL object does not close it.
TlsTestClient::~TlsTestClient() {
  SSL_shutdown(ssl_.get());
  ssl_.reset();
  close(fd_);
}

core::Error TlsTestClient::Write(std::string_view bytes) {
  size_t written = 0;
  if (SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written) != 1 ||
      written != bytes.size()) {
    return core::Errorf("TLS write: %s", OpenSslErrors());
  }
  return core::Ok();
}

// Appends one batch of at least one byte to buffer_, or returns an error and leaves the buffer as
// it was.
core::Error TlsTestClient::ReadMore() {
  char chunk[16384];
  size_t count = 0;
  if (SSL_read_ex(ssl_.get(), chunk, sizeof chunk, &count) != 1) {
    // Has to follow the failed read directly, since it looks at the state that call left. Zero is
    // the value SSL_read_ex returns on failure.
    const int reason = SSL_get_error(ssl_.get(), 0);
    if (reason == SSL_ERROR_ZERO_RETURN)
      return core::Error("connection closed");
    if (reason == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == 0)) {
      return core::Error(errno == 0 ? "connection closed" : "read timed out");
    }
    return core::Errorf("TLS read: %s", OpenSslErrors());
  }
  buffer_.append(chunk, count);
  return core::Ok();
}

core::Result<std::string> TlsTestClient::ReadLine() {
  size_t end;
  while ((end = buffer_.find('\n')) == std::string::npos) {
    // Checked only while no line end has arrived, so the buffer can exceed the limit by up to one
    // chunk before the line is refused.
    if (buffer_.size() > kMaxLine) return core::Error("line too long");
    if (core::Error error = ReadMore()) return error;
  }
  std::string line = buffer_.substr(0, end + 1);
  buffer_.erase(0, end + 1);
  return line;
}

// Takes buffered bytes first and reads only for the shortfall; a count of zero returns at once
// without touching the connection.
core::Result<std::string> TlsTestClient::ReadBytes(size_t count) {
  while (buffer_.size() < count) {
    if (core::Error error = ReadMore()) return error;
  }
  std::string bytes = buffer_.substr(0, count);
  buffer_.erase(0, count);
  return bytes;
}

core::Result<std::string> TlsTestClient::Command(std::string_view tag,
                                                 std::string_view command) {
  if (core::Error error = Write(core::Format("%s %s\r\n", tag, command)))
    return error;
  core::Result<std::string> reply = ReadReply(tag);
  if (!reply.ok())
    return reply.error().Wrap(core::Format("reply to %q", command));
  return reply;
}

core::Result<std::string> TlsTestClient::ReadReply(std::string_view tag) {
  // The trailing space keeps tag "a1" from matching a line that begins with "a10".
  const std::string completion = std::string(tag) + " ";
  std::string reply;
  while (true) {
    core::Result<std::string> response = ReadResponse();
    if (!response.ok()) return response.error();
    reply += *response;
    if (response->starts_with(completion)) return reply;
  }
}

// For "* 1 FETCH (BODY[] {5}\r\nhello)\r\n" the first line announces 5 bytes, ReadBytes takes
// "hello", and the next pass reads ")\r\n", which announces nothing and ends the response. Line
// ends inside a literal are therefore never taken for protocol lines.
core::Result<std::string> TlsTestClient::ReadResponse() {
  std::string response;
  while (true) {
    core::Result<std::string> line = ReadLine();
    if (!line.ok()) return line.error();
    response += *line;
    const long literal = LiteralSize(*line);
    if (literal < 0) return response;
    if (literal > static_cast<long>(kMaxLiteral)) {
      return core::Error("literal too large");
    }
    core::Result<std::string> bytes = ReadBytes(static_cast<size_t>(literal));
    if (!bytes.ok()) return bytes.error().Wrap("literal");
    response += *bytes;
  }
}

}  // namespace tessaline::testing
