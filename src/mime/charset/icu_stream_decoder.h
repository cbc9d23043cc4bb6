// Decoders of the multi-byte encodings and UTF-16, on ICU's converters.
#ifndef TESSALINE_MIME_CHARSET_ICU_STREAM_DECODER_H_
#define TESSALINE_MIME_CHARSET_ICU_STREAM_DECODER_H_

#include <memory>

#include "mime/charset/charset_decoder.h"
#include "mime/charset/charset_labels.h"

namespace tessaline::mime {

// A decoder for an encoding of kind kIcuStream; null when ICU cannot open
// its converter.
std::unique_ptr<CharsetDecoder> NewIcuStreamDecoder(
    const CharsetEncoding& encoding);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_CHARSET_ICU_STREAM_DECODER_H_
