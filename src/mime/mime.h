// The public interface of message decoding, the one header other
// libraries include: the part tree of a raw message (message.h), its
// address fields (address.h), header field texts and encoded words
// (header_text.h, encoded_words.h). Every other header of this directory
// and its folders is internal to it; charset/ is a library of its own.
#ifndef TESSALINE_MIME_MIME_H_
#define TESSALINE_MIME_MIME_H_

#include "mime/address.h"        // IWYU pragma: export
#include "mime/encoded_words.h"  // IWYU pragma: export
#include "mime/header_fields.h"  // IWYU pragma: export
#include "mime/header_text.h"    // IWYU pragma: export
#include "mime/message.h"        // IWYU pragma: export
#include "mime/problem.h"        // IWYU pragma: export

#endif  // TESSALINE_MIME_MIME_H_
