#include "mime/charset/charset_labels.h"

#include <algorithm>
#include <array>
#include <string>

namespace tessaline::mime {
namespace {

constexpr CharsetEncoding kEncodings[] = {
    {"utf-8", DecoderKind::kPassThrough, ""},
    {"utf-7", DecoderKind::kUtf7, ""},
    {"ibm866", DecoderKind::kSingleByte, "ibm-866_P100-1995"},
    {"iso-8859-2", DecoderKind::kSingleByte, "ISO-8859-2"},
    {"iso-8859-3", DecoderKind::kSingleByte, "ISO-8859-3"},
    {"iso-8859-4", DecoderKind::kSingleByte, "ISO-8859-4"},
    {"iso-8859-5", DecoderKind::kSingleByte, "ISO-8859-5"},
    {"iso-8859-6", DecoderKind::kSingleByte, "ISO-8859-6"},
    {"iso-8859-7", DecoderKind::kSingleByte, "ISO-8859-7"},
    {"iso-8859-8", DecoderKind::kSingleByte, "ISO-8859-8"},
    {"iso-8859-8-i", DecoderKind::kSingleByte, "ISO-8859-8"},
    {"iso-8859-10", DecoderKind::kSingleByte, "iso-8859-10"},
    {"iso-8859-13", DecoderKind::kSingleByte, "ISO-8859-13"},
    {"iso-8859-14", DecoderKind::kSingleByte, "iso-8859-14"},
    {"iso-8859-15", DecoderKind::kSingleByte, "ISO-8859-15"},
    {"iso-8859-16", DecoderKind::kIso885916, ""},
    {"koi8-r", DecoderKind::kSingleByte, "KOI8-R"},
    {"koi8-u", DecoderKind::kSingleByte, "KOI8-U"},
    {"macintosh", DecoderKind::kSingleByte, "macos-0_2-10.2"},
    {"windows-874", DecoderKind::kSingleByte, "windows-874-2000"},
    {"windows-1250", DecoderKind::kSingleByte, "windows-1250"},
    {"windows-1251", DecoderKind::kSingleByte, "windows-1251"},
    {"windows-1252", DecoderKind::kSingleByte, "windows-1252"},
    {"iso-8859-1", DecoderKind::kSingleByte, "ISO-8859-1"},
    {"windows-1253", DecoderKind::kSingleByte, "windows-1253"},
    {"windows-1254", DecoderKind::kSingleByte, "windows-1254"},
    {"windows-1255", DecoderKind::kSingleByte, "windows-1255"},
    {"windows-1256", DecoderKind::kSingleByte, "windows-1256"},
    {"windows-1257", DecoderKind::kSingleByte, "windows-1257"},
    {"windows-1258", DecoderKind::kSingleByte, "windows-1258"},
    {"x-mac-cyrillic", DecoderKind::kSingleByte, "macos-7_3-10.2"},
    {"gbk", DecoderKind::kCjk, ""},
    {"gb18030", DecoderKind::kCjk, ""},
    {"hz-gb-2312", DecoderKind::kIcuStream, "HZ"},
    {"big5", DecoderKind::kCjk, ""},
    {"euc-jp", DecoderKind::kCjk, ""},
    {"iso-2022-jp", DecoderKind::kCjk, ""},
    {"shift_jis", DecoderKind::kCjk, ""},
    {"euc-kr", DecoderKind::kCjk, ""},
    {"replacement", DecoderKind::kReplacement, ""},
    {"utf-16be", DecoderKind::kIcuStream, "UTF-16BE"},
    {"utf-16le", DecoderKind::kIcuStream, "UTF-16LE"},
    {"x-user-defined", DecoderKind::kUserDefined, ""},
    {"cp850", DecoderKind::kSingleByte, "ibm-850_P100-1995"},
};

// "us-ascii", "latin1" and friends decode as windows-1252 while the
// "iso..." spellings of Latin-1 decode as true ISO 8859-1; "iso-8859-9"
// decodes as windows-1254 and "utf-16" as little-endian.
constexpr CharsetLabel kLabels[] = {
    {"136", 34},                  // big5
    {"238", 20},                  // windows-1250
    {"866", 2},                   // ibm866
    {"8859-1", 22},               // windows-1252
    {"8859-10", 11},              // iso-8859-10
    {"8859-13", 12},              // iso-8859-13
    {"8859-14", 13},              // iso-8859-14
    {"8859-15", 14},              // iso-8859-15
    {"8859-16", 15},              // iso-8859-16
    {"8859-2", 3},                // iso-8859-2
    {"8859-3", 4},                // iso-8859-3
    {"8859-4", 5},                // iso-8859-4
    {"8859-5", 6},                // iso-8859-5
    {"8859-6", 7},                // iso-8859-6
    {"8859-7", 8},                // iso-8859-7
    {"8859-8", 9},                // iso-8859-8
    {"8859_1", 22},               // windows-1252
    {"8859_10", 11},              // iso-8859-10
    {"8859_13", 12},              // iso-8859-13
    {"8859_14", 13},              // iso-8859-14
    {"8859_15", 14},              // iso-8859-15
    {"8859_16", 15},              // iso-8859-16
    {"8859_2", 3},                // iso-8859-2
    {"8859_3", 4},                // iso-8859-3
    {"8859_4", 5},                // iso-8859-4
    {"8859_5", 6},                // iso-8859-5
    {"8859_6", 7},                // iso-8859-6
    {"8859_7", 8},                // iso-8859-7
    {"8859_8", 9},                // iso-8859-8
    {"ansi_x3.4-1968", 22},       // windows-1252
    {"arabic", 7},                // iso-8859-6
    {"ascii", 22},                // windows-1252
    {"asmo-708", 7},              // iso-8859-6
    {"big5", 34},                 // big5
    {"big5-hkscs", 34},           // big5
    {"chinese", 31},              // gbk
    {"cn-big5", 34},              // big5
    {"cp-850", 43},               // cp850
    {"cp1250", 20},               // windows-1250
    {"cp1251", 21},               // windows-1251
    {"cp1252", 22},               // windows-1252
    {"cp1253", 24},               // windows-1253
    {"cp1254", 25},               // windows-1254
    {"cp1255", 26},               // windows-1255
    {"cp1256", 27},               // windows-1256
    {"cp1257", 28},               // windows-1257
    {"cp1258", 29},               // windows-1258
    {"cp819", 22},                // windows-1252
    {"cp850", 43},                // cp850
    {"cp866", 2},                 // ibm866
    {"cp932", 37},                // shift_jis
    {"cp936", 31},                // gbk
    {"csbig5", 34},               // big5
    {"cseuckr", 38},              // euc-kr
    {"cseucpkdfmtjapanese", 35},  // euc-jp
    {"csgb2312", 31},             // gbk
    {"csibm866", 2},              // ibm866
    {"csiso2022jp", 36},          // iso-2022-jp
    {"csiso2022kr", 39},          // replacement
    {"csiso58gb231280", 31},      // gbk
    {"csiso88596e", 7},           // iso-8859-6
    {"csiso88596i", 7},           // iso-8859-6
    {"csiso88598e", 9},           // iso-8859-8
    {"csiso88598i", 10},          // iso-8859-8-i
    {"csisolatin1", 22},          // windows-1252
    {"csisolatin2", 3},           // iso-8859-2
    {"csisolatin3", 4},           // iso-8859-3
    {"csisolatin4", 5},           // iso-8859-4
    {"csisolatin5", 25},          // windows-1254
    {"csisolatin6", 11},          // iso-8859-10
    {"csisolatin9", 14},          // iso-8859-15
    {"csisolatinarabic", 7},      // iso-8859-6
    {"csisolatincyrillic", 6},    // iso-8859-5
    {"csisolatingreek", 8},       // iso-8859-7
    {"csisolatinhebrew", 9},      // iso-8859-8
    {"cskoi8r", 16},              // koi8-r
    {"csksc56011987", 38},        // euc-kr
    {"csmacintosh", 18},          // macintosh
    {"csshiftjis", 37},           // shift_jis
    {"cyrillic", 6},              // iso-8859-5
    {"dos-874", 19},              // windows-874
    {"ecma-114", 7},              // iso-8859-6
    {"ecma-118", 8},              // iso-8859-7
    {"elot_928", 8},              // iso-8859-7
    {"euc-jp", 35},               // euc-jp
    {"euc-kr", 38},               // euc-kr
    {"gb18030", 32},              // gb18030
    {"gb2312", 31},               // gbk
    {"gb_2312", 31},              // gbk
    {"gb_2312-80", 31},           // gbk
    {"gbk", 31},                  // gbk
    {"greek", 8},                 // iso-8859-7
    {"greek8", 8},                // iso-8859-7
    {"hebrew", 9},                // iso-8859-8
    {"hz-gb-2312", 33},           // hz-gb-2312
    {"ibm819", 22},               // windows-1252
    {"ibm850", 43},               // cp850
    {"ibm866", 2},                // ibm866
    {"iso-2022-cn", 39},          // replacement
    {"iso-2022-cn-ext", 39},      // replacement
    {"iso-2022-jp", 36},          // iso-2022-jp
    {"iso-2022-kr", 39},          // replacement
    {"iso-8859-1", 23},           // iso-8859-1
    {"iso-8859-10", 11},          // iso-8859-10
    {"iso-8859-11", 19},          // windows-874
    {"iso-8859-13", 12},          // iso-8859-13
    {"iso-8859-14", 13},          // iso-8859-14
    {"iso-8859-15", 14},          // iso-8859-15
    {"iso-8859-16", 15},          // iso-8859-16
    {"iso-8859-2", 3},            // iso-8859-2
    {"iso-8859-3", 4},            // iso-8859-3
    {"iso-8859-4", 5},            // iso-8859-4
    {"iso-8859-5", 6},            // iso-8859-5
    {"iso-8859-6", 7},            // iso-8859-6
    {"iso-8859-6-e", 7},          // iso-8859-6
    {"iso-8859-6-i", 7},          // iso-8859-6
    {"iso-8859-7", 8},            // iso-8859-7
    {"iso-8859-8", 9},            // iso-8859-8
    {"iso-8859-8-e", 9},          // iso-8859-8
    {"iso-8859-8-i", 10},         // iso-8859-8-i
    {"iso-8859-9", 25},           // windows-1254
    {"iso-ir-100", 22},           // windows-1252
    {"iso-ir-101", 3},            // iso-8859-2
    {"iso-ir-109", 4},            // iso-8859-3
    {"iso-ir-110", 5},            // iso-8859-4
    {"iso-ir-126", 8},            // iso-8859-7
    {"iso-ir-127", 7},            // iso-8859-6
    {"iso-ir-138", 9},            // iso-8859-8
    {"iso-ir-144", 6},            // iso-8859-5
    {"iso-ir-148", 25},           // windows-1254
    {"iso-ir-149", 38},           // euc-kr
    {"iso-ir-157", 11},           // iso-8859-10
    {"iso-ir-58", 31},            // gbk
    {"iso646-us", 22},            // windows-1252
    {"iso8859-1", 23},            // iso-8859-1
    {"iso8859-10", 11},           // iso-8859-10
    {"iso8859-11", 19},           // windows-874
    {"iso8859-13", 12},           // iso-8859-13
    {"iso8859-14", 13},           // iso-8859-14
    {"iso8859-15", 14},           // iso-8859-15
    {"iso8859-2", 3},             // iso-8859-2
    {"iso8859-3", 4},             // iso-8859-3
    {"iso8859-4", 5},             // iso-8859-4
    {"iso8859-5", 6},             // iso-8859-5
    {"iso8859-6", 7},             // iso-8859-6
    {"iso8859-7", 8},             // iso-8859-7
    {"iso8859-8", 9},             // iso-8859-8
    {"iso8859-9", 25},            // windows-1254
    {"iso88591", 23},             // iso-8859-1
    {"iso885910", 11},            // iso-8859-10
    {"iso885911", 19},            // windows-874
    {"iso885913", 12},            // iso-8859-13
    {"iso885914", 13},            // iso-8859-14
    {"iso885915", 14},            // iso-8859-15
    {"iso88592", 3},              // iso-8859-2
    {"iso88593", 4},              // iso-8859-3
    {"iso88594", 5},              // iso-8859-4
    {"iso88595", 6},              // iso-8859-5
    {"iso88596", 7},              // iso-8859-6
    {"iso88597", 8},              // iso-8859-7
    {"iso88598", 9},              // iso-8859-8
    {"iso88599", 25},             // windows-1254
    {"iso8859_1", 23},            // iso-8859-1
    {"iso: western", 22},         // windows-1252
    {"iso_8859-1", 23},           // iso-8859-1
    {"iso_8859-15", 14},          // iso-8859-15
    {"iso_8859-1:1987", 23},      // iso-8859-1
    {"iso_8859-2", 3},            // iso-8859-2
    {"iso_8859-2:1987", 3},       // iso-8859-2
    {"iso_8859-3", 4},            // iso-8859-3
    {"iso_8859-3:1988", 4},       // iso-8859-3
    {"iso_8859-4", 5},            // iso-8859-4
    {"iso_8859-4:1988", 5},       // iso-8859-4
    {"iso_8859-5", 6},            // iso-8859-5
    {"iso_8859-5:1988", 6},       // iso-8859-5
    {"iso_8859-6", 7},            // iso-8859-6
    {"iso_8859-6:1987", 7},       // iso-8859-6
    {"iso_8859-7", 8},            // iso-8859-7
    {"iso_8859-7:1987", 8},       // iso-8859-7
    {"iso_8859-8", 9},            // iso-8859-8
    {"iso_8859-8:1988", 9},       // iso-8859-8
    {"iso_8859-9", 25},           // windows-1254
    {"iso_8859-9:1989", 25},      // windows-1254
    {"koi", 16},                  // koi8-r
    {"koi8", 16},                 // koi8-r
    {"koi8-r", 16},               // koi8-r
    {"koi8-u", 17},               // koi8-u
    {"koi8_r", 16},               // koi8-r
    {"korean", 38},               // euc-kr
    {"ks_c_5601-1987", 38},       // euc-kr
    {"ks_c_5601-1989", 38},       // euc-kr
    {"ksc5601", 38},              // euc-kr
    {"ksc_5601", 38},             // euc-kr
    {"l1", 22},                   // windows-1252
    {"l2", 3},                    // iso-8859-2
    {"l3", 4},                    // iso-8859-3
    {"l4", 5},                    // iso-8859-4
    {"l5", 25},                   // windows-1254
    {"l6", 11},                   // iso-8859-10
    {"l9", 14},                   // iso-8859-15
    {"latin1", 22},               // windows-1252
    {"latin2", 3},                // iso-8859-2
    {"latin3", 4},                // iso-8859-3
    {"latin4", 5},                // iso-8859-4
    {"latin5", 25},               // windows-1254
    {"latin6", 11},               // iso-8859-10
    {"logical", 10},              // iso-8859-8-i
    {"mac", 18},                  // macintosh
    {"macintosh", 18},            // macintosh
    {"ms_kanji", 37},             // shift_jis
    {"shift-jis", 37},            // shift_jis
    {"shift_jis", 37},            // shift_jis
    {"sjis", 37},                 // shift_jis
    {"sun_eu_greek", 8},          // iso-8859-7
    {"tis-620", 19},              // windows-874
    {"unicode-1-1-utf-8", 0},     // utf-8
    {"us-ascii", 22},             // windows-1252
    {"utf-16", 41},               // utf-16le
    {"utf-16be", 40},             // utf-16be
    {"utf-16le", 41},             // utf-16le
    {"utf-7", 1},                 // utf-7
    {"utf-8", 0},                 // utf-8
    {"utf7", 1},                  // utf-7
    {"utf8", 0},                  // utf-8
    {"utf8mb4", 0},               // utf-8
    {"visual", 9},                // iso-8859-8
    {"we8iso8859p1", 22},         // windows-1252
    {"windows-1250", 20},         // windows-1250
    {"windows-1251", 21},         // windows-1251
    {"windows-1252", 22},         // windows-1252
    {"windows-1253", 24},         // windows-1253
    {"windows-1254", 25},         // windows-1254
    {"windows-1255", 26},         // windows-1255
    {"windows-1256", 27},         // windows-1256
    {"windows-1257", 28},         // windows-1257
    {"windows-1258", 29},         // windows-1258
    {"windows-31j", 37},          // shift_jis
    {"windows-874", 19},          // windows-874
    {"windows-949", 38},          // euc-kr
    {"x-cp1250", 20},             // windows-1250
    {"x-cp1251", 21},             // windows-1251
    {"x-cp1252", 22},             // windows-1252
    {"x-cp1253", 24},             // windows-1253
    {"x-cp1254", 25},             // windows-1254
    {"x-cp1255", 26},             // windows-1255
    {"x-cp1256", 27},             // windows-1256
    {"x-cp1257", 28},             // windows-1257
    {"x-cp1258", 29},             // windows-1258
    {"x-euc-jp", 35},             // euc-jp
    {"x-gbk", 31},                // gbk
    {"x-mac-cyrillic", 30},       // x-mac-cyrillic
    {"x-mac-roman", 18},          // macintosh
    {"x-mac-ukrainian", 30},      // x-mac-cyrillic
    {"x-sjis", 37},               // shift_jis
    {"x-user-defined", 42},       // x-user-defined
    {"x-x-big5", 34},             // big5
};

// No label is longer than this, so a longer one is not looked up.
constexpr size_t kLongestLabel = 24;

static_assert(std::size(kEncodings) == 44);
static_assert(std::all_of(std::begin(kLabels), std::end(kLabels),
                          [](const CharsetLabel& entry) {
                            return entry.label.size() <= kLongestLabel;
                          }));
static_assert(std::size(kLabels) == 256);
static_assert(std::is_sorted(std::begin(kLabels), std::end(kLabels),
                             [](const CharsetLabel& a, const CharsetLabel& b) {
                               return a.label < b.label;
                             }));

}  // namespace

std::span<const CharsetEncoding> CharsetEncodings() { return kEncodings; }

std::span<const CharsetLabel> CharsetLabelTable() { return kLabels; }

const CharsetEncoding* FindCharsetEncoding(std::string_view label) {
  if (label.size() > kLongestLabel) return nullptr;
  std::array<char, kLongestLabel> lower;
  std::transform(label.begin(), label.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  const std::string_view key(lower.data(), label.size());
  const auto* it =
      std::lower_bound(std::begin(kLabels), std::end(kLabels), key,
                       [](const CharsetLabel& entry, std::string_view k) {
                         return entry.label < k;
                       });
  if (it == std::end(kLabels) || it->label != key) return nullptr;
  return &kEncodings[it->encoding];
}

}  // namespace tessaline::mime
