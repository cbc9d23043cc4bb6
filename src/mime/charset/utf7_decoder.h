// A strict UTF-7 (RFC 2152) decoder: the one decoder that can fail.
#ifndef TESSALINE_MIME_CHARSET_UTF7_DECODER_H_
#define TESSALINE_MIME_CHARSET_UTF7_DECODER_H_

#include <memory>

#include "mime/charset/charset_decoder.h"

namespace tessaline::mime {

// Fails on a byte that may not appear directly (controls other than HT,
// LF and CR, "\", "~", DEL and bytes from 0x80 up), on "+" followed by
// neither a base64 character nor "-", on "+" at the end of the input, and
// on a base64 run too short to hold one UTF-16 unit. Unpaired surrogates
// become U+FFFD.
std::unique_ptr<CharsetDecoder> NewUtf7Decoder();

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_CHARSET_UTF7_DECODER_H_
