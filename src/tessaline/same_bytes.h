// Whether a file already holds an attachment's bytes.
#ifndef TESSALINE_TESSALINE_SAME_BYTES_H_
#define TESSALINE_TESSALINE_SAME_BYTES_H_

#include <string>
#include <string_view>

#include "application/core/result.h"
#include "tessaline/file_system.h"

namespace tessaline {

enum class FileAtPath {
  kMissing,
  kSameBytes,   // a regular file holding exactly `content`
  kOtherBytes,  // anything else: other bytes, a directory, a link, unreadable
  kFailed,      // the status query failed; `error` says why
};

// What stands at `path` (not following a symbolic link) compared with
// `content`: the sizes first, the bytes only when the sizes agree, read in
// chunks, so a large file is never held in memory.
[[nodiscard]] FileAtPath CompareWithFile(FileSystem& files,
                                         const std::string& path,
                                         std::string_view content,
                                         core::Error& error);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_SAME_BYTES_H_
