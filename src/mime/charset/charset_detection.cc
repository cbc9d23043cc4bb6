#include "mime/charset/charset_detection.h"

#include <unicode/ucsdet.h>

#include <algorithm>
#include <memory>

#include "application/core/free_with.h"

namespace tessaline::mime {
namespace {

constexpr size_t kDetectionWindow = 8192;

using DetectorPtr =
    std::unique_ptr<UCharsetDetector, core::FreeWith<ucsdet_close>>;

core::Error NotDetected() { return core::Error("Charset not detected."); }

// True when ICU's UTF-8 recogniser, the first of its recognisers, would
// give confidence 100: a byte-order mark and no invalid sequence, or more
// than three multi-byte sequences and no invalid one. It judges the raw
// window, markup included, and wins every tie, so the detector's answer is
// then known without running the other thirty-nine recognisers.
bool IsCertainlyUtf8(std::string_view window) {
  const auto* input = reinterpret_cast<const uint8_t*>(window.data());
  const size_t length = window.size();
  const bool has_bom =
      length >= 3 && input[0] == 0xEF && input[1] == 0xBB && input[2] == 0xBF;
  size_t valid = 0;
  for (size_t i = 0; i < length; ++i) {
    if ((input[i] & 0x80) == 0) continue;
    int trail;
    if ((input[i] & 0xE0) == 0xC0) {
      trail = 1;
    } else if ((input[i] & 0xF0) == 0xE0) {
      trail = 2;
    } else if ((input[i] & 0xF8) == 0xF0) {
      trail = 3;
    } else {
      return false;
    }
    while (true) {
      if (++i >= length) break;
      if ((input[i] & 0xC0) != 0x80) return false;
      if (--trail == 0) {
        ++valid;
        break;
      }
    }
  }
  return has_bom || valid > 3;
}

}  // namespace

core::Result<CharsetDetection> DetectCharset(std::string_view bytes,
                                             bool strip_markup) {
  if (IsCertainlyUtf8(bytes.substr(0, kDetectionWindow))) {
    return CharsetDetection{"UTF-8", "", 100};
  }
  return DetectCharsetWithAllRecognisers(bytes, strip_markup);
}

core::Result<CharsetDetection> DetectCharsetWithAllRecognisers(
    std::string_view bytes, bool strip_markup) {
  UErrorCode status = U_ZERO_ERROR;
  DetectorPtr detector(ucsdet_open(&status));
  if (U_FAILURE(status)) return NotDetected();
  const auto length =
      static_cast<int32_t>(std::min(bytes.size(), kDetectionWindow));
  ucsdet_setText(detector.get(), bytes.data(), length, &status);
  ucsdet_enableInputFilter(detector.get(), strip_markup);
  const UCharsetMatch* match = ucsdet_detect(detector.get(), &status);
  if (U_FAILURE(status) || match == nullptr) return NotDetected();
  CharsetDetection result;
  const char* name = ucsdet_getName(match, &status);
  const char* language = ucsdet_getLanguage(match, &status);
  result.confidence = ucsdet_getConfidence(match, &status);
  if (U_FAILURE(status) || name == nullptr || result.confidence <= 0) {
    return NotDetected();
  }
  result.name = name;
  if (language != nullptr) result.language = language;
  return result;
}

}  // namespace tessaline::mime
