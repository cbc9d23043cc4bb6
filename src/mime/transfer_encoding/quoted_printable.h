// Tolerant quoted-printable transfer decoding.
#ifndef TESSALINE_MIME_TRANSFER_ENCODING_QUOTED_PRINTABLE_H_
#define TESSALINE_MIME_TRANSFER_ENCODING_QUOTED_PRINTABLE_H_

#include <string>
#include <string_view>

namespace tessaline::mime {

// Rewrites `input` into quoted-printable that any RFC 2045 decoder accepts:
// an "=" not followed by two hex digits or a line break becomes "=3D",
// bytes other than HT, CR, LF and SP to "~" become "=XX", and a soft line
// break is inserted when a line reaches 1024 bytes.
std::string QpInputRepair(std::string_view input);

// Decodes quoted-printable, appending to `*out`: "=XX" (either case) is
// that byte, a soft line break ("=" before LF or CR LF) is removed, spaces
// and tabs before a line break or the end are removed, line breaks stay.
// Input that QpInputRepair would change decodes as if it had been
// repaired first, so no repair pass is needed and decoding never fails.
void DecodeQuotedPrintable(std::string_view input, std::string* out);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_TRANSFER_ENCODING_QUOTED_PRINTABLE_H_
