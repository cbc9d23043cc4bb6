// Owning handles for the OpenSSL objects and sockets of a connection.
#ifndef TESSALINE_IMAP_OPENSSL_HANDLES_H_
#define TESSALINE_IMAP_OPENSSL_HANDLES_H_

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

namespace tessaline::imap {

template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* pointer) const {
    Free(pointer);
  }
};

using SslContextPtr = std::unique_ptr<SSL_CTX, FreeWith<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, FreeWith<SSL_free>>;
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free_all>>;
using BioMethodPtr = std::unique_ptr<BIO_METHOD, FreeWith<BIO_meth_free>>;

// A file descriptor closed when the object goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the descriptor held so far; returns close's result (0 when
  // nothing was held).
  int reset(int fd = -1) {
    int result = 0;
    if (fd_ >= 0) result = ::close(fd_);
    fd_ = fd;
    return result;
  }

 private:
  int fd_ = -1;
};

// The text of the oldest error in OpenSSL's queue of this thread, or
// `fallback` when the queue is empty; the queue is cleared.
std::string TakeOpenSslError(const std::string& fallback);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_OPENSSL_HANDLES_H_
