// DecodePartContent with the transfer encoding, media type and charset
// taken from the input's first three lines; the rest is the body. Also
// checks that decoding the content alone gives the same bytes, and that
// every charset decoder gives the same text whether the body
// arrives in one chunk or in many.
#include <string>

#include "fuzz_target.h"
#include "mime/charset/charset.h"
#include "mime/part_content.h"

namespace tessaline::fuzz {

namespace {

std::string_view TakeLine(std::string_view& input) {
  const size_t end = input.find('\n');
  const std::string_view line = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return line;
}

core::Error CheckChunkedDecoding(std::string_view charset,
                                 std::string_view body, size_t chunk_size) {
  auto whole = mime::OpenCharsetDecoder(charset);
  auto chunked = mime::OpenCharsetDecoder(charset);
  if (!whole.ok() || !chunked.ok()) return core::Ok();
  std::string one, many;
  core::Error one_error = (*whole)->Decode(body, &one);
  if (!one_error) one_error = (*whole)->Finish(&one);
  core::Error many_error;
  for (size_t i = 0; i < body.size() && !many_error; i += chunk_size) {
    many_error = (*chunked)->Decode(body.substr(i, chunk_size), &many);
  }
  if (!many_error) many_error = (*chunked)->Finish(&many);
  if (one_error.ok() != many_error.ok()) {
    return core::Error(
        "decoding in chunks fails differently from decoding whole");
  }
  if (one_error.ok() && one != many) {
    return core::Error(
        "decoding in chunks gives other text than decoding whole");
  }
  return core::Ok();
}

}  // namespace

core::Error FuzzPartContent(std::string_view input) {
  const std::string_view transfer_encoding = TakeLine(input);
  const std::string_view type = TakeLine(input);
  const std::string_view charset = TakeLine(input);
  auto part =
      mime::DecodePartContent(transfer_encoding, type, charset, "1", input);
  if (part.ok()) {
    for (const auto& problem : part->problems) {
      if (problem.ProblemName().empty()) {
        return core::Error("a problem without a name");
      }
    }
  }
  // The short road for the content alone gives the same bytes and fails
  // alike, and only parts said to be able to fail do.
  auto bytes =
      mime::DecodePartContent(transfer_encoding, type, charset, "1", input,
                              mime::ContentResults::kContentBytes);
  if (part.ok() != bytes.ok()) {
    return core::Error("decoding the content alone fails differently");
  }
  if (part.ok() && part->decoded_content != bytes->decoded_content) {
    return core::Error("decoding the content alone gives other bytes");
  }
  if (!part.ok() &&
      !mime::PartContentCanFail(transfer_encoding, type, charset)) {
    return core::Error("a part said not to fail failed");
  }
  const size_t chunk_size = 1 + (type.empty() ? 0 : type.size() % 7);
  return CheckChunkedDecoding(charset, input, chunk_size);
}

}  // namespace tessaline::fuzz
