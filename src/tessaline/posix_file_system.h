// The FileSystem of a real run: the system calls themselves.
#ifndef TESSALINE_TESSALINE_POSIX_FILE_SYSTEM_H_
#define TESSALINE_TESSALINE_POSIX_FILE_SYSTEM_H_

#include "tessaline/file_system.h"

namespace tessaline {

// Implements FileSystem directly on the operating system and keeps no state of its own: open files
// and locks live in the UniqueFd the caller passes in, so separate objects can serve the state
// file and the filing walk. A descriptor is opened first and then passed by number to the steps
// that work on it. To make a new file durable under its name, call SyncData before Link or Rename
// and SyncDirectory after it.
class PosixFileSystem : public FileSystem {
 public:
  ErrorNumber Status(const std::string& path, struct stat& info) override;
  ErrorNumber StatusFollowingLinks(const std::string& path,
                                   struct stat& info) override;
  ErrorNumber MakeDirectory(const std::string& path, mode_t mode) override;
  ErrorNumber OpenUnnamed(const std::string& directory,
                          core::UniqueFd& file) override;
  ErrorNumber CreateTemporary(const std::string& directory, std::string& path,
                              core::UniqueFd& file) override;
  ErrorNumber LinkTemporary(int fd, const std::string& directory,
                            std::string& path) override;
  // A file larger than `limit` gives EFBIG, and `bytes` may then hold its beginning, so use
  // `bytes` only after 0.
  ErrorNumber ReadFile(const std::string& path, size_t limit,
                       std::string& bytes) override;
  ErrorNumber Write(int fd, std::string_view bytes) override;
  ErrorNumber SetMode(int fd, mode_t mode) override;
  ErrorNumber SyncData(int fd) override;
  ErrorNumber Link(int fd, const std::string& path) override;
  ErrorNumber Rename(const std::string& from, const std::string& to) override;
  ErrorNumber Remove(const std::string& path) override;
  ErrorNumber SyncDirectory(const std::string& directory) override;
  ErrorNumber LockFile(const std::string& path, core::UniqueFd& lock) override;
  void RemoveStaleTemporaries(const std::string& directory) override;
  ErrorNumber OpenForReading(const std::string& path,
                             core::UniqueFd& file) override;
  ErrorNumber Read(int fd, char* buffer, size_t size, size_t& got) override;
};

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_POSIX_FILE_SYSTEM_H_
