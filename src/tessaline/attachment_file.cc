#include "tessaline/attachment_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "application/core/clean_path.h"
#include "application/core/system_error.h"

namespace tessaline {
namespace {

// Closes a descriptor and removes the temporary file unless released.
class TemporaryFile {
 public:
  TemporaryFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  int Close() {
    const int result = close(fd_);
    fd_ = -1;
    return result;
  }
  void Release() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

std::string ParentDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Error WriteAll(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    const ssize_t written = write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path, errno);
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
  return Ok();
}

bool IsNameRefusal(int error_number) {
  return error_number == ENAMETOOLONG || error_number == EILSEQ ||
         error_number == EINVAL;
}

}  // namespace

bool IsWritableAttachmentName(std::string_view name) {
  return name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && name != "..";
}

std::string AttachmentTargetPath(std::string_view destination,
                                 std::string_view name) {
  if (destination.empty()) return CleanPath(name);
  std::string joined(destination);
  joined += '/';
  joined += name;
  return CleanPath(joined);
}

PathStatus QueryPathStatus(const std::string& path, Error& error) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0) return PathStatus::kExists;
  if (errno == ENOENT) return PathStatus::kMissing;
  error = PathError("stat", path, errno);
  return PathStatus::kFailed;
}

Error CreateDirectories(const std::string& directory) {
  struct stat info;
  if (stat(directory.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return Ok();
    return PathError("mkdir", directory, ENOTDIR);
  }
  if (directory.empty()) return PathError("mkdir", directory, ENOENT);
  // Create each missing element from the top down.
  size_t position = directory[0] == '/' ? 1 : 0;
  while (position <= directory.size()) {
    size_t end = directory.find('/', position);
    if (end == std::string::npos) end = directory.size();
    const std::string prefix = directory.substr(0, end);
    position = end + 1;
    if (prefix.empty() || prefix.back() == '/') continue;
    if (mkdir(prefix.c_str(), 0700) == 0) continue;
    const int error_number = errno;
    if (error_number == EEXIST && stat(prefix.c_str(), &info) == 0 &&
        S_ISDIR(info.st_mode)) {
      continue;
    }
    return PathError("mkdir", prefix,
                     error_number == EEXIST ? ENOTDIR : error_number);
  }
  return Ok();
}

WriteFailure WriteFileAtomically(const std::string& target,
                                 std::string_view content) {
  std::string pattern = ParentDirectory(target) + "/.tessaline-XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return {false, PathError("open", pattern, errno)};
  TemporaryFile temporary(fd, pattern);

  if (Error error = WriteAll(fd, content, temporary.path())) {
    return {false, error};
  }
  // An existing file keeps its permission bits; a new one stays 0600 less
  // the umask, as if it had been created with open(..., 0600).
  struct stat existing;
  mode_t mode;
  if (lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    mode = existing.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0600 & ~mask;
  }
  if (fchmod(fd, mode) != 0) {
    return {false, PathError("chmod", temporary.path(), errno)};
  }
  if (temporary.Close() != 0) {
    return {false, PathError("close", temporary.path(), errno)};
  }
  if (rename(temporary.path().c_str(), target.c_str()) != 0) {
    const int error_number = errno;
    return {IsNameRefusal(error_number),
            PathError("rename", target, error_number)};
  }
  temporary.Release();
  return {};
}

}  // namespace tessaline
