// Tolerant base64 transfer decoding: the input filter and an RFC 4648
// decoder of the standard alphabet without "=" fill, fused in one pass.
#ifndef TESSALINE_MIME_TRANSFER_ENCODING_BASE64_H_
#define TESSALINE_MIME_TRANSFER_ENCODING_BASE64_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::mime {

// What Base64InputFilter does with one input byte, by its low seven bits.
enum class Base64ByteClass : uint8_t {
  kAlphabet,  // passed on unchanged (a byte from 0x80 up then corrupts)
  kSkipped,   // HT, LF, CR, SP and "=": dropped silently
  kReported,  // any other byte: dropped and reported
};

// Classifies `byte` the way the filter in front of the decoder does.
Base64ByteClass Base64InputFilter(unsigned char byte);

struct Base64Decoding {
  // True when the decoder met corrupt input; the output is then partial.
  bool corrupt = false;
  // Position of the corrupt character among the characters the filter
  // passed on (counting from 0).
  int64_t corrupt_position = 0;
  // Bytes the filter dropped and reported, in order.
  std::vector<unsigned char> reported;
};

// Decodes `input` through Base64InputFilter, appending the bytes to `*out`.
// A group of two or three characters ended by "=" fill is flushed where it
// stands, so separately padded blocks decode to their concatenation; a
// final group of one character, or a passed-on byte outside the alphabet,
// is corrupt.
Base64Decoding DecodeBase64(std::string_view input, std::string* out);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_TRANSFER_ENCODING_BASE64_H_
