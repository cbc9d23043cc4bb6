/*
 * Guesses the character set of some bytes with ICU's detector, reading at most the first 8192 of
 * them, and reports one generic error when ICU fails or finds no match with a confidence above
 * zero.
 */
#include "mime/charset_detection.h"

#include <unicode/ucsdet.h>

#include <algorithm>
#include <memory>

namespace tessaline::mime {
namespace {

constexpr size_t kDetectionWindow = 8192;

struct DetectorCloser {
  void operator()(UCharsetDetector* detector) const { ucsdet_close(detector); }
};
using DetectorPtr = std::unique_ptr<UCharsetDetector, DetectorCloser>;

Error NotDetected() { return Error("Charset not detected."); }

}  // namespace

Result<CharsetDetection> DetectCharset(std::string_view bytes,
                                       bool strip_markup) {
  UErrorCode status = U_ZERO_ERROR;
  DetectorPtr detector(ucsdet_open(&status));
  if (U_FAILURE(status)) return NotDetected();
  // Taking the minimum before the cast also keeps a huge input from overflowing int32_t.
  const auto length =
      static_cast<int32_t>(std::min(bytes.size(), kDetectionWindow));
  ucsdet_setText(detector.get(), bytes.data(), length, &status);
  ucsdet_enableInputFilter(detector.get(), strip_markup);
  const UCharsetMatch* match = ucsdet_detect(detector.get(), &status);
  // ICU calls do nothing once status holds a failure, so one check covers both setting the text
  // and detecting.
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
