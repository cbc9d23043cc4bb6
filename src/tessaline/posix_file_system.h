// The FileSystem of a real run: the system calls themselves.
#ifndef TESSALINE_TESSALINE_POSIX_FILE_SYSTEM_H_
#define TESSALINE_TESSALINE_POSIX_FILE_SYSTEM_H_

#include "tessaline/file_system.h"

namespace tessaline {

class PosixFileSystem : public FileSystem {
 public:
  int Status(const std::string& path, struct stat& info) override;
  int OpenUnnamed(const std::string& directory, core::UniqueFd& file) override;
  int CreateTemporary(const std::string& directory, std::string& path,
                      core::UniqueFd& file) override;
  int LinkTemporary(int fd, const std::string& directory,
                    std::string& path) override;
  int Write(int fd, std::string_view bytes) override;
  int SetMode(int fd, mode_t mode) override;
  int SyncData(int fd) override;
  int Link(int fd, const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Remove(const std::string& path) override;
  int SyncDirectory(const std::string& directory) override;
  void RemoveStaleTemporaries(const std::string& directory) override;
};

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_POSIX_FILE_SYSTEM_H_
