/*
 * Decodes B and Q text to bytes and encodes bytes as base64, appending to the caller's string.
 * Both decoders note the string's length on entry and write as they go, then cut back to that
 * length on bad input, so earlier content survives a failure. The decode table is built at compile
 * time from the same alphabet the encoder indexes, which keeps the two directions in step.
 */
#include "mime/word_codecs.h"

#include <array>
#include <cstdint>

#include "mime/ascii_text.h"

namespace tessaline::mime {
namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr uint8_t kNotAlphabet = 0xFF;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& value : table) value = kNotAlphabet;
  for (uint8_t i = 0; i < 64; ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = i;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

bool DecodeBText(std::string_view text, std::string* out) {
  const size_t start = out->size();
  uint32_t bits = 0;
  int pending = 0;  // characters of the current group of four
  int fill = 0;     // "=" seen; nothing but line breaks and "=" may follow
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    const uint8_t value = kDecode[static_cast<unsigned char>(c)];
    // Fill counts only after two or three characters and only up to four in total, so "QQ=="
    // passes; a third "=" there falls to the failing branch, as "=" has no value in the table.
    if (c == '=' && pending >= 2 && pending + fill < 4) {
      ++fill;
    } else if (value != kNotAlphabet && fill == 0) {
      bits = bits << 6 | value;
      if (++pending == 4) {
        out->push_back(static_cast<char>(bits >> 16));
        out->push_back(static_cast<char>(bits >> 8));
        out->push_back(static_cast<char>(bits));
        bits = 0;
        pending = 0;
      }
    } else {
      out->resize(start);
      return false;
    }
  }
  // A final group of two or three characters needs its fill to four.
  if (pending != 0 && pending + fill != 4) {
    out->resize(start);
    return false;
  }
  if (pending == 2) {
    // Two characters carry 12 bits: "QQ" gives 16 << 6 | 16 = 1040, and 1040 >> 4 is 65, "A". The
    // low four bits are dropped whatever they hold.
    out->push_back(static_cast<char>(bits >> 4));
  } else if (pending == 3) {
    out->push_back(static_cast<char>(bits >> 10));
    out->push_back(static_cast<char>(bits >> 2));
  }
  return true;
}

bool DecodeQText(std::string_view text, std::string* out) {
  const size_t start = out->size();
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      out->push_back(' ');
    } else if (c == '=') {
      const int byte = HexByteAt(text, i + 1);
      if (byte < 0) {
        out->resize(start);
        return false;
      }
      out->push_back(static_cast<char>(byte));
      // Steps over the two digits; the loop's own increment passes the "=".
      i += 2;
    } else if ((c >= ' ' && c <= '~') || c == '\t' || c == '\r' || c == '\n') {
      out->push_back(c);
    } else {
      out->resize(start);
      return false;
    }
  }
  return true;
}

void AppendBase64(std::string_view bytes, std::string* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    out->push_back(kAlphabet[group >> 18]);
    out->push_back(kAlphabet[group >> 12 & 63]);
    out->push_back(kAlphabet[group >> 6 & 63]);
    out->push_back(kAlphabet[group & 63]);
  }
  const size_t left = bytes.size() - i;
  // Also covers empty input, where in[i] below must not be read.
  if (left == 0) return;
  const uint32_t group = in[i] << 16 | (left == 2 ? in[i + 1] << 8 : 0);
  out->push_back(kAlphabet[group >> 18]);
  out->push_back(kAlphabet[group >> 12 & 63]);
  out->push_back(left == 2 ? kAlphabet[group >> 6 & 63] : '=');
  out->push_back('=');
}

}  // namespace tessaline::mime
