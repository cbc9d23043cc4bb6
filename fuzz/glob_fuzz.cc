// MatchGlob on a pattern and a name split at the first NUL byte of the
// input (no NUL: the whole input is the pattern and the name is empty).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tessaline/glob.h"

namespace {

// The name with a backslash before every byte that is not a UTF-8
// continuation byte: a pattern that matches exactly the name.
std::string Escaped(std::string_view name) {
  std::string pattern;
  for (const char c : name) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view pattern = input.substr(0, split);
  const std::string_view name = split == std::string_view::npos
                                    ? std::string_view()
                                    : input.substr(split + 1);

  const tessaline::Result<bool> match = tessaline::MatchGlob(pattern, name);
  // Validation against the empty name must agree with every other match.
  if (match.ok() != tessaline::MatchGlob(pattern, "").ok()) std::abort();

  // A fully escaped name is a literal pattern for itself whenever the
  // name is valid UTF-8.
  const tessaline::Result<bool> self =
      tessaline::MatchGlob(Escaped(name), name);
  if (self.ok() && !*self) std::abort();
  return 0;
}
