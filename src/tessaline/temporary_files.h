// Files that get their name only when they are complete: unnamed
// (O_TMPFILE) files, and named temporaries ".tessaline-XXXXXX" where the
// file system has no unnamed ones.
//
// A run holds an exclusive flock on each named temporary for as long as
// the temporary exists. One whose lock can be taken was left by a run that
// is gone, and any later run removes it.
#ifndef TESSALINE_TESSALINE_TEMPORARY_FILES_H_
#define TESSALINE_TESSALINE_TEMPORARY_FILES_H_

#include <string>
#include <string_view>

#include "application/core/unique_fd.h"

namespace tessaline {

inline constexpr std::string_view kTemporaryPrefix = ".tessaline-";

// True for the names CreateLockedTemporary and LinkLockedTemporary give:
// the prefix and six letters or digits.
bool IsTemporaryName(std::string_view name);

// Gives the unnamed file `fd` the name `path` (linkat through
// /proc/self/fd). Returns 0 or an errno value; EEXIST when `path` exists.
int LinkUnnamedFile(int fd, const std::string& path);

// Creates a temporary in `directory` (mode 0600 less the umask) and locks
// it. Returns 0 or an errno value.
int CreateLockedTemporary(const std::string& directory, std::string& path,
                          core::UniqueFd& file);

// Locks the unnamed file `fd` and links it under a fresh temporary name
// in `directory`. Returns 0 or an errno value.
int LinkLockedTemporary(int fd, const std::string& directory,
                        std::string& path);

// Removes the temporaries in `directory` whose lock can be taken.
void RemoveStaleTemporaries(const std::string& directory);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_TEMPORARY_FILES_H_
