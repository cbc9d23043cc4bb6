// Every decoder against a table of inputs and the output of the Encoding
// Standard's reference decoders (tests/mime/tools writes the table).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mime/charset/charset_decoder.h"
#include "mime/charset/charset_labels.h"
#include "support/temp_dir.h"

namespace tessaline::mime {
namespace {

// One line of the table. Input and expected output are raw bytes here, already converted from hex,
// and may contain NULs.
struct TableRow {
  std::string charset;
  std::string input;
  std::string expected;
};

// Takes two digits at a time, so "c3a9" gives the bytes C3 A9. The loop condition leaves out an
// odd last digit, and an empty column gives an empty string.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The bytes must be unsigned: with a signed char, 0xE9 would be negative and c >> 4 would index
  // before kDigits.
  for (const unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

std::vector<TableRow> ReadTable() {
  std::istringstream lines(testing::ReadFileOrEmpty(
      TESSALINE_TEST_DATA_DIR "/mime/whatwg-decode-table.tsv"));
  std::vector<TableRow> rows;
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Columns are charset, input and expected output, so a row needs both tabs. For "x\t41\t42"
    // the tabs are at 1 and 4, and the input is the two characters from offset 2.
    const size_t tab1 = line.find('\t');
    const size_t tab2 = line.find('\t', tab1 + 1);
    rows.push_back({line.substr(0, tab1),
                    FromHex(line.substr(tab1 + 1, tab2 - tab1 - 1)),
                    FromHex(line.substr(tab2 + 1))});
  }
  return rows;
}

// A label of the charset: "replacement" is a canonical name but no label.
std::string LabelOf(const std::string& charset) {
  for (const CharsetLabel& label : CharsetLabelTable()) {
    // The first label pointing at the encoding will do, since all its labels open the same
    // decoder.
    if (CharsetEncodings()[label.encoding].canonical_name == charset) {
      return std::string(label.label);
    }
  }
  // An unmatched name is passed on as it is, so that opening the decoder reports it.
  return charset;
}

// Decodes in one chunk, or one byte at a time to cross every boundary.
std::string Decode(const std::string& charset, const std::string& input,
                   bool bytewise) {
  auto decoder = OpenCharsetDecoder(LabelOf(charset));
  // Errors are returned as text in place of the output, so they show up as ordinary mismatches
  // against the table.
  if (!decoder.ok()) return "open failed: " + decoder.error().message();
  std::string out;
  if (bytewise) {
    for (const char c : input) {
      if (core::Error e = (*decoder)->Decode(std::string_view(&c, 1), &out)) {
        return "error: " + e.message();
      }
    }
  } else if (core::Error e = (*decoder)->Decode(input, &out)) {
    return "error: " + e.message();
  }
  // A sequence cut off by the end of input is settled only here, so leaving this out would lose
  // the output expected for it.
  if (core::Error e = (*decoder)->Finish(&out)) return "error: " + e.message();
  return out;
}

// Equality works both ways: an encoding without rows fails, and so does a row for an unknown
// charset. It also catches an empty table, with which the comparison below would have nothing to
// compare.
TEST(WhatwgDecodeTable, CoversEveryCanonicalName) {
  std::set<std::string> charsets;
  for (const TableRow& row : ReadTable()) charsets.insert(row.charset);
  std::set<std::string> canonical;
  for (const CharsetEncoding& e : CharsetEncodings()) {
    canonical.insert(std::string(e.canonical_name));
  }
  EXPECT_EQ(charsets, canonical);
}

TEST(WhatwgDecodeTable, EveryDecoderMatchesTheReference) {
  std::map<std::string, int> mismatches;
  for (const TableRow& row : ReadTable()) {
    for (const bool bytewise : {false, true}) {
      const std::string actual = Decode(row.charset, row.input, bytewise);
      if (actual == row.expected) continue;
      // Show a few mismatches per charset, count the rest.
      if (++mismatches[row.charset] <= 8) {
        ADD_FAILURE() << row.charset << (bytewise ? " bytewise" : "")
                      << " input " << ToHex(row.input) << ": expected "
                      << ToHex(row.expected) << ", got " << ToHex(actual);
      }
    }
  }
  for (const auto& [charset, count] : mismatches) {
    ADD_FAILURE() << charset << ": " << count << " mismatches";
  }
}

}  // namespace
}  // namespace tessaline::mime
