// Decoders of the East Asian multi-byte encodings, following the state
// machines of the Encoding Standard (how many bytes an error consumes,
// which bytes are read again) over indexes filled from ICU.
#ifndef TESSALINE_MIME_CHARSET_CJK_DECODERS_H_
#define TESSALINE_MIME_CHARSET_CJK_DECODERS_H_

#include <memory>

#include "mime/charset/charset_decoder.h"
#include "mime/charset/charset_labels.h"

namespace tessaline::mime {

// A decoder for an encoding of kind kCjk: "gbk", "gb18030", "big5",
// "euc-jp", "iso-2022-jp", "shift_jis" or "euc-kr".
std::unique_ptr<CharsetDecoder> NewCjkDecoder(const CharsetEncoding& encoding);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_CHARSET_CJK_DECODERS_H_
