/*
 * Fills a caller's buffer from a file descriptor or from text in memory, with 0 as the sign that
 * nothing is left.
 */
#include "application/core/byte_reader.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tessaline::core {

long FdReader::Read(char* buffer, size_t size) {
  while (true) {
    ssize_t count = read(fd_, buffer, size);
    if (count >= 0) return static_cast<long>(count);
    // A signal that interrupts the call before any byte arrives is no failure, so the read is
    // tried again.
    if (errno != EINTR) return -1;
  }
}

long StringReader::Read(char* buffer, size_t size) {
  size_t count = std::min(size, rest_.size());
  if (count > 0) std::memcpy(buffer, rest_.data(), count);
  rest_.remove_prefix(count);
  return static_cast<long>(count);
}

}  // namespace tessaline::core
