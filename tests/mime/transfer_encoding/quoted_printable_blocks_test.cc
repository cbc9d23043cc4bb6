// Long quoted-printable bodies, where the block decoder does most of the
// work, against a byte-at-a-time decoder written here from the rules.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "mime/transfer_encoding/quoted_printable.h"

namespace tessaline::mime {
namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string DecodeOneByOne(std::string_view in) {
  std::string out;
  size_t keep = 0;  // output before this is never trailing whitespace
  auto drop_trailing_whitespace = [&] {
    while (out.size() > keep && (out.back() == ' ' || out.back() == '\t')) {
      out.pop_back();
    }
  };
  for (size_t i = 0; i < in.size();) {
    const std::string_view rest = in.substr(i);
    if (rest[0] == '=') {
      if (rest.size() >= 3 && Hex(rest[1]) >= 0 && Hex(rest[2]) >= 0) {
        out += static_cast<char>(Hex(rest[1]) * 16 + Hex(rest[2]));
        i += 3;
      } else if (rest.substr(1, 1) == "\n") {
        i += 2;
      } else if (rest.substr(1, 2) == "\r\n") {
        i += 3;
      } else {
        out += '=';
        i += 1;
      }
      keep = out.size();
    } else if (rest.starts_with("\r\n") || rest[0] == '\n') {
      drop_trailing_whitespace();
      const size_t length = rest[0] == '\n' ? 1 : 2;
      out += rest.substr(0, length);
      i += length;
    } else {
      out += rest[0];
      i += 1;
    }
  }
  drop_trailing_whitespace();
  return out;
}

// Bodies of words, escapes in either case and broken ones, soft and hard
// line breaks of both kinds, lone CRs, stray "=" and whitespace before
// breaks, in lines long enough that every piece lands at every offset of
// a block, its edges included.
std::string RandomBody(std::mt19937& random) {
  static const char* const kPieces[] = {
      "word",    "receipt", " ",        "\t",        "=E9",  "=e9", "=3D",
      "=C3=A4",  "=\r\n",   "=\n",      "\r\n",      "\n",   "\r",  "=",
      "=4",      "=G1",     "==41",     " \r\n",     "\xE9", "=\r", "  =\r\n",
      "=20\r\n", "x",       "=E9 \r\n", "=\r\n \t\n"};
  std::string body;
  const size_t length = random() % 700;
  while (body.size() < length) {
    const size_t piece = random() % std::size(kPieces);
    // Mostly plain text, as in real mail, so that long runs occur too.
    if (random() % 3 == 0) {
      body += kPieces[piece];
    } else {
      body.append(random() % 40, "abcdefghij"[random() % 10]);
    }
  }
  return body;
}

TEST(DecodeQuotedPrintable, LongBodiesMatchDecodingOneByteAtATime) {
  std::mt19937 random(31);
  for (int round = 0; round < 20000; ++round) {
    const std::string body = RandomBody(random);
    std::string out = "prefix:";
    DecodeQuotedPrintable(body, &out);
    ASSERT_EQ(out, "prefix:" + DecodeOneByOne(body)) << "input: " << body;
  }
}

// Every piece at every offset of a 64-byte block, with text on both
// sides long enough for the block decoder to take it.
TEST(DecodeQuotedPrintable, PiecesAtEveryBlockOffset) {
  static const char* const kPieces[] = {
      "=E9", "=\r\n", "=\n",  "\r\n",   "\n",         "\r",       "=",
      "=4",  " \r\n", "\t\n", "=41=42", "=E9 \t\r\n", "=\r\n  \n"};
  for (const char* piece : kPieces) {
    for (size_t offset = 0; offset < 140; ++offset) {
      const std::string body =
          std::string(offset, 'a') + piece + std::string(150, 'b') + " ";
      std::string out;
      DecodeQuotedPrintable(body, &out);
      ASSERT_EQ(out, DecodeOneByOne(body))
          << "piece " << piece << " at " << offset;
    }
  }
}

}  // namespace
}  // namespace tessaline::mime
