// Fuzzes DecodePartContent with the transfer encoding, media type and
// charset taken from the input's first three lines; the rest is the body.
// Also checks that every charset decoder gives the same text whether the
// body arrives in one chunk or in many.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mime/charset.h"
#include "mime/part_content.h"

namespace {

std::string_view TakeLine(std::string_view& input) {
  const size_t end = input.find('\n');
  const std::string_view line = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return line;
}

void CheckChunkedDecoding(std::string_view charset, std::string_view body,
                          size_t chunk_size) {
  auto whole = tessaline::mime::OpenCharsetDecoder(charset);
  auto chunked = tessaline::mime::OpenCharsetDecoder(charset);
  if (!whole.ok() || !chunked.ok()) return;
  std::string one, many;
  tessaline::Error one_error = (*whole)->Decode(body, &one);
  if (!one_error) one_error = (*whole)->Finish(&one);
  tessaline::Error many_error;
  for (size_t i = 0; i < body.size() && !many_error; i += chunk_size) {
    many_error = (*chunked)->Decode(body.substr(i, chunk_size), &many);
  }
  if (!many_error) many_error = (*chunked)->Finish(&many);
  if (one_error.ok() != many_error.ok()) std::abort();
  if (one_error.ok() && one != many) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view transfer_encoding = TakeLine(input);
  const std::string_view type = TakeLine(input);
  const std::string_view charset = TakeLine(input);
  auto part = tessaline::mime::DecodePartContent(transfer_encoding, type,
                                                 charset, "1", input);
  if (part.ok()) {
    for (const auto& problem : part->problems) {
      if (problem.ProblemName.empty()) std::abort();
    }
  }
  const size_t chunk_size = 1 + (type.empty() ? 0 : type.size() % 7);
  CheckChunkedDecoding(charset, input, chunk_size);
  return 0;
}
