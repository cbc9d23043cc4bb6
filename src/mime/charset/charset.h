// The public interface of charset conversion, the one header other
// libraries include: decoders from a charset label to UTF-8, as a stream or
// all at once (charset_decoder.h), and statistical detection of an unknown
// charset (charset_detection.h). Every other header of this directory is
// internal to it.
#ifndef TESSALINE_MIME_CHARSET_CHARSET_H_
#define TESSALINE_MIME_CHARSET_CHARSET_H_

#include "mime/charset/charset_decoder.h"    // IWYU pragma: export
#include "mime/charset/charset_detection.h"  // IWYU pragma: export

#endif  // TESSALINE_MIME_CHARSET_CHARSET_H_
