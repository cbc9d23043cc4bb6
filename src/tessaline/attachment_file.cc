#include "tessaline/attachment_file.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "application/core/clean_path.h"
#include "application/core/system_error.h"
#include "tessaline/durable_file.h"
#include "tessaline/temporary_files.h"

namespace tessaline {
namespace {

// open(2) with O_TMPFILE refuses where the file system has no unnamed
// files (or the kernel does not know the flag).
bool IsUnnamedFileRefusal(int error_number) {
  return error_number == EOPNOTSUPP || error_number == EISDIR ||
         error_number == EINVAL;
}

// Failures that the name causes, not the destination: too long, bytes the
// file system cannot store, or a directory of that name in the way.
bool IsNameRefusal(int error_number) {
  return error_number == ENAMETOOLONG || error_number == EILSEQ ||
         error_number == EINVAL || error_number == EISDIR;
}

}  // namespace

bool IsWritableAttachmentName(std::string_view name) {
  // "", "." and ".." name the destination or its parent, not a file in it.
  return !name.empty() && name != "." && name != "..";
}

std::string AttachmentTargetPath(std::string_view destination,
                                 std::string_view name) {
  if (destination.empty()) return core::CleanPath(name);
  std::string joined(destination);
  joined += '/';
  joined += name;
  return core::CleanPath(joined);
}

core::Error CreateDirectories(FileSystem& files, const std::string& directory) {
  struct stat info;
  if (files.StatusFollowingLinks(directory, info) == 0) {
    if (S_ISDIR(info.st_mode)) return core::Ok();
    return core::PathError("mkdir", directory, ENOTDIR);
  }
  if (directory.empty()) return core::PathError("mkdir", directory, ENOENT);
  // Create each missing element from the top down.
  size_t position = directory[0] == '/' ? 1 : 0;
  while (position <= directory.size()) {
    size_t end = directory.find('/', position);
    if (end == std::string::npos) end = directory.size();
    const std::string prefix = directory.substr(0, end);
    position = end + 1;
    if (prefix.empty() || prefix.back() == '/') continue;
    const int error_number = files.MakeDirectory(prefix, 0700);
    if (error_number == 0) continue;
    if (error_number == EEXIST &&
        files.StatusFollowingLinks(prefix, info) == 0 &&
        S_ISDIR(info.st_mode)) {
      continue;
    }
    return core::PathError("mkdir", prefix,
                           error_number == EEXIST ? ENOTDIR : error_number);
  }
  return core::Ok();
}

WriteFailure AttachmentWriter::Write(const std::string& target,
                                     std::string_view content) {
  const std::string directory = ParentDirectory(target);
  // The name errors give for a temporary, as open(2) of mkstemp's pattern.
  const std::string pattern =
      directory + "/" + std::string(kTemporaryPrefix) + "XXXXXX";
  struct stat existing;
  const bool exists = files_.Status(target, existing) == 0;

  PendingFile file(files_);
  if (unnamed_files_) {
    const int error_number = files_.OpenUnnamed(directory, file.fd);
    if (IsUnnamedFileRefusal(error_number)) {
      unnamed_files_ = false;
    } else if (error_number != 0) {
      return {false, core::PathError("open", pattern, error_number)};
    }
  }
  if (!file.fd.valid()) {
    if (int error_number =
            files_.CreateTemporary(directory, file.path, file.fd)) {
      return {false, core::PathError("open", pattern, error_number)};
    }
  }
  const std::string& written = file.path.empty() ? target : file.path;
  // A new file already has 0600 less the umask from its creation.
  std::optional<mode_t> kept_mode;
  if (exists && S_ISREG(existing.st_mode)) kept_mode = existing.st_mode & 07777;
  if (core::Error error =
          WriteAndSync(files_, file.fd.get(), content, kept_mode, written)) {
    return {false, error};
  }
  // Taking the name reads as a rename in messages, whichever call does it.
  if (file.path.empty()) {
    const int error_number =
        exists ? ErrorNumber(EEXIST) : files_.Link(file.fd.get(), target);
    if (error_number == 0) {
      NoteNewName(directory);
      return {};
    }
    if (error_number != EEXIST) {
      return {IsNameRefusal(error_number),
              core::PathError("rename", target, error_number)};
    }
    // A link cannot replace a file: the file gets a temporary name first.
    if (int link_error =
            files_.LinkTemporary(file.fd.get(), directory, file.path)) {
      return {false, core::PathError("link", pattern, link_error)};
    }
  }
  if (int error_number = files_.Rename(file.path, target)) {
    return {IsNameRefusal(error_number),
            core::PathError("rename", target, error_number)};
  }
  file.path.clear();
  NoteNewName(directory);
  return {};
}

core::Error AttachmentWriter::SyncDirectories() {
  std::vector<std::string> directories;
  directories.swap(unsynced_directories_);
  core::Error first;
  for (const std::string& directory : directories) {
    const int error_number = files_.SyncDirectory(directory);
    if (error_number != 0 && first.ok()) {
      first = core::PathError("fsync", directory, error_number);
    }
  }
  return first;
}

void AttachmentWriter::NoteNewName(const std::string& directory) {
  if (std::find(unsynced_directories_.begin(), unsynced_directories_.end(),
                directory) == unsynced_directories_.end()) {
    unsynced_directories_.push_back(directory);
  }
}

}  // namespace tessaline
