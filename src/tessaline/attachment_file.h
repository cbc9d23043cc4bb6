// Turning an attachment name into a path under the destination, and
// writing the file so that no reader ever sees half of it.
#ifndef TESSALINE_TESSALINE_ATTACHMENT_FILE_H_
#define TESSALINE_TESSALINE_ATTACHMENT_FILE_H_

#include <string>
#include <string_view>

#include "application/core/result.h"

namespace tessaline {

// True when the name may become a file directly inside the destination:
// it holds no "/" and no NUL byte, and is not "", "." or "..".
bool IsWritableAttachmentName(std::string_view name);

// The destination joined with the name and cleaned; with an empty
// destination, the cleaned name relative to the current directory.
std::string AttachmentTargetPath(std::string_view destination,
                                 std::string_view name);

enum class PathStatus { kExists, kMissing, kFailed };

// Whether something exists at `path` (following symbolic links). On
// kFailed, `error` holds the reason.
PathStatus QueryPathStatus(const std::string& path, Error& error);

// Creates `directory` and its missing parents with mode 0700 (before the
// umask). An existing directory is fine; anything else in the way fails.
Error CreateDirectories(const std::string& directory);

// The outcome of writing one file.
struct WriteFailure {
  // The target name itself was refused by the file system (too long, bytes
  // it cannot store, a directory of that name in the way): a problem of
  // this attachment, not of the destination.
  bool name_refused = false;
  Error error;
};

// Writes `content` to `target` atomically: the bytes go to a fresh
// temporary file (mode 0600) in the target's directory, which then
// replaces the target by rename. An existing file keeps its permission
// bits. Returns an empty WriteFailure on success.
WriteFailure WriteFileAtomically(const std::string& target,
                                 std::string_view content);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_ATTACHMENT_FILE_H_
