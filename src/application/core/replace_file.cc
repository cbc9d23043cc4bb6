/*
 * Replaces a file's content by way of a temporary beside it. ReplaceFileDurably has WriteAndFlush
 * put the bytes on disk under the temporary name, renames that over the target, then flushes the
 * directory. The order matters: renaming before the data flush could expose a name whose content
 * is lost in a crash.
 */
#include "application/core/replace_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "application/core/output.h"
#include "application/core/system_error.h"
#include "application/core/unique_fd.h"

namespace tessaline::core {
namespace {

// The directory holding `path`, for the fsync that makes a rename durable.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "a.conf" gives ".", "/a.conf" gives "/", "/etc/a.conf" gives "/etc".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Error WriteAndFlush(const std::string& temporary, std::string_view bytes,
                    mode_t mode) {
  // O_EXCL below refuses an existing name, so a leftover must go first; ENOENT is the usual case.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    return PathError("remove", temporary, errno);
  }
  UniqueFd file(::open(temporary.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       mode));
  if (!file.valid()) return PathError("create", temporary, errno);
  if (Error error = WriteAll(file.get(), bytes)) {
    return error.Wrap("write " + temporary);
  }
  if (::fdatasync(file.get()) != 0) {
    return PathError("flush", temporary, errno);
  }
  // Closed by hand because the destructor would drop close's error.
  if (file.reset() != 0) return PathError("close", temporary, errno);
  return Ok();
}

}  // namespace

std::string ReplacementPath(const std::string& path) { return path + ".new"; }

Error ReplaceFileDurably(const std::string& path, std::string_view bytes,
                         mode_t mode) {
  const std::string temporary = ReplacementPath(path);
  Error error = WriteAndFlush(temporary, bytes, mode);
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = PathError("rename " + temporary + " to", path, errno);
  }
  if (error) {
    (void)::unlink(temporary.c_str());  // the failure is what is reported
    return error;
  }
  // From here the new content is already in place, so a failure is reported without undoing the
  // rename.
  const std::string directory = DirectoryOf(path);
  UniqueFd handle(
      ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle.valid()) return PathError("open", directory, errno);
  if (::fsync(handle.get()) != 0) return PathError("flush", directory, errno);
  return Ok();
}

}  // namespace tessaline::core
