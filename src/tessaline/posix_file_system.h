// The FileSystem of a real run: the system calls themselves.
#ifndef TESSALINE_TESSALINE_POSIX_FILE_SYSTEM_H_
#define TESSALINE_TESSALINE_POSIX_FILE_SYSTEM_H_

#include "tessaline/file_system.h"

namespace tessaline {

class PosixFileSystem : public FileSystem {
 public:
  [[nodiscard]] int Status(const std::string& path, struct stat& info) override;
  [[nodiscard]] int StatusFollowingLinks(const std::string& path,
                                         struct stat& info) override;
  [[nodiscard]] int MakeDirectory(const std::string& path,
                                  mode_t mode) override;
  [[nodiscard]] int OpenUnnamed(const std::string& directory,
                                core::UniqueFd& file) override;
  [[nodiscard]] int CreateTemporary(const std::string& directory,
                                    std::string& path,
                                    core::UniqueFd& file) override;
  [[nodiscard]] int LinkTemporary(int fd, const std::string& directory,
                                  std::string& path) override;
  [[nodiscard]] int Write(int fd, std::string_view bytes) override;
  [[nodiscard]] int SetMode(int fd, mode_t mode) override;
  [[nodiscard]] int SyncData(int fd) override;
  [[nodiscard]] int Link(int fd, const std::string& path) override;
  [[nodiscard]] int Rename(const std::string& from,
                           const std::string& to) override;
  [[nodiscard]] int Remove(const std::string& path) override;
  [[nodiscard]] int SyncDirectory(const std::string& directory) override;
  void RemoveStaleTemporaries(const std::string& directory) override;
};

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_POSIX_FILE_SYSTEM_H_
