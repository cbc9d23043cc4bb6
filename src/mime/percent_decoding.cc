/*
 * Appends the decoded text byte by byte and cuts the output back to its old length at the first
 * bad escape.
 */
#include "mime/percent_decoding.h"

#include "mime/ascii_text.h"

namespace tessaline::mime {
bool PercentDecode(std::string_view text, PlusSign plus, std::string* out) {
  const size_t start = out->size();
  out->reserve(start + text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      const int byte = HexByteAt(text, i + 1);
      if (byte < 0) {
        out->resize(start);
        return false;
      }
      out->push_back(static_cast<char>(byte));
      // With the loop's own step this passes all three bytes of "%41", which gives "A".
      i += 2;
    } else if (c == '+' && plus == PlusSign::kSpace) {
      out->push_back(' ');
    } else {
      out->push_back(c);
    }
  }
  return true;
}

}  // namespace tessaline::mime
