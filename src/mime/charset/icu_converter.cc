/*
 * Opens ICU converters under an owning pointer and runs one over a short byte string to get a
 * single code point, with ICU errors turned into a null pointer or 0.
 */
#include "mime/charset/icu_converter.h"

#include <unicode/utf16.h>

#include <string>

namespace tessaline::mime {

IcuConverter OpenIcuConverter(std::string_view name,
                              UConverterToUCallback to_unicode) {
  UErrorCode status = U_ZERO_ERROR;
  // ucnv_open needs a terminated string, which a string_view does not promise, hence the copy.
  IcuConverter converter(ucnv_open(std::string(name).c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  ucnv_setToUCallBack(converter.get(), to_unicode, nullptr, nullptr, nullptr,
                      &status);
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

char32_t DecodeOneCodePoint(UConverter* converter, std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  ucnv_resetToUnicode(converter);
  UChar target[4];
  UChar* target_end = target;
  const char* source = bytes.data();
  ucnv_toUnicode(converter, &target_end, target + 4, &source,
                 bytes.data() + bytes.size(), nullptr, true, &status);
  if (U_FAILURE(status) || source != bytes.data() + bytes.size()) return 0;
  const int32_t length = static_cast<int32_t>(target_end - target);
  int32_t i = 0;
  UChar32 c = 0;
  if (length == 0) return 0;
  U16_NEXT(target, i, length, c);
  // i stops after the first code point, so units left over mean the bytes held more than one.
  if (i != length || U_IS_SURROGATE(c)) return 0;
  return static_cast<char32_t>(c);
}

}  // namespace tessaline::mime
