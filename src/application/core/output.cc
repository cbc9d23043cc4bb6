/*
 * Sends text to a file descriptor or gathers it in a string, behind one interface.
 */
#include "application/core/output.h"

#include <errno.h>
#include <unistd.h>

#include "application/core/system_error.h"

namespace tessaline::core {

Error WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error("write: " + ErrnoText(errno));
    }
    // After a short write only the unwritten rest is tried again.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return Ok();
}

Error FdOutput::Write(std::string_view bytes) { return WriteAll(fd_, bytes); }

Error StringOutput::Write(std::string_view bytes) {
  text_ += bytes;
  return Ok();
}

Output& StandardErrorOutput() {
  // Built on first use and shared by all callers.
  static FdOutput output(STDERR_FILENO);
  return output;
}

}  // namespace tessaline::core
