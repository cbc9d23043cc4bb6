/*
 * Fills the tables that turn a pointer, the row-and-cell number of a multi-byte character, into a
 * code point. GetCjkIndex builds a table on first use: Build spells each pointer as bytes, has ICU
 * decode them, blanks what must stay unmapped and then applies the fixes. After that the table is
 * only read, so decoders on different threads can share it. Four-byte GB18030 sequences have no
 * table; Gb18030Ranges converts each one on request.
 */
#include "mime/charset/cjk_indexes.h"

#include <array>
#include <mutex>
#include <string>
#include <string_view>

#include "mime/charset/icu_converter.h"

namespace tessaline::mime {
namespace {

// Tells Build how to read one index out of ICU: the converter, the number of pointers, the results
// to discard and the bytes of a pointer.
struct IndexShape {
  const char* converter;
  int64_t size;
  // The standard's index has no Private Use code points where ICU's
  // converter fills vendor extensions with them.
  bool private_use_is_unmapped;
  // Pointers the standard leaves out of the index; its decoders handle
  // them before consulting it.
  int64_t unmapped_from, unmapped_to;
  // The byte sequence of a pointer in the encoding ICU decodes.
  std::string (*bytes)(int64_t pointer);
};

// The casts are needed because a braced list of chars does not accept an int.
std::string TwoBytes(int lead, int trail) {
  return {static_cast<char>(lead), static_cast<char>(trail)};
}

// Indexed by the value of CjkIndex, so the rows must stay in the order of its enumerators. Each
// lambda undoes the pointer arithmetic of the matching decoder, and the two must change together.
// An unmapped range of 0 to -1 is empty.
const IndexShape kShapes[] = {
    // gb18030: lead 0x81-0xFE, trail 0x40-0x7E and 0x80-0xFE.
    {"GB18030", 126 * 190, false, 0, -1,
     [](int64_t p) {
       const int t = p % 190;
       // From cell 63 on the offset is one more, to step over 0x7F. Pointer 63 gives 81 80, and
       // 9026 gives B0 A1.
       return TwoBytes(0x81 + p / 190, t + (t < 0x3F ? 0x40 : 0x41));
     }},
    // big5: lead 0x81-0xFE, trail 0x40-0x7E and 0xA1-0xFE.
    {"Big5-HKSCS", 126 * 157, true, 0, -1,
     [](int64_t p) {
       const int t = p % 157;
       // Cell 62 is trail 0x7E and cell 63 is 0xA1. Pointer 1099 is row 7, cell 0, so 88 40.
       return TwoBytes(0x81 + p / 157, t + (t < 0x3F ? 0x40 : 0x62));
     }},
    // jis0208, read through Shift_JIS, whose pointers are the same.
    {"windows-31j", 60 * 188, false, 8836, 10715,
     [](int64_t p) {
       // Row 30 is lead 0x9F and row 31 is 31 + 0xC1 = 0xE0. Pointer 283 is row 1, cell 95, so 82
       // A0. EUC-JP and ISO-2022-JP count in rows of 94, two of which fill one row of 188, so
       // their pointers agree.
       const int lead = p / 188, t = p % 188;
       return TwoBytes(lead + (lead < 0x1F ? 0x81 : 0xC1),
                       t + (t < 0x3F ? 0x40 : 0x41));
     }},
    // jis0212, the three-byte EUC-JP sequences after 0x8F.
    {"EUC-JP", 94 * 94, false, 0, -1,
     [](int64_t p) {
       // The 0x8F selects JIS X 0212; without it the same two bytes would be read as JIS X 0208.
       // Pointer 94 gives 8F A2 A1.
       return std::string{'\x8F', static_cast<char>(0xA1 + p / 94),
                          static_cast<char>(0xA1 + p % 94)};
     }},
    // euc-kr: lead 0x81-0xFE, trail 0x41-0xFE.
    {"windows-949", 126 * 190, true, 0, -1,
     [](int64_t p) { return TwoBytes(0x81 + p / 190, 0x41 + p % 190); }},
};

// Entries where ICU's mapping and the Encoding Standard's index differ;
// the standard wins.
struct IndexFix {
  CjkIndex index;
  int32_t pointer;
  char32_t code_point;  // 0 for none
};
// Build scans the whole list, so the order is free as long as no index has a pointer twice. Big5
// 1099 is the pair 88 40 and becomes U+31C0; GB18030 6555 is 34 * 190 + 95, the pair A3 A0, and
// becomes U+3000. The JIS X 0212 entries, all 0, make their pointers decode as errors.
constexpr IndexFix kIndexFixes[] = {
    {CjkIndex::kBig5, 1008, 0x9F97},  {CjkIndex::kBig5, 1016, 0x9F96},
    {CjkIndex::kBig5, 1099, 0x31C0},  {CjkIndex::kBig5, 1100, 0x31C1},
    {CjkIndex::kBig5, 1101, 0x31C2},  {CjkIndex::kBig5, 1102, 0x31C3},
    {CjkIndex::kBig5, 1103, 0x31C4},  {CjkIndex::kBig5, 1105, 0x31C5},
    {CjkIndex::kBig5, 1108, 0x31C6},  {CjkIndex::kBig5, 1109, 0x31C7},
    {CjkIndex::kBig5, 1112, 0x31C8},  {CjkIndex::kBig5, 1114, 0x31C9},
    {CjkIndex::kBig5, 1115, 0x31CA},  {CjkIndex::kBig5, 1116, 0x31CB},
    {CjkIndex::kBig5, 1117, 0x31CC},  {CjkIndex::kBig5, 1119, 0x31CD},
    {CjkIndex::kBig5, 1120, 0x31CE},  {CjkIndex::kBig5, 1170, 0x23DA},
    {CjkIndex::kBig5, 1171, 0x23DB},  {CjkIndex::kBig5, 1730, 0x9FA6},
    {CjkIndex::kBig5, 1772, 0x9FA7},  {CjkIndex::kBig5, 1779, 0x9FA8},
    {CjkIndex::kBig5, 1812, 0x9FA9},  {CjkIndex::kBig5, 1814, 0x9FAA},
    {CjkIndex::kBig5, 1816, 0x9FAB},  {CjkIndex::kBig5, 1821, 0x9FAC},
    {CjkIndex::kBig5, 1844, 0x9FAD},  {CjkIndex::kBig5, 1845, 0x9FAE},
    {CjkIndex::kBig5, 1847, 0x9FAF},  {CjkIndex::kBig5, 1866, 0x9FB2},
    {CjkIndex::kBig5, 1892, 0x9FB3},  {CjkIndex::kBig5, 2082, 0x7BB8},
    {CjkIndex::kBig5, 2088, 0x7C06},  {CjkIndex::kBig5, 2103, 0x7CCE},
    {CjkIndex::kBig5, 2114, 0x7DD2},  {CjkIndex::kBig5, 2123, 0x7E1D},
    {CjkIndex::kBig5, 2148, 0x8005},  {CjkIndex::kBig5, 2151, 0x8028},
    {CjkIndex::kBig5, 2221, 0x83C1},  {CjkIndex::kBig5, 2239, 0x84A8},
    {CjkIndex::kBig5, 2244, 0x840F},  {CjkIndex::kBig5, 2303, 0x89A6},
    {CjkIndex::kBig5, 2304, 0x89A9},  {CjkIndex::kBig5, 2354, 0x8D77},
    {CjkIndex::kBig5, 2400, 0x90FD},  {CjkIndex::kBig5, 2413, 0x92B9},
    {CjkIndex::kBig5, 2477, 0x975C},  {CjkIndex::kBig5, 2498, 0x97FF},
    {CjkIndex::kBig5, 2605, 0x9F16},  {CjkIndex::kBig5, 2673, 0x8503},
    {CjkIndex::kBig5, 2746, 0x5159},  {CjkIndex::kBig5, 2747, 0x515B},
    {CjkIndex::kBig5, 2748, 0x515D},  {CjkIndex::kBig5, 2749, 0x515E},
    {CjkIndex::kBig5, 2771, 0x936E},  {CjkIndex::kBig5, 2780, 0x7479},
    {CjkIndex::kBig5, 2990, 0x6D67},  {CjkIndex::kBig5, 3087, 0x799B},
    {CjkIndex::kBig5, 3259, 0x9097},  {CjkIndex::kBig5, 3301, 0x975D},
    {CjkIndex::kBig5, 3436, 0x701E},  {CjkIndex::kBig5, 3451, 0x5B28},
    {CjkIndex::kBig5, 4136, 0x7201},  {CjkIndex::kBig5, 4138, 0x77D7},
    {CjkIndex::kBig5, 4141, 0x7E87},  {CjkIndex::kBig5, 4182, 0x99D6},
    {CjkIndex::kBig5, 4206, 0x91D4},  {CjkIndex::kBig5, 4220, 0x60DE},
    {CjkIndex::kBig5, 4230, 0x6FB6},  {CjkIndex::kBig5, 4241, 0x8F36},
    {CjkIndex::kBig5, 4258, 0x4FBB},  {CjkIndex::kBig5, 4273, 0x71DF},
    {CjkIndex::kBig5, 4279, 0x9104},  {CjkIndex::kBig5, 4282, 0x9DF0},
    {CjkIndex::kBig5, 4294, 0x83CF},  {CjkIndex::kBig5, 4329, 0x5C10},
    {CjkIndex::kBig5, 4330, 0x79E3},  {CjkIndex::kBig5, 4349, 0x5A67},
    {CjkIndex::kBig5, 4419, 0x8F0B},  {CjkIndex::kBig5, 4422, 0x7B51},
    {CjkIndex::kBig5, 4494, 0x62D0},  {CjkIndex::kBig5, 4624, 0x6062},
    {CjkIndex::kBig5, 4694, 0x75F9},  {CjkIndex::kBig5, 4708, 0x6C4A},
    {CjkIndex::kBig5, 4742, 0x9B2E},  {CjkIndex::kBig5, 4748, 0x9F17},
    {CjkIndex::kBig5, 4815, 0x50ED},  {CjkIndex::kBig5, 4828, 0x5F0C},
    {CjkIndex::kBig5, 4902, 0x880F},  {CjkIndex::kBig5, 4922, 0x62CE},
    {CjkIndex::kBig5, 4982, 0x7468},  {CjkIndex::kBig5, 4992, 0x7162},
    {CjkIndex::kBig5, 4997, 0x7250},  {CjkIndex::kBig5, 5432, 0x2400},
    {CjkIndex::kBig5, 5433, 0x2401},  {CjkIndex::kBig5, 5434, 0x2402},
    {CjkIndex::kBig5, 5435, 0x2403},  {CjkIndex::kBig5, 5436, 0x2404},
    {CjkIndex::kBig5, 5437, 0x2405},  {CjkIndex::kBig5, 5438, 0x2406},
    {CjkIndex::kBig5, 5439, 0x2407},  {CjkIndex::kBig5, 5440, 0x2408},
    {CjkIndex::kBig5, 5441, 0x2409},  {CjkIndex::kBig5, 5442, 0x240A},
    {CjkIndex::kBig5, 5443, 0x240B},  {CjkIndex::kBig5, 5444, 0x240C},
    {CjkIndex::kBig5, 5445, 0x240D},  {CjkIndex::kBig5, 5446, 0x240E},
    {CjkIndex::kBig5, 5447, 0x240F},  {CjkIndex::kBig5, 5448, 0x2410},
    {CjkIndex::kBig5, 5449, 0x2411},  {CjkIndex::kBig5, 5450, 0x2412},
    {CjkIndex::kBig5, 5451, 0x2413},  {CjkIndex::kBig5, 5452, 0x2414},
    {CjkIndex::kBig5, 5453, 0x2415},  {CjkIndex::kBig5, 5454, 0x2416},
    {CjkIndex::kBig5, 5455, 0x2417},  {CjkIndex::kBig5, 5456, 0x2418},
    {CjkIndex::kBig5, 5457, 0x2419},  {CjkIndex::kBig5, 5458, 0x241A},
    {CjkIndex::kBig5, 5459, 0x241B},  {CjkIndex::kBig5, 5460, 0x241C},
    {CjkIndex::kBig5, 5461, 0x241D},  {CjkIndex::kBig5, 5462, 0x241E},
    {CjkIndex::kBig5, 5463, 0x241F},  {CjkIndex::kBig5, 5464, 0x2421},
    {CjkIndex::kBig5, 10942, 0x5EF4}, {CjkIndex::kBig5, 10946, 0x65E0},
    {CjkIndex::kBig5, 10948, 0x7676}, {CjkIndex::kBig5, 10950, 0x96B6},
    {CjkIndex::kBig5, 10957, 0x3003}, {CjkIndex::kBig5, 10958, 0x4EDD},
    {CjkIndex::kBig5, 11204, 0x31CF}, {CjkIndex::kBig5, 11210, 0x9FB0},
    {CjkIndex::kBig5, 11212, 0x9FB1}, {CjkIndex::kBig5, 19028, 0x5029},
    {CjkIndex::kBig5, 19035, 0x507D}, {CjkIndex::kBig5, 19088, 0x5305},
    {CjkIndex::kBig5, 19096, 0x5344}, {CjkIndex::kBig5, 19112, 0x537F},
    {CjkIndex::kBig5, 19162, 0x5605}, {CjkIndex::kBig5, 19240, 0x5A77},
    {CjkIndex::kBig5, 19299, 0x5E75}, {CjkIndex::kBig5, 19305, 0x5ED0},
    {CjkIndex::kBig5, 19326, 0x5F58}, {CjkIndex::kBig5, 19355, 0x60A4},
    {CjkIndex::kBig5, 19398, 0x6490}, {CjkIndex::kBig5, 19439, 0x6674},
    {CjkIndex::kBig5, 19454, 0x675E}, {CjkIndex::kBig5, 19553, 0x6C9C},
    {CjkIndex::kBig5, 19554, 0x6E1D}, {CjkIndex::kBig5, 19557, 0x6E2F},
    {CjkIndex::kBig5, 19611, 0x716E}, {CjkIndex::kBig5, 19643, 0x732A},
    {CjkIndex::kBig5, 19672, 0x745C}, {CjkIndex::kBig5, 19697, 0x74E9},
    {CjkIndex::kBig5, 19748, 0x7809}, {CjkIndex::kGb18030, 6555, 0x3000},
    {CjkIndex::kJis0212, 7708, 0},    {CjkIndex::kJis0212, 7709, 0},
    {CjkIndex::kJis0212, 7710, 0},    {CjkIndex::kJis0212, 7711, 0},
    {CjkIndex::kJis0212, 7712, 0},    {CjkIndex::kJis0212, 7713, 0},
    {CjkIndex::kJis0212, 7714, 0},    {CjkIndex::kJis0212, 7715, 0},
    {CjkIndex::kJis0212, 7716, 0},    {CjkIndex::kJis0212, 7717, 0},
    {CjkIndex::kJis0212, 7718, 0},    {CjkIndex::kJis0212, 7719, 0},
    {CjkIndex::kJis0212, 7720, 0},    {CjkIndex::kJis0212, 7721, 0},
    {CjkIndex::kJis0212, 7722, 0},    {CjkIndex::kJis0212, 7723, 0},
    {CjkIndex::kJis0212, 7724, 0},    {CjkIndex::kJis0212, 7725, 0},
    {CjkIndex::kJis0212, 7726, 0},    {CjkIndex::kJis0212, 7727, 0},
    {CjkIndex::kJis0212, 7730, 0},
};

void Build(CjkIndex index, std::vector<char32_t>* code_points) {
  const IndexShape& shape = kShapes[static_cast<int>(index)];
  // 0 means unmapped. Sizing the table first leaves it at full length even when the converter
  // cannot be opened.
  code_points->assign(shape.size, 0);
  const IcuConverter converter = OpenIcuConverter(shape.converter);
  // The table then stays all 0, without even the fixes, and is not tried again, since a normal
  // return completes the call_once.
  if (converter == nullptr) return;
  for (int64_t p = 0; p < shape.size; ++p) {
    // One conversion per pointer, 23,940 of them for GB18030, so the first use of an index costs
    // far more than later ones.
    const char32_t c = DecodeOneCodePoint(converter.get(), shape.bytes(p));
    // The Private Use test applies to Big5 and EUC-KR. The pointer range is blanked for jis0208,
    // where ShiftJisDecoder computes 8836 to 10715 itself.
    const bool unmapped =
        (shape.private_use_is_unmapped && c >= 0xE000 && c <= 0xF8FF) ||
        (p >= shape.unmapped_from && p <= shape.unmapped_to);
    (*code_points)[p] = unmapped ? 0 : c;
  }
  // Must come after the loop above, which would overwrite the fixes. The bounds test keeps a wrong
  // pointer from writing outside the table.
  for (const IndexFix& fix : kIndexFixes) {
    if (fix.index == index && fix.pointer >= 0 && fix.pointer < shape.size) {
      (*code_points)[fix.pointer] = fix.code_point;
    }
  }
}

}  // namespace

// The reference is to static storage, so decoders can keep it as a member. `index` must have a row
// in kShapes.
const CjkIndexTable& GetCjkIndex(CjkIndex index) {
  // One flag for each index, so asking for Big5 does not build the others.
  static std::once_flag built[std::size(kShapes)];
  static CjkIndexTable tables[std::size(kShapes)];
  const int i = static_cast<int>(index);
  // Threads that arrive during the build wait here and then see the finished table.
  std::call_once(built[i], [&] { Build(index, &tables[i].code_points_); });
  return tables[i];
}

// An ICU converter carries state and must not be used by two threads at once, so each object opens
// its own.
Gb18030Ranges::Gb18030Ranges() : converter_(OpenIcuConverter("GB18030")) {}

char32_t Gb18030Ranges::CodePoint(int64_t pointer) {
  // 39419 is the last pointer of the Basic Multilingual Plane. 189000 is 90 30 81 30, or U+10000,
  // and 1237575 lies 1048575 further, at U+10FFFF.
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  // This pointer, 81 35 F4 37, is answered before ICU is asked, so it works even without a
  // converter.
  if (pointer == 7457) return 0xE7C7;
  if (converter_ == nullptr || pointer < 0) return 0;
  // Undoes the decoder's sum: 12600 is 10 * 126 * 10 and 1260 is 126 * 10. For 39417 the parts are
  // 3, 1, 35 and 7, which gives 84 31 A4 37.
  const std::string bytes{static_cast<char>(0x81 + pointer / 12600),
                          static_cast<char>(0x30 + pointer / 1260 % 10),
                          static_cast<char>(0x81 + pointer / 10 % 126),
                          static_cast<char>(0x30 + pointer % 10)};
  return DecodeOneCodePoint(converter_.get(), bytes);
}

}  // namespace tessaline::mime
