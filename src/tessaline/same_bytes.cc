#include "tessaline/same_bytes.h"

#include <errno.h>
#include <sys/stat.h>

#include <array>
#include <cstring>

#include "application/core/system_error.h"

namespace tessaline {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;

}  // namespace

FileAtPath CompareWithFile(FileSystem& files, const std::string& path,
                           std::string_view content, core::Error& error) {
  struct stat info;
  if (const int error_number = files.Status(path, info)) {
    if (error_number == ENOENT) return FileAtPath::kMissing;
    error = core::PathError("stat", path, error_number);
    return FileAtPath::kFailed;
  }
  if (!S_ISREG(info.st_mode) ||
      static_cast<unsigned long long>(info.st_size) != content.size()) {
    return FileAtPath::kOtherBytes;
  }
  // What cannot be read cannot be shown to be the same: it is kept.
  core::UniqueFd file;
  if (files.OpenForReading(path, file) != 0) return FileAtPath::kOtherBytes;
  std::array<char, kChunkBytes> chunk;
  size_t compared = 0;
  while (true) {
    size_t got = 0;
    if (files.Read(file.get(), chunk.data(), chunk.size(), got) != 0) {
      return FileAtPath::kOtherBytes;
    }
    if (got == 0) break;
    if (got > content.size() - compared ||
        std::memcmp(chunk.data(), content.data() + compared, got) != 0) {
      return FileAtPath::kOtherBytes;
    }
    compared += got;
  }
  return compared == content.size() ? FileAtPath::kSameBytes
                                    : FileAtPath::kOtherBytes;
}

}  // namespace tessaline
