/*
 * Decodes the encoded words of envelope text to UTF-8, settling here which charset names are
 * accepted. DecodeEnvelopeWords gives the MIME decoder a callback; for a word's charset the
 * callback asks WordCharsetEncoding for an encoding name and then converts the bytes under that
 * name. WordCharsetEncoding normalises the charset and looks it up in a fixed, sorted table of
 * labels, so a charset missing from the table is an error even if the converter might know it.
 */
#include "imap/envelope_words.h"

#include <algorithm>
#include <string>

#include "application/core/format.h"
#include "application/core/text_case.h"
#include "application/core/trim.h"
#include "mime/charset/charset.h"
#include "mime/mime.h"

namespace tessaline::imap {
namespace {

// Several labels may share one encoding, and the encoding can differ from what the label suggests:
// "us-ascii" and "iso-8859-1" both name windows-1252, so words marked with either are converted as
// windows-1252. Labels are stored in lower case, which is why callers must lower the name before a
// lookup.
struct WhatwgLabel {
  std::string_view label;
  std::string_view encoding;
};

// The labels of the WHATWG Encoding Standard and the encodings they name,
// sorted by label (as its reference polyfill, text-encoding 0.7.0, lists
// them).
constexpr WhatwgLabel kWhatwgLabels[] = {
    {"866", "ibm866"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"arabic", "iso-8859-6"},
    {"ascii", "windows-1252"},
    {"asmo-708", "iso-8859-6"},
    {"big5", "big5"},
    {"big5-hkscs", "big5"},
    {"chinese", "gbk"},
    {"cn-big5", "big5"},
    {"cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"cp819", "windows-1252"},
    {"cp866", "ibm866"},
    {"csbig5", "big5"},
    {"cseuckr", "euc-kr"},
    {"cseucpkdfmtjapanese", "euc-jp"},
    {"csgb2312", "gbk"},
    {"csibm866", "ibm866"},
    {"csiso2022jp", "iso-2022-jp"},
    {"csiso2022kr", "replacement"},
    {"csiso58gb231280", "gbk"},
    {"csiso88596e", "iso-8859-6"},
    {"csiso88596i", "iso-8859-6"},
    {"csiso88598e", "iso-8859-8"},
    {"csiso88598i", "iso-8859-8-i"},
    {"csisolatin1", "windows-1252"},
    {"csisolatin2", "iso-8859-2"},
    {"csisolatin3", "iso-8859-3"},
    {"csisolatin4", "iso-8859-4"},
    {"csisolatin5", "windows-1254"},
    {"csisolatin6", "iso-8859-10"},
    {"csisolatin9", "iso-8859-15"},
    {"csisolatinarabic", "iso-8859-6"},
    {"csisolatincyrillic", "iso-8859-5"},
    {"csisolatingreek", "iso-8859-7"},
    {"csisolatinhebrew", "iso-8859-8"},
    {"cskoi8r", "koi8-r"},
    {"csksc56011987", "euc-kr"},
    {"csmacintosh", "macintosh"},
    {"csshiftjis", "shift_jis"},
    {"cyrillic", "iso-8859-5"},
    {"dos-874", "windows-874"},
    {"ecma-114", "iso-8859-6"},
    {"ecma-118", "iso-8859-7"},
    {"elot_928", "iso-8859-7"},
    {"euc-jp", "euc-jp"},
    {"euc-kr", "euc-kr"},
    {"gb18030", "gb18030"},
    {"gb2312", "gbk"},
    {"gb_2312", "gbk"},
    {"gb_2312-80", "gbk"},
    {"gbk", "gbk"},
    {"greek", "iso-8859-7"},
    {"greek8", "iso-8859-7"},
    {"hebrew", "iso-8859-8"},
    {"hz-gb-2312", "replacement"},
    {"ibm819", "windows-1252"},
    {"ibm866", "ibm866"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-jp", "iso-2022-jp"},
    {"iso-2022-kr", "replacement"},
    {"iso-8859-1", "windows-1252"},
    {"iso-8859-10", "iso-8859-10"},
    {"iso-8859-11", "windows-874"},
    {"iso-8859-13", "iso-8859-13"},
    {"iso-8859-14", "iso-8859-14"},
    {"iso-8859-15", "iso-8859-15"},
    {"iso-8859-16", "iso-8859-16"},
    {"iso-8859-2", "iso-8859-2"},
    {"iso-8859-3", "iso-8859-3"},
    {"iso-8859-4", "iso-8859-4"},
    {"iso-8859-5", "iso-8859-5"},
    {"iso-8859-6", "iso-8859-6"},
    {"iso-8859-6-e", "iso-8859-6"},
    {"iso-8859-6-i", "iso-8859-6"},
    {"iso-8859-7", "iso-8859-7"},
    {"iso-8859-8", "iso-8859-8"},
    {"iso-8859-8-e", "iso-8859-8"},
    {"iso-8859-8-i", "iso-8859-8-i"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-100", "windows-1252"},
    {"iso-ir-101", "iso-8859-2"},
    {"iso-ir-109", "iso-8859-3"},
    {"iso-ir-110", "iso-8859-4"},
    {"iso-ir-126", "iso-8859-7"},
    {"iso-ir-127", "iso-8859-6"},
    {"iso-ir-138", "iso-8859-8"},
    {"iso-ir-144", "iso-8859-5"},
    {"iso-ir-148", "windows-1254"},
    {"iso-ir-149", "euc-kr"},
    {"iso-ir-157", "iso-8859-10"},
    {"iso-ir-58", "gbk"},
    {"iso8859-1", "windows-1252"},
    {"iso8859-10", "iso-8859-10"},
    {"iso8859-11", "windows-874"},
    {"iso8859-13", "iso-8859-13"},
    {"iso8859-14", "iso-8859-14"},
    {"iso8859-15", "iso-8859-15"},
    {"iso8859-2", "iso-8859-2"},
    {"iso8859-3", "iso-8859-3"},
    {"iso8859-4", "iso-8859-4"},
    {"iso8859-5", "iso-8859-5"},
    {"iso8859-6", "iso-8859-6"},
    {"iso8859-7", "iso-8859-7"},
    {"iso8859-8", "iso-8859-8"},
    {"iso8859-9", "windows-1254"},
    {"iso88591", "windows-1252"},
    {"iso885910", "iso-8859-10"},
    {"iso885911", "windows-874"},
    {"iso885913", "iso-8859-13"},
    {"iso885914", "iso-8859-14"},
    {"iso885915", "iso-8859-15"},
    {"iso88592", "iso-8859-2"},
    {"iso88593", "iso-8859-3"},
    {"iso88594", "iso-8859-4"},
    {"iso88595", "iso-8859-5"},
    {"iso88596", "iso-8859-6"},
    {"iso88597", "iso-8859-7"},
    {"iso88598", "iso-8859-8"},
    {"iso88599", "windows-1254"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-15", "iso-8859-15"},
    {"iso_8859-1:1987", "windows-1252"},
    {"iso_8859-2", "iso-8859-2"},
    {"iso_8859-2:1987", "iso-8859-2"},
    {"iso_8859-3", "iso-8859-3"},
    {"iso_8859-3:1988", "iso-8859-3"},
    {"iso_8859-4", "iso-8859-4"},
    {"iso_8859-4:1988", "iso-8859-4"},
    {"iso_8859-5", "iso-8859-5"},
    {"iso_8859-5:1988", "iso-8859-5"},
    {"iso_8859-6", "iso-8859-6"},
    {"iso_8859-6:1987", "iso-8859-6"},
    {"iso_8859-7", "iso-8859-7"},
    {"iso_8859-7:1987", "iso-8859-7"},
    {"iso_8859-8", "iso-8859-8"},
    {"iso_8859-8:1988", "iso-8859-8"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"koi", "koi8-r"},
    {"koi8", "koi8-r"},
    {"koi8-r", "koi8-r"},
    {"koi8-ru", "koi8-u"},
    {"koi8-u", "koi8-u"},
    {"koi8_r", "koi8-r"},
    {"korean", "euc-kr"},
    {"ks_c_5601-1987", "euc-kr"},
    {"ks_c_5601-1989", "euc-kr"},
    {"ksc5601", "euc-kr"},
    {"ksc_5601", "euc-kr"},
    {"l1", "windows-1252"},
    {"l2", "iso-8859-2"},
    {"l3", "iso-8859-3"},
    {"l4", "iso-8859-4"},
    {"l5", "windows-1254"},
    {"l6", "iso-8859-10"},
    {"l9", "iso-8859-15"},
    {"latin1", "windows-1252"},
    {"latin2", "iso-8859-2"},
    {"latin3", "iso-8859-3"},
    {"latin4", "iso-8859-4"},
    {"latin5", "windows-1254"},
    {"latin6", "iso-8859-10"},
    {"logical", "iso-8859-8-i"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"ms932", "shift_jis"},
    {"ms_kanji", "shift_jis"},
    {"shift-jis", "shift_jis"},
    {"shift_jis", "shift_jis"},
    {"sjis", "shift_jis"},
    {"sun_eu_greek", "iso-8859-7"},
    {"tis-620", "windows-874"},
    {"unicode-1-1-utf-8", "utf-8"},
    {"us-ascii", "windows-1252"},
    {"utf-16", "utf-16le"},
    {"utf-16be", "utf-16be"},
    {"utf-16le", "utf-16le"},
    {"utf-8", "utf-8"},
    {"utf8", "utf-8"},
    {"visual", "iso-8859-8"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"windows-31j", "shift_jis"},
    {"windows-874", "windows-874"},
    {"windows-949", "euc-kr"},
    {"x-cp1250", "windows-1250"},
    {"x-cp1251", "windows-1251"},
    {"x-cp1252", "windows-1252"},
    {"x-cp1253", "windows-1253"},
    {"x-cp1254", "windows-1254"},
    {"x-cp1255", "windows-1255"},
    {"x-cp1256", "windows-1256"},
    {"x-cp1257", "windows-1257"},
    {"x-cp1258", "windows-1258"},
    {"x-euc-jp", "euc-jp"},
    {"x-gbk", "gbk"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-roman", "macintosh"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"x-sjis", "shift_jis"},
    {"x-user-defined", "x-user-defined"},
    {"x-x-big5", "big5"},
};

// Finds an exact label or returns null; there is no prefix or near match. The pointer refers to
// the constant table, so it stays valid for the life of the program.
const WhatwgLabel* FindWhatwgLabel(std::string_view label) {
  const auto* end = std::end(kWhatwgLabels);
  const auto* found =
      std::lower_bound(std::begin(kWhatwgLabels), end, label,
                       [](const WhatwgLabel& entry, std::string_view wanted) {
                         return entry.label < wanted;
                       });
  // lower_bound gives the first label not less than the wanted one, which may be a different label
  // or the end. "cp874" lands on "csbig5" and fails the comparison; a name sorting after
  // "x-x-big5" gives the end, which must be tested before it is dereferenced.
  return found != end && found->label == label ? found : nullptr;
}

}  // namespace

// The result views a string literal in the table, not the local strings built here, so the caller
// may keep it after the call.
core::Result<std::string_view> WordCharsetEncoding(std::string_view charset) {
  // Case and surrounding ASCII whitespace do not matter, so " UTF-8 " is looked up as "utf-8". An
  // empty charset matches no label and ends as an error.
  const std::string lower =
      core::ToLowerAscii(core::TrimBytes(charset, "\t\n\f\r "));
  std::string label = lower;
  // Rewrites "windows-" to "cp" wherever it occurs, not only at the start. "windows-1252" becomes
  // "cp1252", which names the same encoding, but names outside the table gain a match too:
  // "windows-866" is found as "cp866", and "x-windows-1252" as "x-cp1252". Searching on from at +
  // 2 skips the "cp" just written.
  for (size_t at = label.find("windows-"); at != std::string::npos;
       at = label.find("windows-", at + 2)) {
    label.replace(at, 8, "cp");
  }
  // "windows-874", "windows-949" and "windows-31j" have no "cp" form among
  // the labels; they are found under their own names.
  const WhatwgLabel* found = FindWhatwgLabel(label);
  // For "windows-874" the first lookup tries "cp874" and finds nothing, and this one finds the
  // name itself. When the name held no "windows-", both strings are equal and this lookup only
  // repeats the miss.
  if (found == nullptr) found = FindWhatwgLabel(lower);
  // The message quotes the charset as it was received, before trimming and lowering.
  if (found == nullptr) return core::Errorf("unsupported charset %q", charset);
  return found->encoding;
}

// The callback captures nothing and can be called for any number of words. Whatever
// DecodeEncodedWordsStrictly returns, text or error, is this function's result.
core::Result<std::string> DecodeEnvelopeWords(std::string_view text) {
  return mime::DecodeEncodedWordsStrictly(
      text,
      [](std::string_view charset,
         std::string_view bytes) -> core::Result<std::string> {
        // An unknown charset is reported from here, before any bytes are converted.
        core::Result<std::string_view> encoding = WordCharsetEncoding(charset);
        if (!encoding.ok()) return encoding.error();
        // The replacement encoding has no label of its own in the decoder
        // table; one of the labels that name it stands in.
        const std::string_view label =
            *encoding == "replacement" ? "iso-2022-kr" : *encoding;
        // The converter receives the encoding's name rather than the charset written in the word:
        // "latin1" arrives as "windows-1252", and "hz-gb-2312", which names the replacement
        // encoding, arrives as "iso-2022-kr".
        return mime::ConvertToUtf8Text(label, bytes);
      });
}

}  // namespace tessaline::imap
