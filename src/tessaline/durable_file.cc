/*
 * Replaces a file by filling a temporary through WriteAndSync, renaming it over the target and
 * syncing the directory, stopping at the first step that fails. Until the rename succeeds,
 * PendingFile's destructor removes the temporary on each early return. ReadKeptFile is the reading
 * counterpart.
 */
#include "tessaline/durable_file.h"

#include <errno.h>

#include "application/core/system_error.h"
#include "tessaline/temporary_files.h"

namespace tessaline {

std::string ParentDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/state" the slash is at 0, and substr(0, 0) would give an empty path instead of the root.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

core::Error WriteAndSync(FileSystem& files, int fd, std::string_view bytes,
                         std::optional<mode_t> mode, const std::string& name) {
  if (int error_number = files.Write(fd, bytes)) {
    return core::PathError("write", name, error_number);
  }
  // Without a mode the file keeps the bits it was created with.
  if (mode) {
    if (int error_number = files.SetMode(fd, *mode)) {
      return core::PathError("chmod", name, error_number);
    }
  }
  // Before the file takes its name: after a power loss the name must not
  // stand for a short or empty file.
  if (int error_number = files.SyncData(fd)) {
    return core::PathError("fdatasync", name, error_number);
  }
  return core::Ok();
}

core::Error ReplaceFileDurably(FileSystem& files, const std::string& path,
                               std::string_view bytes, mode_t mode) {
  // The temporary shares the target's directory because rename(2) cannot cross file systems.
  const std::string directory = ParentDirectory(path);
  PendingFile file(files);
  if (int error_number = files.CreateTemporary(directory, file.path, file.fd)) {
    // The name errors give for a temporary, as open(2) of mkstemp's pattern.
    return core::PathError(
        "open", directory + "/" + std::string(kTemporaryPrefix) + "XXXXXX",
        error_number);
  }
  if (core::Error error =
          WriteAndSync(files, file.fd.get(), bytes, mode, file.path)) {
    return error;
  }
  if (int error_number = files.Rename(file.path, path)) {
    return core::PathError("rename", path, error_number);
  }
  // The temporary name no longer exists, so PendingFile must not try to remove it.
  file.path.clear();
  // The rename changes the directory, not the file's data, so the earlier fdatasync does not cover
  // it.
  if (int error_number = files.SyncDirectory(directory)) {
    return core::PathError("fsync", directory, error_number);
  }
  return core::Ok();
}

core::Result<std::string> ReadKeptFile(FileSystem& files,
                                       const std::string& path, size_t limit) {
  std::string bytes;
  const int error_number = files.ReadFile(path, limit, bytes);
  if (error_number == 0) return bytes;
  const core::Error error = core::PathError("read", path, error_number);
  // The kind lets a caller tell a missing file from an unreadable one.
  if (error_number == ENOENT) {
    return error.WithKind(core::ErrorKind::kNonexistent);
  }
  return error;
}

}  // namespace tessaline
