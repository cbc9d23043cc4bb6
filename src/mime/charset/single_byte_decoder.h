// Decoders of the single-byte encodings: one table lookup per byte.
#ifndef TESSALINE_MIME_CHARSET_SINGLE_BYTE_DECODER_H_
#define TESSALINE_MIME_CHARSET_SINGLE_BYTE_DECODER_H_

#include <memory>

#include "mime/charset/charset_decoder.h"
#include "mime/charset/charset_labels.h"

namespace tessaline::mime {

// A decoder for an encoding of kind kSingleByte, kIso885916 or
// kUserDefined. Each table is built on first use and kept.
std::unique_ptr<CharsetDecoder> NewSingleByteDecoder(
    const CharsetEncoding& encoding);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_CHARSET_SINGLE_BYTE_DECODER_H_
