// A file descriptor that is closed when its owner goes away.
#ifndef TESSALINE_APPLICATION_CORE_UNIQUE_FD_H_
#define TESSALINE_APPLICATION_CORE_UNIQUE_FD_H_

#include <unistd.h>

#include <utility>

namespace tessaline::core {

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
  // Closes what is held and takes `fd`; returns close's result (0 when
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

}  // namespace tessaline::core

#endif  // TESSALINE_APPLICATION_CORE_UNIQUE_FD_H_
