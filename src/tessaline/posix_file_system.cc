/*
 * Turns file operations into Linux system calls and hands failures back as errno values, 0 meaning
 * success; only the removal of stale temporaries reports nothing. Operations of one call mostly go
 * through Outcome, while reads and writes loop so that an interrupting signal does not surface as
 * an error. Opened descriptors go to the caller in a UniqueFd; writing, setting the mode and
 * syncing data take the bare number and leave it open.
 */
#include "tessaline/posix_file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tessaline/temporary_files.h"

namespace tessaline {
namespace {

// 0 when `result` is 0, else errno.
int Outcome(int result) { return result == 0 ? 0 : errno; }

}  // namespace

ErrorNumber PosixFileSystem::Status(const std::string& path,
                                    struct stat& info) {
  // A symbolic link is reported as itself, so a dangling link succeeds here and gives ENOENT from
  // StatusFollowingLinks.
  return Outcome(lstat(path.c_str(), &info));
}

ErrorNumber PosixFileSystem::StatusFollowingLinks(const std::string& path,
                                                  struct stat& info) {
  return Outcome(stat(path.c_str(), &info));
}

ErrorNumber PosixFileSystem::MakeDirectory(const std::string& path,
                                           mode_t mode) {
  return Outcome(mkdir(path.c_str(), mode));
}

ErrorNumber PosixFileSystem::OpenUnnamed(const std::string& directory,
                                         core::UniqueFd& file) {
  // An unnamed file gets its name through /proc/self/fd; without /proc
  // there is no way to give it one.
  static const bool proc_mounted = access("/proc/self/fd", X_OK) == 0;
  if (!proc_mounted) return EOPNOTSUPP;
  file.reset(open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  return file.valid() ? 0 : errno;
}

ErrorNumber PosixFileSystem::CreateTemporary(const std::string& directory,
                                             std::string& path,
                                             core::UniqueFd& file) {
  return CreateLockedTemporary(directory, path, file);
}

ErrorNumber PosixFileSystem::LinkTemporary(int fd, const std::string& directory,
                                           std::string& path) {
  return LinkLockedTemporary(fd, directory, path);
}

ErrorNumber PosixFileSystem::ReadFile(const std::string& path, size_t limit,
                                      std::string& bytes) {
  const core::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return errno;
  bytes.clear();
  char buffer[65536];
  while (true) {
    const ssize_t count = read(file.get(), buffer, sizeof buffer);
    if (count == 0) return 0;
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Compared with the room left, which cannot wrap because `bytes` never grows past `limit`.
    // With a limit of 100000, a first read of 65536 leaves 34464, so a second of 40000 gives
    // EFBIG; a file of exactly 100000 bytes passes.
    if (static_cast<size_t>(count) > limit - bytes.size()) return EFBIG;
    bytes.append(buffer, static_cast<size_t>(count));
  }
}

ErrorNumber PosixFileSystem::Write(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

ErrorNumber PosixFileSystem::SetMode(int fd, mode_t mode) {
  return Outcome(fchmod(fd, mode));
}

ErrorNumber PosixFileSystem::SyncData(int fd) { return Outcome(fdatasync(fd)); }

ErrorNumber PosixFileSystem::Link(int fd, const std::string& path) {
  return LinkUnnamedFile(fd, path);
}

ErrorNumber PosixFileSystem::Rename(const std::string& from,
                                    const std::string& to) {
  return Outcome(rename(from.c_str(), to.c_str()));
}

ErrorNumber PosixFileSystem::Remove(const std::string& path) {
  return Outcome(unlink(path.c_str()));
}

ErrorNumber PosixFileSystem::SyncDirectory(const std::string& directory) {
  core::UniqueFd dir(
      open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return errno;
  // Makes names entered by Link or Rename durable, which SyncData on the file itself does not
  // promise.
  return Outcome(fsync(dir.get()));
}

ErrorNumber PosixFileSystem::LockFile(const std::string& path,
                                      core::UniqueFd& lock) {
  core::UniqueFd file(
      open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  // In a directory the run may not write, an existing lock file still
  // locks: flock needs no write access.
  if (!file.valid() && (errno == EACCES || errno == EROFS)) {
    // Opened without O_CREAT, so a lock file that does not exist ends in ENOENT here, not in the
    // first errno.
    file.reset(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!file.valid()) return errno;
  if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) return errno;
  // Handed over only once locked, since the lock lasts while the descriptor stays open. A lock
  // held elsewhere returns EWOULDBLOCK at once and leaves `lock` untouched.
  lock = std::move(file);
  return 0;
}

void PosixFileSystem::RemoveStaleTemporaries(const std::string& directory) {
  // Qualified because the bare name would find this method and recurse without end.
  tessaline::RemoveStaleTemporaries(directory);
}

ErrorNumber PosixFileSystem::OpenForReading(const std::string& path,
                                            core::UniqueFd& file) {
  // O_NONBLOCK keeps a FIFO without a writer from hanging the open; a symbolic link as the last
  // component fails with ELOOP.
  file.reset(open(path.c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  return file.valid() ? 0 : errno;
}

ErrorNumber PosixFileSystem::Read(int fd, char* buffer, size_t size,
                                  size_t& got) {
  while (true) {
    const ssize_t count = read(fd, buffer, size);
    if (count >= 0) {
      // May be less than `size`; 0 means end of file. On an error `got` keeps its old value.
      got = static_cast<size_t>(count);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

}  // namespace tessaline
