// The charset labels the decoders accept: 256 lower-case labels naming 44
// encodings, each with its canonical name.
#ifndef TESSALINE_MIME_CHARSET_CHARSET_LABELS_H_
#define TESSALINE_MIME_CHARSET_CHARSET_LABELS_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace tessaline::mime {

// How an encoding is decoded.
enum class DecoderKind : uint8_t {
  kPassThrough,  // UTF-8: bytes are passed through, not validated
  kUtf7,         // RFC 2152, the only decoder that can fail
  kSingleByte,   // a 256-entry table built from an ICU converter
  kIso885916,    // a single-byte table Debian's ICU lacks
  kUserDefined,  // x-user-defined: 0x80-0xFF to U+F780-U+F7FF
  kReplacement,  // any non-empty input becomes one U+FFFD
  kIcuStream,    // an ICU converter fed chunk by chunk
  kCjk,          // an East Asian state machine over ICU-filled indexes
};

struct CharsetEncoding {
  std::string_view canonical_name;  // "windows-1252"
  DecoderKind kind;
  std::string_view icu_converter;  // for kSingleByte and kIcuStream
};

struct CharsetLabel {
  std::string_view label;  // lower case, sorted
  uint8_t encoding;        // index into CharsetEncodings()
};

// The 44 encodings, indexed by CharsetLabel::encoding.
std::span<const CharsetEncoding> CharsetEncodings();

// The 256 labels, sorted by label.
std::span<const CharsetLabel> CharsetLabelTable();

// The encoding a label names, looked up after lower-casing it; null for a
// label that is not in the table.
const CharsetEncoding* FindCharsetEncoding(std::string_view label);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_CHARSET_CHARSET_LABELS_H_
