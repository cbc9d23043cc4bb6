/*
 * Reads and replaces the store file and provides the lock that keeps runs apart. ReadStore checks
 * the opened file's type, owner, mode and size before it hands the bytes to ParseStore; WriteStore
 * turns a store into text and has the file replaced. Neither takes the lock itself, so a caller
 * that reads, refreshes and writes must hold one StoreLock across all three steps.
 */
#include "token/store_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "application/core/format.h"
#include "application/core/replace_file.h"
#include "application/core/system_error.h"

namespace tessaline::token {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kLockRetry{20};

// Keeps the permission bits and drops the file type: 0100644 gives "0644".
std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

core::Result<StoreLock> StoreLock::Acquire(const std::string& store_path,
                                           std::chrono::milliseconds wait) {
  // The lock sits on a file of its own because the store is replaced whole: a lock on the store
  // would stay with the old file while another run locked the new one.
  const std::string path = store_path + ".lock";
  core::UniqueFd file(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return core::PathError("open", path, errno);
  const Clock::time_point deadline = Clock::now() + wait;
  // flock has no timeout, so it is tried without blocking every 20 ms. With a wait of 50 ms the
  // tries come at about 0, 20, 40 and 60 ms; with a wait of 0 there is one try.
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return core::PathError("lock", path, errno);
    }
    if (Clock::now() >= deadline) {
      return core::Errorf("%s is locked by another run", path);
    }
    std::this_thread::sleep_for(kLockRetry);
  }
  return StoreLock(std::move(file));
}

core::Result<TokenStore> ReadStore(const std::string& path) {
  core::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) {
    // errno is saved at once, since building the error may change it before the ENOENT test.
    const int error = errno;
    core::Error failure = core::PathError("open", path, error);
    if (error == ENOENT) return failure.WithKind(core::ErrorKind::kNonexistent);
    return failure;
  }
  struct stat status {};
  // fstat asks about the open descriptor, so the checks below hold for the very file that is read,
  // even if the path is replaced meanwhile.
  if (::fstat(file.get(), &status) != 0) {
    return core::PathError("stat", path, errno);
  }
  if (!S_ISREG(status.st_mode)) {
    return core::Errorf("%s is not a regular file", path);
  }
  if (status.st_uid != ::geteuid()) {
    return core::Errorf(
        "%s belongs to user %d: tessaline-token uses only a store of the user "
        "it runs as",
        path, status.st_uid);
  }
  // Any group or other bit refuses the store: 0644 & 077 is 044, while 0600 and 0400 give 0.
  if ((status.st_mode & 077) != 0) {
    return core::Errorf(
        "%s has mode %s: tessaline-token uses only a store that its owner "
        "alone can read and write (chmod 600 %s)",
        path, ModeText(status.st_mode), path);
  }
  if (status.st_size > static_cast<off_t>(kMaxStoreSize)) {
    return core::Errorf("%s is longer than %d bytes: not a token store", path,
                        kMaxStoreSize);
  }
  // One buffer of the store's size and one byte more, wiped after parsing.
  std::string text(kMaxStoreSize + 1, '\0');
  size_t held = 0;
  // The file may grow after fstat. The extra byte shows it: 65537 bytes held exceed the limit of
  // 65536, and ParseStore refuses them.
  while (held < text.size()) {
    const ssize_t count =
        ::read(file.get(), text.data() + held, text.size() - held);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      core::WipeString(text);
      return core::PathError("read", path, errno);
    }
    if (count == 0) break;
    held += static_cast<size_t>(count);
  }
  core::Result<TokenStore> store =
      ParseStore(std::string_view(text.data(), held));
  // The parsed store has strings of its own, so the buffer can be wiped here for success and
  // failure alike.
  core::WipeString(text);
  if (!store) return store.error().Wrap(path);
  return store;
}

core::Error WriteStore(const std::string& path, const TokenStore& store) {
  core::Result<core::Secret> text = StoreText(store);
  if (!text) return text.error();
  return core::ReplaceFileDurably(path, text->view(), 0600);
}

}  // namespace tessaline::token
