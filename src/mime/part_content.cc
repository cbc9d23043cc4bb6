#include "mime/part_content.h"

#include <unicode/utf8.h>

#include <optional>
#include <string>
#include <utility>

#include "application/core/format.h"
#include "mime/charset/charset.h"
#include "mime/transfer_encoding/base64.h"
#include "mime/transfer_encoding/quoted_printable.h"

namespace tessaline::mime {
namespace {

// Both limits must be reached before detection overrides the stated charset: confidence 84, or a
// text of 99 characters, leaves the stated one in charge.
constexpr int kMinimumDetectionConfidence = 85;
constexpr int64_t kMinimumDetectionCharacters = 100;

enum class TransferDecoding { kNone, kQuotedPrintable, kBase64, kUnknown };

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Compares the whole value without regard to case: "Base64" matches, while "base64 " with a
// trailing space is kUnknown.
TransferDecoding ClassifyTransferEncoding(std::string_view value) {
  const std::string lower = LowerAscii(value);
  if (lower.empty() || lower == "7bit" || lower == "8bit" ||
      lower == "binary") {
    return TransferDecoding::kNone;
  }
  if (lower == "quoted-printable") return TransferDecoding::kQuotedPrintable;
  if (lower == "base64") return TransferDecoding::kBase64;
  return TransferDecoding::kUnknown;
}

// True when `text` holds at least `minimum` characters read as UTF-8, each
// byte outside a valid sequence counting as one.
bool HasAtLeastCharacters(std::string_view text, int64_t minimum) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int64_t>(text.size());
  // A character takes at least one byte, so a shorter text fails without a scan.
  if (length < minimum) return false;
  int64_t i = 0, count = 0;
  while (i < length && count < minimum) {
    const int64_t begin = i;
    UChar32 c;
    // Moves i past the sequence and sets c negative when it is malformed. Fifty two-byte
    // characters fill 100 bytes but count as 50.
    U8_NEXT(bytes, i, length, c);
    // A broken sequence counts each of its bytes.
    count += c < 0 ? i - begin : 1;
  }
  return count >= minimum;
}

ParseProblem Warning(ProblemKind kind, std::string detail) {
  return ParseProblem{kind, std::move(detail), false};
}

// Repairs a charset parameter that repeats "charset=" (or "iso=") before
// the charset name; nothing when it does not.
std::optional<std::string> RepairedCharset(std::string_view stated) {
  const size_t first = stated.find('=');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view head = stated.substr(0, first);
  if (!EqualsIgnoreCase(head, "charset") && !EqualsIgnoreCase(head, "iso")) {
    return std::nullopt;
  }
  const std::string_view rest = stated.substr(first + 1);
  return std::string(rest.substr(0, rest.find('=')));
}

// What is known of the decoder a text part falls back on when detection
// does not decide: the stated charset's or, when the table lacks that
// one, its repair's. Not known: the content stays as it is.
CharsetTraits StatedDecoder(std::string_view stated) {
  if (stated.empty()) return CharsetTraits{};
  const CharsetTraits traits = DescribeCharset(stated);
  if (traits.known) return traits;
  const std::optional<std::string> repaired = RepairedCharset(stated);
  return repaired ? DescribeCharset(*repaired) : CharsetTraits{};
}

// True when conversion leaves `content` as it is, whatever the detector
// would say. Plain ASCII reads as itself in every charset the detector
// names but UTF-16 and ISO-2022-KR and -CN (the replacement decoder), and
// ICU's recognisers score UTF-16 above 10 only on NUL bytes and the
// ISO-2022 family only on escape sequences; names outside the table leave
// the content too. So only the stated charset's decoder can change it.
bool ConversionKeeps(const std::string& content, std::string_view stated) {
  const CharsetTraits fallback = StatedDecoder(stated);
  return (!fallback.known || fallback.keeps_plain_ascii) &&
         IsPlainAscii(content);
}

// Converts `content` to UTF-8 through the decoder for `charset`, or returns
// the decoder's failure.
core::Error Convert(CharsetDecoder& decoder, std::string& content) {
  // Decoding goes into a separate string, so content keeps its old bytes if Decode or Finish
  // fails.
  std::string converted;
  converted.reserve(content.size());
  if (core::Error error = decoder.Decode(content, &converted)) return error;
  if (core::Error error = decoder.Finish(&converted)) return error;
  content = std::move(converted);
  return core::Ok();
}

// Converts a text part's content from its detected or stated charset.
core::Error ConvertTextCharset(std::string_view type_and_subtype,
                               ContentResults results, PartContent& part) {
  std::string& content = part.decoded_content;
  if (results == ContentResults::kContentBytes &&
      ConversionKeeps(content, part.stated_charset)) {
    return core::Ok();
  }
  auto detection = DetectCharset(content, type_and_subtype == "text/html");
  if (!detection.ok()) {
    part.problems.push_back(Warning(
        ProblemKind::kCharsetDeclarationMismatch,
        core::Format("charset could not be detected: %v", detection.error())));
  } else if (detection->confidence >= kMinimumDetectionConfidence &&
             HasAtLeastCharacters(content, kMinimumDetectionCharacters)) {
    if (!part.stated_charset.empty() &&
        !EqualsIgnoreCase(part.stated_charset, detection->name)) {
      part.problems.push_back(Warning(
          ProblemKind::kCharsetDeclarationMismatch,
          core::Format("declared charset %q, detected %q, confidence %d",
                       part.stated_charset, detection->name,
                       detection->confidence)));
    }
    auto decoder = OpenCharsetDecoder(detection->name);
    // A detected charset without a decoder leaves the text as it is.
    if (!decoder.ok()) return core::Ok();
    part.replaced_charset = std::exchange(part.stated_charset, detection->name);
    return Convert(**decoder, content);
  }

  if (part.stated_charset.empty()) return core::Ok();
  auto decoder = OpenCharsetDecoder(part.stated_charset);
  if (decoder.ok()) return Convert(**decoder, content);
  part.problems.push_back(
      Warning(ProblemKind::kCharsetConversion,
              core::Format("failed to get reader for charset %q: %v",
                           part.stated_charset, decoder.error())));
  std::optional<std::string> repaired = RepairedCharset(part.stated_charset);
  if (!repaired) return core::Ok();
  part.stated_charset = std::move(*repaired);
  decoder = OpenCharsetDecoder(part.stated_charset);
  if (decoder.ok()) return Convert(**decoder, content);
  part.problems.push_back(
      Warning(ProblemKind::kCharsetConversion,
              core::Format("failed to get reader for charset %q: %v",
                           part.stated_charset, decoder.error())));
  return core::Ok();
}

}  // namespace

