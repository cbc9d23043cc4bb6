// Writing the files the program keeps so that a reader, a crash or a power
// loss never finds half of one: the bytes are synced before the file takes
// its name, and the name's directory is synced after.
#ifndef TESSALINE_TESSALINE_DURABLE_FILE_H_
#define TESSALINE_TESSALINE_DURABLE_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "application/core/result.h"
#include "application/core/unique_fd.h"
#include "tessaline/file_system.h"

namespace tessaline {

// The directory part of `path`: "." without a slash, "/" at the root.
std::string ParentDirectory(const std::string& path);

// A file being written: its descriptor, and its temporary name while it
// has one, which is removed unless the file reached its target (the
// owner clears `path` once it has).
struct PendingFile {
  explicit PendingFile(FileSystem& files) : files(files) {}
  ~PendingFile() {
    if (!path.empty()) (void)files.Remove(path);
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  FileSystem& files;
  std::string path;
  core::UniqueFd fd;
};

// Writes `bytes` to `fd`, gives it `mode` when there is one and syncs its
// data. `name` is the path errors give: "write <name>: ...", "chmod
// <name>: ...", "fdatasync <name>: ...".
core::Error WriteAndSync(FileSystem& files, int fd, std::string_view bytes,
                         std::optional<mode_t> mode, const std::string& name);

// Replaces the file at `path` with `bytes`, mode `mode`: a locked temporary
// beside it is written and synced, renamed over `path`, and the directory
// synced. On failure the old file stands untouched and no temporary stays.
core::Error ReplaceFileDurably(FileSystem& files, const std::string& path,
                               std::string_view bytes, mode_t mode);

// Every byte of the file at `path`, at most `limit` of them. A missing file
// is an error of kind kNonexistent; one longer than `limit` fails "read
// <path>: file too large".
core::Result<std::string> ReadKeptFile(FileSystem& files,
                                       const std::string& path, size_t limit);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_DURABLE_FILE_H_
