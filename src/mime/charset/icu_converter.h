// Holding an ICU converter: the one owner type, opened one way.
#ifndef TESSALINE_MIME_CHARSET_ICU_CONVERTER_H_
#define TESSALINE_MIME_CHARSET_ICU_CONVERTER_H_

#include <unicode/ucnv.h>

#include <memory>
#include <string_view>

#include "application/core/free_with.h"

namespace tessaline::mime {

using IcuConverter = std::unique_ptr<UConverter, core::FreeWith<ucnv_close>>;

// ICU's converter `name` with `to_unicode` called on unmappable or
// malformed input (by default, conversion stops there); nullptr when ICU
// has no such converter.
IcuConverter OpenIcuConverter(
    std::string_view name,
    UConverterToUCallback to_unicode = UCNV_TO_U_CALLBACK_STOP);

// The one code point `converter` decodes all of `bytes` to, from a fresh
// state; 0 when it decodes them to anything else or stops.
char32_t DecodeOneCodePoint(UConverter* converter, std::string_view bytes);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_CHARSET_ICU_CONVERTER_H_
