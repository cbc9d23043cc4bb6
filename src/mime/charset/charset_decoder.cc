#include "mime/charset/charset_decoder.h"

#include <cstdint>
#include <cstring>

#include "application/core/format.h"
#include "mime/charset/charset_labels.h"
#include "mime/charset/cjk_decoders.h"
#include "mime/charset/icu_stream_decoder.h"
#include "mime/charset/single_byte_decoder.h"
#include "mime/charset/utf7_decoder.h"

namespace tessaline::mime {
namespace {

// UTF-8 is passed on as it is, without validation.
class PassThroughDecoder : public CharsetDecoder {
 public:
  // Bytes are copied in order, so a character split between two chunks comes out whole without any
  // buffering.
  core::Error Decode(std::string_view chunk, std::string* out) override {
    out->append(chunk);
    return core::Ok();
  }
  core::Error Finish(std::string*) override { return core::Ok(); }
};

// Encodings that must not be decoded at all: any input becomes a single
// U+FFFD, so nothing of it can be misread.
class ReplacementDecoder : public CharsetDecoder {
 public:
  core::Error Decode(std::string_view chunk, std::string* out) override {
    // Empty chunks do not count as input, so empty text stays empty, while the chunks "ab" and
    // "cd" together give one U+FFFD.
    if (!chunk.empty() && !replaced_) {
      out->append("\xEF\xBF\xBD");
      replaced_ = true;
    }
    return core::Ok();
  }
  core::Error Finish(std::string*) override { return core::Ok(); }

 private:
  bool replaced_ = false;
};

std::unique_ptr<CharsetDecoder> NewDecoder(const CharsetEncoding& encoding) {
  switch (encoding.kind) {
    case DecoderKind::kPassThrough:
      return std::make_unique<PassThroughDecoder>();
    case DecoderKind::kUtf7:
      return NewUtf7Decoder();
    case DecoderKind::kReplacement:
      return std::make_unique<ReplacementDecoder>();
    case DecoderKind::kSingleByte:
    case DecoderKind::kIso885916:
    case DecoderKind::kUserDefined:
      // The whole table entry is passed on, because the kind is what sets kIso885916 and
      // kUserDefined apart: their entries have an empty last field.
      return NewSingleByteDecoder(encoding);
    case DecoderKind::kIcuStream:
      return NewIcuStreamDecoder(encoding);
    case DecoderKind::kCjk:
      return NewCjkDecoder(encoding);
  }
  // Reached for a kind outside the cases above; OpenCharsetDecoder reports the null as an
  // unsupported charset.
  return nullptr;
}

}  // namespace

core::Result<std::unique_ptr<CharsetDecoder>> OpenCharsetDecoder(
    std::string_view label) {
  const CharsetEncoding* encoding = FindCharsetEncoding(label);
  std::unique_ptr<CharsetDecoder> decoder;
  if (encoding != nullptr) decoder = NewDecoder(*encoding);
  // One test covers both an unknown label and an entry without a decoder; the message quotes the
  // label as the caller wrote it.
  if (decoder == nullptr) return core::Errorf("unsupported charset %q", label);
  return decoder;
}

CharsetTraits DescribeCharset(std::string_view label) {
  const CharsetEncoding* encoding = FindCharsetEncoding(label);
  if (encoding == nullptr) return CharsetTraits{};
  CharsetTraits traits;
  traits.known = true;
  switch (encoding->kind) {
    // Every single-byte table maps the printable bytes, HT, LF and CR to
    // themselves (IBM's code pages move only 0x1A, 0x1C and 0x7F); the
    // East Asian encodings start a multi-byte character only at a byte
    // from 0x80 up, and ISO-2022-JP leaves ASCII only at an escape.
    case DecoderKind::kPassThrough:
    case DecoderKind::kSingleByte:
    case DecoderKind::kIso885916:
    case DecoderKind::kUserDefined:
    case DecoderKind::kCjk:
      traits.keeps_plain_ascii = true;
      break;
    // "+" starts a shifted run of UTF-7.
    case DecoderKind::kUtf7:
      traits.can_fail = true;
      break;
    // UTF-16 pairs the bytes, HZ reads "~", and the replacement decoder
    // drops everything.
    case DecoderKind::kIcuStream:
    case DecoderKind::kReplacement:
      break;
  }
  return traits;
}

namespace {

bool IsPlainAsciiByte(unsigned char c) {
  return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

bool IsPlainAscii(std::string_view text) {
  // Eight bytes at a time while all are printable (no high bit, none below
  // 0x20, found as byte + 0x60 staying below 0x80, and no 0x7F, found as
  // byte + 1 reaching it); a word holding a line break or anything else
  // is looked at byte by byte.
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighBits = 0x8080808080808080;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    const uint64_t unprintable =
        (word | ~(word + kOnes * 0x60) | (word + kOnes)) & kHighBits;
    if (unprintable == 0) continue;
    for (size_t j = i; j < i + 8; ++j) {
      if (!IsPlainAsciiByte(bytes[j])) return false;
    }
  }
  for (; i < text.size(); ++i) {
    if (!IsPlainAsciiByte(bytes[i])) return false;
  }
  return true;
}

core::Result<std::string> ConvertToUtf8Text(std::string_view label,
                                            std::string_view bytes) {
  auto decoder = OpenCharsetDecoder(label);
  if (!decoder.ok()) return decoder.error();
  std::string text;  // each decoder sizes its output itself
  if (core::Error error = (*decoder)->Decode(bytes, &text)) return error;
  // Must follow Decode, as a decoder learns only here that the input has ended. An error from
  // either call discards the text converted so far.
  if (core::Error error = (*decoder)->Finish(&text)) return error;
  return text;
}

}  // namespace tessaline::mime
