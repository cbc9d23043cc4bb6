// MatchGlob on a pattern and a name split at the first NUL byte of the
// input (no NUL: the whole input is the pattern and the name is empty).
#include <string>

#include "fuzz_target.h"
#include "tessaline/glob.h"

namespace tessaline::fuzz {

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

core::Error FuzzGlob(std::string_view input) {
  const size_t split = input.find('\0');
  const std::string_view pattern = input.substr(0, split);
  const std::string_view name = split == std::string_view::npos
                                    ? std::string_view()
                                    : input.substr(split + 1);

  const core::Result<bool> match = MatchGlob(pattern, name);
  if (match.ok() != MatchGlob(pattern, "").ok()) {
    return core::Error(
        "a pattern's validity depends on the name it is matched to");
  }
  // A fully escaped name is a literal pattern for itself whenever the
  // name is valid UTF-8.
  const core::Result<bool> self = MatchGlob(Escaped(name), name);
  if (self.ok() && !*self) {
    return core::Error("the escaped name does not match the name");
  }
  return core::Ok();
}

}  // namespace tessaline::fuzz
