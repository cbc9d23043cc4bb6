/*
 * Turns byte chunks into UTF-8 in two steps: ICU converts each chunk to UTF-16 in a fixed buffer,
 * and AppendUtf16 re-encodes those units as UTF-8. The converter and pending_lead_ both carry
 * state from one Decode call to the next, so a chunk may end inside a character, but chunks must
 * arrive in order. Finish then settles whatever is still incomplete.
 */
#include "mime/charset/icu_stream_decoder.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf16.h>

#include <string>

#include "mime/charset/icu_converter.h"
#include "mime/charset/utf8_append.h"

namespace tessaline::mime {
namespace {

constexpr UChar kReplacementCharacter = 0xFFFD;

// Every unmappable or malformed sequence becomes one U+FFFD, whatever
// substitution character the converter itself would use.
void WriteReplacement(const void*, UConverterToUnicodeArgs* args, const char*,
                      int32_t, UConverterCallbackReason reason,
                      UErrorCode* status) {
  // Only the reasons up to UCNV_IRREGULAR report bad input. Clearing the status below tells ICU to
  // carry on after the replacement; left set, it would end the conversion.
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  *status = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacementCharacter, 1, 0, status);
}

class IcuStreamDecoder : public CharsetDecoder {
 public:
  explicit IcuStreamDecoder(IcuConverter converter)
      : converter_(std::move(converter)) {}

  core::Error Decode(std::string_view chunk, std::string* out) override {
    Convert(chunk, false, out);
    return core::Ok();
  }

  core::Error Finish(std::string* out) override {
    // Flushing with no input makes ICU report a sequence cut off by the end, which the callback
    // turns into U+FFFD.
    Convert({}, true, out);
    if (pending_lead_ != 0) AppendUtf8(kReplacementCharacter, out);
    pending_lead_ = 0;
    return core::Ok();
  }

 private:
  void Convert(std::string_view chunk, bool flush, std::string* out) {
    const char* source = chunk.data();
    const char* const source_end = chunk.data() + chunk.size();
    // ICU advances source itself, so each turn resumes where the full buffer stopped it: 10,000
    // units of output take three turns of 4096, 4096 and 1808.
    for (;;) {
      UErrorCode status = U_ZERO_ERROR;
      UChar* target = buffer_;
      ucnv_toUnicode(converter_.get(), &target, buffer_ + kBufferSize, &source,
                     source_end, nullptr, flush, &status);
      AppendUtf16(buffer_, target - buffer_, out);
      if (status != U_BUFFER_OVERFLOW_ERROR) break;
    }
  }

  // Appends UTF-16 as UTF-8; a surrogate pair may straddle two buffers.
  void AppendUtf16(const UChar* units, int32_t length, std::string* out) {
    for (int32_t i = 0; i < length; ++i) {
      const UChar unit = units[i];
      if (pending_lead_ != 0) {
        const UChar lead = pending_lead_;
        pending_lead_ = 0;
        if (U16_IS_TRAIL(unit)) {
          AppendUtf8(U16_GET_SUPPLEMENTARY(lead, unit), out);
          continue;
        }
        // The held lead had no trail. The current unit is still handled below, as it may be a lead
        // itself.
        AppendUtf8(kReplacementCharacter, out);
      }
      if (U16_IS_LEAD(unit)) {
        pending_lead_ = unit;
      } else if (U16_IS_TRAIL(unit)) {
        AppendUtf8(kReplacementCharacter, out);
      } else {
        AppendUtf8(unit, out);
      }
    }
  }

  static constexpr int kBufferSize = 4096;
  IcuConverter converter_;
  UChar buffer_[kBufferSize];
  UChar pending_lead_ = 0;
};

}  // namespace

std::unique_ptr<CharsetDecoder> NewIcuStreamDecoder(
    const CharsetEncoding& encoding) {
  IcuConverter converter =
      OpenIcuConverter(encoding.icu_converter, WriteReplacement);
  if (converter == nullptr) return nullptr;
  return std::make_unique<IcuStreamDecoder>(std::move(converter));
}

}  // namespace tessaline::mime
