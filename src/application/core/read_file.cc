/*
 * Opens a file and gathers it in 16384-byte pieces until a read returns nothing.
 */
#include "application/core/read_file.h"

#include <errno.h>
#include <fcntl.h>

#include "application/core/byte_reader.h"
#include "application/core/system_error.h"
#include "application/core/unique_fd.h"

namespace tessaline::core {

Result<std::string> ReadWholeFile(const std::string& path) {
  const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // errno is picked up right after the failing call, before another call can change it.
  if (!file.valid()) return PathError("open", path, errno);
  FdReader reader(file.get());
  std::string content;
  char buffer[16384];
  while (true) {
    const long count = reader.Read(buffer, sizeof buffer);
    if (count == 0) return content;
    // A failed read discards what was gathered so far.
    if (count < 0) return PathError("read", path, errno);
    content.append(buffer, static_cast<size_t>(count));
  }
}

}  // namespace tessaline::core
