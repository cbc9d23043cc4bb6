#include "tessaline/temporary_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <random>

#include "application/core/free_with.h"

namespace tessaline {
namespace {

constexpr std::string_view kNameCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kRandomLength = 6;
// As many fresh names as mkstemp would try before giving up.
constexpr int kAttempts = 100;

std::string NewTemporaryPath(const std::string& directory) {
  static std::mt19937_64 random{std::random_device()()};
  std::uniform_int_distribution<size_t> pick(0, kNameCharacters.size() - 1);
  std::string path = directory;
  path += '/';
  path += kTemporaryPrefix;
  for (size_t i = 0; i < kRandomLength; ++i) {
    path += kNameCharacters[pick(random)];
  }
  return path;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `path` still names the file open as `fd`.
bool NamesFile(const std::string& path, int fd) {
  struct stat named, open;
  return lstat(path.c_str(), &named) == 0 && fstat(fd, &open) == 0 &&
         SameFile(named, open);
}

using DirPtr = std::unique_ptr<DIR, core::FreeWith<closedir>>;

// Removes `name` in `directory` when it is a temporary nobody holds.
void RemoveIfStale(int directory, const char* name) {
  core::UniqueFd file(
      openat(directory, name,
             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat open, named;
  if (!file.valid() || fstat(file.get(), &open) != 0 ||
      !S_ISREG(open.st_mode) || flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    return;
  }
  // Holding the lock, the name must still be this file: the run that
  // created it may have let it go between its create and its lock.
  if (fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameFile(named, open)) {
    unlinkat(directory, name, 0);
  }
}

}  // namespace

bool IsTemporaryName(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix)) return false;
  name.remove_prefix(kTemporaryPrefix.size());
  return name.size() == kRandomLength &&
         name.find_first_not_of(kNameCharacters) == std::string_view::npos;
}

int LinkUnnamedFile(int fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(),
             AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  return errno;
}

int CreateLockedTemporary(const std::string& directory, std::string& path,
                          core::UniqueFd& file) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string candidate = NewTemporaryPath(directory);
    core::UniqueFd created(
        open(candidate.c_str(),
             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!created.valid()) {
      if (errno == EEXIST) continue;
      return errno;
    }
    // Until the lock is taken another run's cleaning may take the file
    // for a stale one: then it holds the lock, or has removed the name.
    if (flock(created.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) continue;
      const int error_number = errno;
      unlink(candidate.c_str());
      return error_number;
    }
    if (!NamesFile(candidate, created.get())) continue;
    path = std::move(candidate);
    file = std::move(created);
    return 0;
  }
  return EEXIST;
}

int LinkLockedTemporary(int fd, const std::string& directory,
                        std::string& path) {
  // Locked before it has a name, so no cleaning ever finds it unlocked.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string candidate = NewTemporaryPath(directory);
    const int error_number = LinkUnnamedFile(fd, candidate);
    if (error_number == EEXIST) continue;
    if (error_number == 0) path = std::move(candidate);
    return error_number;
  }
  return EEXIST;
}

void RemoveStaleTemporaries(const std::string& directory) {
  DirPtr dir(opendir(directory.c_str()));
  if (!dir) return;
  while (const dirent* entry = readdir(dir.get())) {
    if (!IsTemporaryName(entry->d_name)) continue;
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    RemoveIfStale(dirfd(dir.get()), entry->d_name);
  }
}

}  // namespace tessaline
