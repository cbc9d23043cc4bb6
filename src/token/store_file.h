// The token store on disk: one file of mode 0600 that only its owner may
// read, replaced whole and durably, never rewritten in place, by one run
// at a time.
#ifndef TESSALINE_TOKEN_STORE_FILE_H_
#define TESSALINE_TOKEN_STORE_FILE_H_

#include <chrono>
#include <string>

#include "application/core/result.h"
#include "application/core/unique_fd.h"
#include "token/store.h"

namespace tessaline::token {

// An exclusive lock (flock) on "<store>.lock" beside the store, held until
// the object goes away. Runs that read, refresh and write the store hold
// it throughout, so a second run waits and then finds the fresh token.
class StoreLock {
 public:
  // Waits at most `wait` for a run that holds it. Fails with the
  // operating system's text, or "<path> is locked by another run" after
  // the wait.
  static core::Result<StoreLock> Acquire(const std::string& store_path,
                                         std::chrono::milliseconds wait);

 private:
  explicit StoreLock(core::UniqueFd file) : file_(std::move(file)) {}
  core::UniqueFd file_;
};

// Reads and parses the store. Refuses a store that is not a regular file,
// that belongs to another user, or that others may read or write
// ("<path> has mode 0644: tessaline-token uses a store that only its owner
// can read and write (chmod 600 <path>)"). Fails with kNonexistent when
// there is none.
core::Result<TokenStore> ReadStore(const std::string& path);

// Replaces the store durably with mode 0600.
core::Error WriteStore(const std::string& path, const TokenStore& store);

}  // namespace tessaline::token

#endif  // TESSALINE_TOKEN_STORE_FILE_H_
