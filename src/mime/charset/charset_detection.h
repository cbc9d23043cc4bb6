// Statistical charset detection of text whose charset is unknown or
// suspect, by ICU's charset detector.
#ifndef TESSALINE_MIME_CHARSET_CHARSET_DETECTION_H_
#define TESSALINE_MIME_CHARSET_CHARSET_DETECTION_H_

#include <string>
#include <string_view>

#include "application/core/result.h"

namespace tessaline::mime {

struct CharsetDetection {
  std::string name;      // as the detector spells it: "ISO-8859-1"
  std::string language;  // "en", or empty
  int confidence = 0;    // 0 to 100
};

// The most likely charset of `bytes`, judged on the first 8192 bytes.
// With `strip_markup` the detector skips "<...>" tags when the text looks
// like markup. Fails with "Charset not detected." when no recogniser is
// confident at all.
core::Result<CharsetDetection> DetectCharset(std::string_view bytes,
                                             bool strip_markup);

// DetectCharset without its shortcut for text that is plainly UTF-8: every
// recogniser runs. The answers are the same; this one is slower.
core::Result<CharsetDetection> DetectCharsetWithAllRecognisers(
    std::string_view bytes, bool strip_markup);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_CHARSET_CHARSET_DETECTION_H_
