// Appending to a text that may grow to hundreds of megabytes (a message
// sent as a literal) without holding two full copies while it grows.
#ifndef TESSALINE_IMAP_GROWING_TEXT_H_
#define TESSALINE_IMAP_GROWING_TEXT_H_

#include <string>
#include <string_view>

namespace tessaline::imap {

// Appends `bytes` to `text`. When `text` must move to a larger buffer and
// is large, its bytes are copied over in slices and each slice's pages of
// the old buffer are handed back to the kernel as soon as they are
// copied, so resident memory stays near one copy plus a slice. The
// capacity still doubles, so appending stays amortised linear.
void AppendToGrowingText(std::string& text, std::string_view bytes);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_GROWING_TEXT_H_
