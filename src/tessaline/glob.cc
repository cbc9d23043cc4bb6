#include "tessaline/glob.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessaline {
namespace {

constexpr char kSyntaxError[] = "syntax error in pattern";
// Stands for a name byte that is not part of valid UTF-8; no range holds it.
constexpr char32_t kInvalidByte = 0xFFFFFFFF;

enum class Kind : uint8_t { kLiteral, kAnyOne, kAnyRun, kClass };

// One pattern element. A literal is one character, kept as its bytes
// [begin, end) in the pattern; a class is the ranges [begin, end).
struct Element {
  Kind kind;
  bool negated = false;
  uint32_t begin = 0;
  uint32_t end = 0;
};

struct CodeRange {
  char32_t lo;
  char32_t hi;
};

struct Glob {
  std::vector<Element> elements;
  std::vector<CodeRange> ranges;
};

// One character of `text` at `pos`: its code point and byte length. An
// invalid sequence yields kInvalidByte with length 1.
struct Character {
  char32_t code_point;
  uint32_t length;
};

Character DecodeAt(std::string_view text, size_t pos) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  if (bytes[pos] < 0x80) return {bytes[pos], 1};
  // Names and patterns are far below 2 GiB; clamp anyway so the index
  // type of the ICU macro cannot overflow.
  const size_t limit = std::min(text.size(), pos + 4);
  int32_t next = 0;
  UChar32 c;
  U8_NEXT(bytes + pos, next, static_cast<int32_t>(limit - pos), c);
  if (c < 0) return {kInvalidByte, 1};
  return {static_cast<char32_t>(c), static_cast<uint32_t>(next)};
}

// Reads the pattern and checks it whole, so that any malformed shape is
// reported no matter how early a match would fail.
class GlobCompiler {
 public:
  explicit GlobCompiler(std::string_view pattern) : pattern_(pattern) {}

  bool Compile(Glob& glob) {
    while (pos_ < pattern_.size()) {
      const char c = pattern_[pos_];
      if (c == '*') {
        ++pos_;
        // A run of stars is one star; keeping one keeps matching cheap.
        if (glob.elements.empty() ||
            glob.elements.back().kind != Kind::kAnyRun) {
          glob.elements.push_back({Kind::kAnyRun});
        }
      } else if (c == '?') {
        ++pos_;
        glob.elements.push_back({Kind::kAnyOne});
      } else if (c == '[') {
        ++pos_;
        if (!CompileClass(glob)) return false;
      } else {
        if (c == '\\' && ++pos_ == pattern_.size()) return false;
        const uint32_t begin = static_cast<uint32_t>(pos_);
        if (!ReadCharacter().has_value()) return false;
        glob.elements.push_back(
            {Kind::kLiteral, false, begin, static_cast<uint32_t>(pos_)});
      }
    }
    return true;
  }

 private:
  // The next whole character, if the pattern holds one and it is valid.
  std::optional<char32_t> ReadCharacter() {
    if (pos_ >= pattern_.size()) return std::nullopt;
    const Character ch = DecodeAt(pattern_, pos_);
    if (ch.code_point == kInvalidByte) return std::nullopt;
    pos_ += ch.length;
    return ch.code_point;
  }

  // A class item or range bound: an escaped character, or any character
  // but an unescaped "-" or "]".
  std::optional<char32_t> ReadBound() {
    if (pos_ >= pattern_.size()) return std::nullopt;
    const char c = pattern_[pos_];
    if (c == '-' || c == ']') return std::nullopt;
    if (c == '\\') ++pos_;
    return ReadCharacter();
  }

  // Called after "["; reads up to and including the closing "]".
  bool CompileClass(Glob& glob) {
    Element element{Kind::kClass};
    if (pos_ < pattern_.size() && pattern_[pos_] == '^') {
      element.negated = true;
      ++pos_;
    }
    element.begin = static_cast<uint32_t>(glob.ranges.size());
    while (true) {
      if (pos_ >= pattern_.size()) return false;
      if (pattern_[pos_] == ']') {
        if (glob.ranges.size() == element.begin) return false;
        ++pos_;
        break;
      }
      const std::optional<char32_t> lo = ReadBound();
      if (!lo.has_value()) return false;
      char32_t hi = *lo;
      if (pos_ < pattern_.size() && pattern_[pos_] == '-') {
        ++pos_;
        const std::optional<char32_t> bound = ReadBound();
        if (!bound.has_value()) return false;
        hi = *bound;
      }
      glob.ranges.push_back({*lo, hi});
    }
    element.end = static_cast<uint32_t>(glob.ranges.size());
    glob.elements.push_back(element);
    return true;
  }

  std::string_view pattern_;
  size_t pos_ = 0;
};

bool InClass(const Glob& glob, const Element& element, char32_t c) {
  bool found = false;
  if (c != kInvalidByte) {
    for (uint32_t i = element.begin; i < element.end && !found; ++i) {
      found = glob.ranges[i].lo <= c && c <= glob.ranges[i].hi;
    }
  }
  return found != element.negated;
}

// Whether `element` consumes the character `text` of the name.
bool Consumes(const Glob& glob, std::string_view pattern,
              const Element& element, std::string_view text, char32_t c) {
  switch (element.kind) {
    case Kind::kLiteral:
      return pattern.substr(element.begin, element.end - element.begin) == text;
    case Kind::kAnyOne:
    case Kind::kAnyRun:
      return c != '/';
    case Kind::kClass:
      return InClass(glob, element, c);
  }
  return false;
}

// Adds the states reachable without consuming a character: a star may
// match the empty run.
void CloseOverStars(const Glob& glob, std::vector<uint8_t>& states) {
  for (size_t i = 0; i < glob.elements.size(); ++i) {
    if (states[i] && glob.elements[i].kind == Kind::kAnyRun) states[i + 1] = 1;
  }
}

// Runs the pattern as a nondeterministic automaton whose states are the
// positions between elements. Backtracking only to the last star is not
// enough here: since stars stop at "/" while classes may cross it, an
// earlier star sometimes has to give up characters. The state set keeps
// every choice alive at once, in time |pattern| * |name|.
bool Run(const Glob& glob, std::string_view pattern, std::string_view name) {
  const size_t count = glob.elements.size();
  std::vector<uint8_t> states(count + 1, 0);
  std::vector<uint8_t> next(count + 1, 0);
  states[0] = 1;
  CloseOverStars(glob, states);
  size_t pos = 0;
  while (pos < name.size()) {
    const Character ch = DecodeAt(name, pos);
    const std::string_view text = name.substr(pos, ch.length);
    pos += ch.length;
    std::fill(next.begin(), next.end(), 0);
    bool alive = false;
    for (size_t i = 0; i < count; ++i) {
      if (!states[i]) continue;
      const Element& element = glob.elements[i];
      if (!Consumes(glob, pattern, element, text, ch.code_point)) continue;
      // A star stays where it is after taking a character.
      next[element.kind == Kind::kAnyRun ? i : i + 1] = 1;
      alive = true;
    }
    if (!alive) return false;
    CloseOverStars(glob, next);
    states.swap(next);
  }
  return states[count] != 0;
}

}  // namespace

core::Result<bool> MatchGlob(std::string_view pattern, std::string_view name) {
  Glob glob;
  if (!GlobCompiler(pattern).Compile(glob)) return core::Error(kSyntaxError);
  return Run(glob, pattern, name);
}

bool PassesFilter(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return true;
  core::Result<bool> matched = MatchGlob(pattern, name);
  return matched.ok() && *matched;
}

}  // namespace tessaline
