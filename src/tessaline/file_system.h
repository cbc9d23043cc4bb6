// Every file-system call the program makes on the files it keeps (the
// attachments in the destination, the state), behind an interface so that
// tests can make any one fail.
#ifndef TESSALINE_TESSALINE_FILE_SYSTEM_H_
#define TESSALINE_TESSALINE_FILE_SYSTEM_H_

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "application/core/unique_fd.h"

namespace tessaline {

// What one call of a FileSystem comes to: 0 on success, or the errno
// value of the failure. The type is [[nodiscard]], not only the methods:
// GCC warns of a dropped result of a virtual call only for such a type.
class [[nodiscard]] ErrorNumber {
 public:
  ErrorNumber(int value) : value_(value) {}  // NOLINT: implicit on purpose
  operator int() const { return value_; }    // NOLINT: implicit on purpose

 private:
  int value_;
};

// Every call but the best-effort RemoveStaleTemporaries returns an
// ErrorNumber, which no caller may drop.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // lstat(2).
  virtual ErrorNumber Status(const std::string& path, struct stat& info) = 0;

  // stat(2): follows a symbolic link, where Status does not.
  virtual ErrorNumber StatusFollowingLinks(const std::string& path,
                                           struct stat& info) = 0;

  // mkdir(2).
  virtual ErrorNumber MakeDirectory(const std::string& path, mode_t mode) = 0;

  // Opens a file without a name in `directory` for writing (O_TMPFILE),
  // mode 0600 less the umask. EOPNOTSUPP, EISDIR or EINVAL: the file
  // system cannot do that, and a named temporary is used instead.
  virtual ErrorNumber OpenUnnamed(const std::string& directory,
                                  core::UniqueFd& file) = 0;

  // Creates a fresh named temporary in `directory`, mode 0600 less the
  // umask, locked so that no other run takes it for a stale one; sets
  // `path` to its name.
  virtual ErrorNumber CreateTemporary(const std::string& directory,
                                      std::string& path,
                                      core::UniqueFd& file) = 0;

  // Gives the unnamed file `fd` a fresh temporary name in `directory`,
  // locked like those of CreateTemporary; sets `path` to it.
  virtual ErrorNumber LinkTemporary(int fd, const std::string& directory,
                                    std::string& path) = 0;

  // Reads the whole file at `path` into `bytes`; EFBIG when it holds more
  // than `limit` bytes.
  virtual ErrorNumber ReadFile(const std::string& path, size_t limit,
                               std::string& bytes) = 0;

  // Writes all of `bytes`.
  virtual ErrorNumber Write(int fd, std::string_view bytes) = 0;

  // fchmod(2).
  virtual ErrorNumber SetMode(int fd, mode_t mode) = 0;

  // fdatasync(2): the bytes are on the disk.
  virtual ErrorNumber SyncData(int fd) = 0;

  // Gives the unnamed file `fd` the name `path`, which must not exist.
  virtual ErrorNumber Link(int fd, const std::string& path) = 0;

  // rename(2).
  virtual ErrorNumber Rename(const std::string& from,
                             const std::string& to) = 0;

  // unlink(2).
  virtual ErrorNumber Remove(const std::string& path) = 0;

  // fsync(2) of a directory: its entries are on the disk.
  virtual ErrorNumber SyncDirectory(const std::string& directory) = 0;

  // Opens the file at `path`, created mode 0600 less the umask when it is
  // missing, and takes an exclusive flock on it without waiting, held
  // while `lock` stays open. EWOULDBLOCK: another holder has it.
  virtual ErrorNumber LockFile(const std::string& path,
                               core::UniqueFd& lock) = 0;

  // Removes the temporaries in `directory` that earlier runs left and no
  // running process holds. Best effort: what cannot be removed stays.
  virtual void RemoveStaleTemporaries(const std::string& directory) = 0;

  // Opens the file at `path` for reading, without following a symbolic
  // link and without waiting on a FIFO.
  virtual ErrorNumber OpenForReading(const std::string& path,
                                     core::UniqueFd& file) = 0;

  // read(2) of up to `size` bytes into `buffer`; `got` is 0 at the end.
  virtual ErrorNumber Read(int fd, char* buffer, size_t size, size_t& got) = 0;
};

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_FILE_SYSTEM_H_
