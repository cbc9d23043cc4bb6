#include "mime/encoded_words.h"

#include <algorithm>

#include "mime/ascii_text.h"
#include "mime/charset/charset.h"
#include "mime/word_codecs.h"

namespace tessaline::mime {
namespace {

bool IsLinearWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool HasNonWhiteSpace(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return !IsLinearWhiteSpace(c); });
}

void AppendCodePoint(unsigned code_point, std::string* out) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | code_point >> 6));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | code_point >> 12));
    out->push_back(static_cast<char>(0x80 | (code_point >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Appends the decoded bytes of a word in `charset` as UTF-8. Only charsets
// other than utf-8, iso-8859-1 and us-ascii go through `convert`.
core::Error AppendConverted(std::string_view charset, std::string_view bytes,
                            const WordCharsetConverter& convert,
                            std::string* out) {
  if (EqualsIgnoreCase(charset, "utf-8")) {
    out->append(bytes);
  } else if (EqualsIgnoreCase(charset, "iso-8859-1")) {
    for (char c : bytes) AppendCodePoint(static_cast<unsigned char>(c), out);
  } else if (EqualsIgnoreCase(charset, "us-ascii")) {
    for (char c : bytes) {
      AppendCodePoint(static_cast<unsigned char>(c) < 0x80 ? c : 0xFFFD, out);
    }
  } else {
    core::Result<std::string> text = convert(charset, bytes);
    if (!text.ok()) return text.error();
    out->append(*text);
  }
  return core::Ok();
}

core::Result<std::string> ConvertWithLabelTable(std::string_view charset,
                                                std::string_view bytes) {
  return ConvertToUtf8Text(AsciiLower(charset), bytes);
}

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool DecodeWordText(char encoding, std::string_view text, std::string* out) {
  if (encoding == 'B' || encoding == 'b') return DecodeBText(text, out);
  if (encoding == 'Q' || encoding == 'q') return DecodeQText(text, out);
  return false;
}

// Finds the first "?=" at or after a position. Word starts only move
// forward, so a result stays valid for later positions up to it: this
// keeps a row of invalid words from searching the same tail again.
class WordEndFinder {
 public:
  explicit WordEndFinder(std::string_view text) : text_(text) {}

  size_t Find(size_t from) {
    if (from < origin_ || (found_ != std::string_view::npos && from > found_)) {
      origin_ = from;
      found_ = text_.find("?=", from);
    }
    return found_;
  }

 private:
  std::string_view text_;
  size_t origin_ = std::string_view::npos;
  size_t found_ = std::string_view::npos;
};

bool HasWordMarker(std::string_view text) {
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == '?' && text[i + 2] == '?') {
      const char letter = AsciiLower(text[i + 1]);
      if (letter == 'q' || letter == 'b') return true;
    }
  }
  return false;
}

// Puts the value of "name=value" in double quotes: the text from the
// first "=" up to and including the second one, if any. Blanks between
// the "=" and an opening quote (left by a line folded after "filename=")
// are dropped first, so a quoted value keeps its own quotes.
std::string QuoteFirstValue(std::string_view text) {
  const size_t first = text.find('=');
  if (first == std::string_view::npos) return std::string(text);
  std::string unblanked;
  const size_t value_start = text.find_first_not_of(" \t", first + 1);
  if (value_start != std::string_view::npos && value_start > first + 1 &&
      text[value_start] == '"') {
    unblanked.assign(text.substr(0, first + 1));
    unblanked.append(text.substr(value_start));
    text = unblanked;
  }
  const size_t second = text.find('=', first + 1);
  const size_t end =
      second == std::string_view::npos ? text.size() : second + 1;
  const std::string_view value = text.substr(first + 1, end - first - 1);
  std::string out(text.substr(0, first + 1));
  const bool opened = !value.empty() && value.front() == '"';
  if (!opened) out.push_back('"');
  out.append(value);
  if (out.back() != '"') out.push_back('"');
  out.append(text.substr(end));
  return out;
}

// Bounds the decoding passes over one parameter: each pass is linear, and
// a crafted parameter could otherwise need a pass per removed blank.
constexpr size_t kPassBudgetPerByte = 16;
constexpr size_t kPassBudgetBase = 256 * 1024;

}  // namespace

