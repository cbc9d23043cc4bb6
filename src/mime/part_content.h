// Content-Transfer-Encoding decoding of one leaf part, with the charset
// conversion of text parts to UTF-8.
#ifndef TESSALINE_MIME_PART_CONTENT_H_
#define TESSALINE_MIME_PART_CONTENT_H_

#include <string>
#include <string_view>
#include <vector>

#include "application/core/result.h"
#include "mime/problem.h"

namespace tessaline::mime {

struct PartContent {
  std::string decoded_content;
  // The charset the content was converted from: the stated one, or the
  // detected one when detection overrode it.
  std::string stated_charset;
  // The stated charset that detection replaced; empty when none was.
  std::string replaced_charset;
  // Problems to record on the part, in the order they were met.
  std::vector<ParseProblem> problems;
};

// What the caller takes of a PartContent.
enum class ContentResults {
  // Every field as the charset rules have them.
  kEverything,
  // The decoded bytes and the corrupt-content mark, exactly; the charset
  // fields and charset warnings may differ. Text in plain ASCII that its
  // stated charset reads as itself skips detection and conversion: every
  // charset the detector can name for such text reads it as itself too.
  kContentBytes,
};

// Undoes the transfer encoding of `raw` (the bytes after the part's header
// block) and converts text parts to UTF-8. Corrupt base64 is a recorded
// problem with empty content; the error result (malformed UTF-7 text)
// fails the whole message.
core::Result<PartContent> DecodePartContent(
    std::string_view transfer_encoding, std::string_view type_and_subtype,
    std::string_view stated_charset, std::string_view section_id,
    std::string_view raw, ContentResults results = ContentResults::kEverything);

// False when DecodePartContent of a part with these fields cannot fail,
// whatever its bytes: it fails only on text read as UTF-7.
bool PartContentCanFail(std::string_view transfer_encoding,
                        std::string_view type_and_subtype,
                        std::string_view stated_charset);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_PART_CONTENT_H_
