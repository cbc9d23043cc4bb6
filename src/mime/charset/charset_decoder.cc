/*
 * Turns a charset label into a decoder and runs text through it. The label is looked up in the
 * encoding table, and the kind of the entry found there selects the decoder class or factory.
 * One-shot conversion uses the same path as streaming: open, decode the whole input as one chunk,
 * then finish.
 */
#include "mime/charset/charset_decoder.h"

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