bool PartContentCanFail(std::string_view transfer_encoding,
                        std::string_view type_and_subtype,
                        std::string_view stated_charset) {
  return ClassifyTransferEncoding(transfer_encoding) !=
             TransferDecoding::kUnknown &&
         type_and_subtype.starts_with("text/") &&
         StatedDecoder(stated_charset).can_fail;
}

core::Result<PartContent> DecodePartContent(std::string_view transfer_encoding,
                                            std::string_view type_and_subtype,
                                            std::string_view stated_charset,
                                            std::string_view section_id,
                                            std::string_view raw,
                                            ContentResults results) {
  PartContent part;
  part.stated_charset = std::string(stated_charset);
  const TransferDecoding decoding = ClassifyTransferEncoding(transfer_encoding);
  Base64Decoding base64;
  switch (decoding) {
    case TransferDecoding::kNone:
      part.decoded_content = std::string(raw);
      break;
    case TransferDecoding::kQuotedPrintable:
      DecodeQuotedPrintable(raw, &part.decoded_content);
      break;
    case TransferDecoding::kBase64:
      base64 = DecodeBase64(raw, &part.decoded_content);
      break;
    case TransferDecoding::kUnknown:
      part.decoded_content = std::string(raw);
      part.problems.push_back(
          Warning(ProblemKind::kContentEncoding,
                  core::Format("Unrecognized Content-Transfer-Encoding type %q",
                               transfer_encoding)));
      break;
  }

  if (base64.corrupt) {
    // Nothing of a corrupt body is kept; the message itself goes on.
    part.decoded_content.clear();
    part.decoded_content.shrink_to_fit();
    part.problems.push_back(CorruptContentProblem(core::Format(
        "illegal base64 data at input byte %d", base64.corrupt_position)));
  } else if (decoding != TransferDecoding::kUnknown &&
             type_and_subtype.starts_with("text/")) {
    if (core::Error error = ConvertTextCharset(type_and_subtype, results, part))
      return error;
  }
  for (const unsigned char byte : base64.reported) {
    part.problems.push_back(
        Warning(ProblemKind::kMalformedBase64,
                core::Format("unexpected %c in base64 stream", byte)));
  }
  if (type_and_subtype.empty()) {
    part.problems.push_back(Warning(
        ProblemKind::kMissingContentType,
        core::Format("content-type is empty for part id: %s", section_id)));
  }
  return part;
}

}  // namespace tessaline::mime
