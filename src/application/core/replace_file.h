// Replacing a small file whole, so that a crash or a kill at any moment
// leaves either the old file or the new one, never a mix or an empty file.
#ifndef TESSALINE_APPLICATION_CORE_REPLACE_FILE_H_
#define TESSALINE_APPLICATION_CORE_REPLACE_FILE_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "application/core/result.h"

namespace tessaline::core {

// The temporary a replacement of `path` writes first: "<path>.new".
std::string ReplacementPath(const std::string& path);

// Writes `bytes` to the temporary beside `path` (removed first, created
// afresh with `mode`, never through a symbolic link), flushes its data to
// the disk (fdatasync), renames it over `path` and flushes the directory
// (fsync), so the rename itself survives a crash. Callers that may run at
// the same time serialise on a lock of their own: the temporary has one
// name, so a temporary a killed writer left behind is simply replaced.
// Fails with the operating system's text for the step that failed, and
// removes the temporary then.
Error ReplaceFileDurably(const std::string& path, std::string_view bytes,
                         mode_t mode);

}  // namespace tessaline::core

#endif  // TESSALINE_APPLICATION_CORE_REPLACE_FILE_H_