std::string DecodeEncodedWords(std::string_view value) {
  core::Result<std::string> decoded =
      DecodeEncodedWordsStrictly(value, ConvertWithLabelTable);
  return decoded.ok() ? std::move(decoded).value() : std::string(value);
}

core::Result<std::string> DecodeEncodedWordsStrictly(
    std::string_view value, const WordCharsetConverter& convert) {
  if (value.find("=?") == std::string_view::npos) return std::string(value);
  std::string out;
  out.reserve(value.size());
  std::string bytes;
  WordEndFinder word_ends(value);
  bool between_words = false;
  size_t pos = 0;  // start of the text not yet copied
  while (true) {
    const size_t start = value.find("=?", pos);
    if (start == std::string_view::npos) break;
    const size_t charset_end = value.find('?', start + 2);
    if (charset_end == std::string_view::npos) break;
    size_t cur = charset_end + 1;
    // Room for the encoding letter, "?" and "?=" at least.
    if (value.size() - cur < 4) break;
    const char encoding = value[cur];
    if (value[cur + 1] != '?') break;
    cur += 2;
    const size_t text_end = word_ends.Find(cur);
    if (text_end == std::string_view::npos) break;

    bytes.clear();
    if (!DecodeWordText(encoding, value.substr(cur, text_end - cur), &bytes)) {
      // Not a word after all: keep its "=?" and look further on.
      out.append(value.substr(pos, start + 2 - pos));
      pos = start + 2;
      between_words = false;
      continue;
    }
    const std::string_view before = value.substr(pos, start - pos);
    if (!between_words || HasNonWhiteSpace(before)) out.append(before);
    const std::string_view charset =
        value.substr(start + 2, charset_end - start - 2);
    if (core::Error error = AppendConverted(charset, bytes, convert, &out)) {
      return error;
    }
    pos = text_end + 2;
    between_words = true;
  }
  out.append(value.substr(pos));
  return out;
}

std::string RepairEncodedWord(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int question_marks = 0;
  bool in_word = false;
  bool after_equals = false;
  for (char c : text) {
    if (c == '=') {
      out.push_back(c);
      if (question_marks == 3) {
        in_word = false;
      } else {
        after_equals = true;
      }
    } else if (c == '?') {
      out.push_back(c);
      if (after_equals) {
        in_word = true;
      } else if (question_marks < 4) {
        ++question_marks;  // past 3 only "not 3" matters: avoid overflow
      }
      after_equals = false;
    } else {
      if (!(in_word && (c == ' ' || c == '\r' || c == '\n'))) out.push_back(c);
      after_equals = false;
    }
  }
  return out;
}

std::string DecodeParameterWords(std::string_view parameter) {
  std::string text(parameter);
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; },
      ' ');
  size_t budget = kPassBudgetPerByte * text.size() + kPassBudgetBase;
  bool decoded = false;
  // Decoded text may hold further words (nested encodings): go on until a
  // pass changes nothing.
  while (HasWordMarker(text) && text.size() <= budget) {
    budget -= text.size();
    std::string result = DecodeEncodedWords(text);
    if (result != text) {
      decoded = true;
    } else {
      // Blanks from folding may be what breaks the word.
      const std::string repaired = RepairEncodedWord(text);
      result = DecodeEncodedWords(repaired);
      if (result == text) break;
      decoded = decoded || result != repaired;
    }
    text = std::move(result);
  }
  return decoded ? QuoteFirstValue(text) : text;
}

std::string EncodeUtf8BWords(std::string_view text) {
  // 45 bytes make 60 base64 characters: with "=?utf-8?b?" and "?=" a word
  // of 72 characters, within the 75 that RFC 2047 allows.
  constexpr size_t kMaxWordBytes = 45;
  std::string out;
  out.reserve((text.size() / kMaxWordBytes + 1) * 73);
  size_t pos = 0;
  do {
    size_t end = std::min(text.size(), pos + kMaxWordBytes);
    if (end < text.size()) {
      // Move a character that straddles the limit to the next word.
      size_t lead = end;
      while (lead > pos && end - lead < 3 && IsContinuationByte(text[lead])) {
        --lead;
      }
      if (lead > pos && !IsContinuationByte(text[lead])) end = lead;
    }
    if (pos > 0) out.push_back(' ');
    out.append("=?utf-8?b?");
    AppendBase64(text.substr(pos, end - pos), &out);
    out.append("?=");
    pos = end;
  } while (pos < text.size());
  return out;
}

}  // namespace tessaline::mime
