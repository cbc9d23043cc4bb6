/*
 * Serves bytes from memory in limited pieces by moving a view forward; the bytes are not owned and
 * must outlive the source.
 */
#include "imap/byte_stream.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace tessaline::imap {

core::Result<size_t> MemoryByteSource::Read(char* buffer, size_t capacity) {
  if (bytes_.empty()) return core::Error(std::string(kEndOfStream));
  const size_t count = std::min({capacity, piece_size_, bytes_.size()});
  std::memcpy(buffer, bytes_.data(), count);
  bytes_.remove_prefix(count);
  return count;
}

}  // namespace tessaline::imap
