#include "imap/growing_text.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace tessaline::imap {
namespace {

// Below this the old buffer is small enough to copy the ordinary way.
constexpr size_t kReleasingThreshold = size_t{1} << 20;
constexpr size_t kSlice = size_t{1} << 20;

size_t PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Drops the whole pages inside [begin, end) of a buffer whose contents
// are no longer needed. Only pages lying entirely within the range are
// touched, so no other allocation shares them. Failure only means the
// memory is returned later, when the buffer is freed. Returns where the
// next release may start.
const char* ReleasePages(const char* begin, const char* end) {
  const size_t page = PageSize();
  const uintptr_t first =
      (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
  const uintptr_t last = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
  if (last > first) {
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    return reinterpret_cast<const char*>(last);
  }
  return begin;
}

}  // namespace

void AppendToGrowingText(std::string& text, std::string_view bytes) {
  const size_t needed = text.size() + bytes.size();
  if (needed <= text.capacity() || text.size() < kReleasingThreshold) {
    text.append(bytes);
    return;
  }
  std::string grown;
  grown.reserve(std::max(needed, 2 * text.capacity()));
  const char* const old = text.data();
  const char* released = old;
  for (size_t copied = 0; copied < text.size();) {
    const size_t slice = std::min(kSlice, text.size() - copied);
    grown.append(old + copied, slice);
    copied += slice;
    released = ReleasePages(released, old + copied);
  }
  grown.append(bytes);
  text.swap(grown);
}

}  // namespace tessaline::imap
