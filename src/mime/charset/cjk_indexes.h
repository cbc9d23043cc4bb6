// Pointer-to-code-point indexes of the East Asian encodings, in the shape
// the Encoding Standard's decoders use, filled from ICU's converters.
#ifndef TESSALINE_MIME_CHARSET_CJK_INDEXES_H_
#define TESSALINE_MIME_CHARSET_CJK_INDEXES_H_

#include <cstdint>
#include <vector>

#include "mime/charset/icu_converter.h"

namespace tessaline::mime {

enum class CjkIndex { kGb18030, kBig5, kJis0208, kJis0212, kEucKr };

// The code point at `pointer`, or 0 when the index has none there.
class CjkIndexTable {
 public:
  char32_t At(int64_t pointer) const {
    return pointer >= 0 && pointer < static_cast<int64_t>(code_points_.size())
               ? code_points_[pointer]
               : 0;
  }

 private:
  friend const CjkIndexTable& GetCjkIndex(CjkIndex index);
  std::vector<char32_t> code_points_;
};

// Built on first use and kept for the life of the process.
const CjkIndexTable& GetCjkIndex(CjkIndex index);

// Four-byte GB 18030 sequences by pointer, decoded by an ICU converter of
// its own (one per decoder: converters are not thread-safe).
class Gb18030Ranges {
 public:
  Gb18030Ranges();
  // The code point at `pointer`, or 0 when there is none.
  char32_t CodePoint(int64_t pointer);

 private:
  IcuConverter converter_;
};

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_CHARSET_CJK_INDEXES_H_
