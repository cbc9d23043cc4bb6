// Decoding runs of base64 alphabet characters sixteen at a time, for the
// long unbroken stretches that make up most of an encoded attachment.
#ifndef TESSALINE_MIME_TRANSFER_ENCODING_BASE64_BLOCKS_H_
#define TESSALINE_MIME_TRANSFER_ENCODING_BASE64_BLOCKS_H_

#include <cstddef>

namespace tessaline::mime {

// Decodes whole blocks of 16 characters from `in` (of `size` bytes) for as
// long as each block holds only characters of the standard alphabet,
// writing 12 bytes per block to `out`. Returns the number of characters
// used, a multiple of 16: the first block holding anything else (a line
// break, "=", a high byte) is left to the caller. Writes up to 4 bytes
// beyond the decoded ones, so `out` needs 16 bytes of room per block.
// Returns 0 on processors without the vector instructions it needs.
size_t DecodeBase64Blocks(const unsigned char* in, size_t size,
                          unsigned char* out);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_TRANSFER_ENCODING_BASE64_BLOCKS_H_
