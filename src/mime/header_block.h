// The header block at the start of a message or part.
#ifndef TESSALINE_MIME_HEADER_BLOCK_H_
#define TESSALINE_MIME_HEADER_BLOCK_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "application/core/result.h"
#include "mime/header_fields.h"
#include "mime/problem.h"

namespace tessaline::mime {

// Reads the header block at the start of `input` into `fields` and returns
// the offset where the content begins (just past the empty line that ends
// the block, or the end of `input`).
//
// A UTF-8 byte-order mark at the very start is passed over. Lines are
// then rebuilt one field per line: indented lines continue the field
// before them (before the first field they continue nothing and are
// dropped, an error in `problems`), lines starting with a colon are
// dropped (an error too), lines without a colon are joined to the field
// before them (a warning). The rebuilt fields are then checked strictly; a
// block that starts with a line without a colon, a name outside the token
// characters or a value with a control byte fails with the text that fails
// the message.
core::Result<size_t> ReadHeaderBlock(std::string_view input,
                                     HeaderFields* fields,
                                     std::vector<ParseProblem>* problems);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_HEADER_BLOCK_H_
