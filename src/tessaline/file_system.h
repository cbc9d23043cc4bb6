// Every file-system call that filing an attachment makes on the
// destination, behind an interface so that tests can make any one fail.
#ifndef TESSALINE_TESSALINE_FILE_SYSTEM_H_
#define TESSALINE_TESSALINE_FILE_SYSTEM_H_

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "application/core/unique_fd.h"

namespace tessaline {

// Every call returns 0 on success or the errno value of the failure, which
// no caller may drop.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // lstat(2).
  [[nodiscard]] virtual int Status(const std::string& path,
                                   struct stat& info) = 0;

  // stat(2): follows a symbolic link, where Status does not.
  [[nodiscard]] virtual int StatusFollowingLinks(const std::string& path,
                                                 struct stat& info) = 0;

  // mkdir(2).
  [[nodiscard]] virtual int MakeDirectory(const std::string& path,
                                          mode_t mode) = 0;

  // Opens a file without a name in `directory` for writing (O_TMPFILE),
  // mode 0600 less the umask. EOPNOTSUPP, EISDIR or EINVAL: the file
  // system cannot do that, and a named temporary is used instead.
  [[nodiscard]] virtual int OpenUnnamed(const std::string& directory,
                                        core::UniqueFd& file) = 0;

  // Creates a fresh named temporary in `directory`, mode 0600 less the
  // umask, locked so that no other run takes it for a stale one; sets
  // `path` to its name.
  [[nodiscard]] virtual int CreateTemporary(const std::string& directory,
                                            std::string& path,
                                            core::UniqueFd& file) = 0;

  // Gives the unnamed file `fd` a fresh temporary name in `directory`,
  // locked like those of CreateTemporary; sets `path` to it.
  [[nodiscard]] virtual int LinkTemporary(int fd, const std::string& directory,
                                          std::string& path) = 0;

  // Writes all of `bytes`.
  [[nodiscard]] virtual int Write(int fd, std::string_view bytes) = 0;

  // fchmod(2).
  [[nodiscard]] virtual int SetMode(int fd, mode_t mode) = 0;

  // fdatasync(2): the bytes are on the disk.
  [[nodiscard]] virtual int SyncData(int fd) = 0;

  // Gives the unnamed file `fd` the name `path`, which must not exist.
  [[nodiscard]] virtual int Link(int fd, const std::string& path) = 0;

  // rename(2).
  [[nodiscard]] virtual int Rename(const std::string& from,
                                   const std::string& to) = 0;

  // unlink(2).
  [[nodiscard]] virtual int Remove(const std::string& path) = 0;

  // fsync(2) of a directory: its entries are on the disk.
  [[nodiscard]] virtual int SyncDirectory(const std::string& directory) = 0;

  // Removes the temporaries in `directory` that earlier runs left and no
  // running process holds. Best effort: what cannot be removed stays.
  virtual void RemoveStaleTemporaries(const std::string& directory) = 0;
};

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_FILE_SYSTEM_H_
