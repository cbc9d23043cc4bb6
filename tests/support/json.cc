/*
 * Parses a JSON text by recursive descent into a tree of JsonValue. The reader's methods share one
 * cursor, pos_, and each parsing step leaves it just past what it took. Value looks at the next
 * character and hands strings, objects and arrays to their own methods; Object and Array call
 * Value again one level deeper. The first error is returned up through all levels, and Fail adds
 * the cursor's offset to it. The reader holds a view of the text, so the text must stay alive
 * while it runs.
 */
#include "support/json.h"

#include <cstdlib>

namespace tessaline::testing {
namespace {

// Bounds the recursion and with it the stack. The outermost value has depth 0 and depth 100 still
// passes, so a value at depth 101 is the first one refused.
constexpr int kMaxDepth = 100;

// The lead byte tells the length and the following bytes carry six bits each. U+00E4 takes the
// two-byte branch: 0xC0 | 3 gives C3 and 0x80 | 0x24 gives A4.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  core::Result<JsonValue> Document() {
    JsonValue value;
    if (core::Error error = Value(0, &value)) return error;
    SkipSpace();
    // White space may follow the value, anything else may not: "{} x" fails at offset 3.
    if (pos_ != text_.size()) return Fail("trailing text");
    return value;
  }

 private:
  core::Error Fail(std::string_view what) const {
    return core::Error("json: " + std::string(what) + " at offset " +
                       std::to_string(pos_));
  }

  void SkipSpace() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
            text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // Moves the cursor on a match alone. Near the end substr returns a shorter piece, which then
  // does not match. It does not look at what follows the word; in "truex" the "x" is left for the
  // caller to reject.
  bool Consume(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  core::Error Value(int depth, JsonValue* value) {
    if (depth > kMaxDepth) return Fail("nested too deeply");
    SkipSpace();
    if (pos_ >= text_.size()) return Fail("unexpected end");
    const char c = text_[pos_];
    if (c == '{') return Object(depth, value);
    if (c == '[') return Array(depth, value);
    if (c == '"') {
      value->kind = JsonValue::Kind::kString;
      return String(&value->text);
    }
    for (const bool truth : {true, false}) {
      if (Consume(truth ? "true" : "false")) {
        value->kind = JsonValue::Kind::kBool;
        value->boolean = truth;
        return core::Ok();
      }
    }
    // Sets nothing, so this relies on `value` being freshly constructed, with its kind still
    // kNull.
    if (Consume("null")) return core::Ok();
    const size_t start = pos_;
    while (pos_ < text_.size() &&
           std::string_view("+-0123456789.eE").find(text_[pos_]) !=
               std::string_view::npos) {
      ++pos_;
    }
    if (pos_ == start) return Fail("unexpected character");
    value->kind = JsonValue::Kind::kNumber;
    // strtod needs a terminating NUL, which a view into the text does not have, so the number is
    // copied into a string first.
    value->number = std::strtod(
        std::string(text_.substr(start, pos_ - start)).c_str(), nullptr);
    return core::Ok();
  }

  core::Error Object(int depth, JsonValue* value) {
    value->kind = JsonValue::Kind::kObject;
    ++pos_;
    SkipSpace();
    if (Consume("}")) return core::Ok();
    while (true) {
      SkipSpace();
      std::string key;
      // String skips its first character unseen, so the quote is checked here. This also refuses a
      // comma before the closing brace, as in {"a":1,}.
      if (pos_ >= text_.size() || text_[pos_] != '"')
        return Fail("expected key");
      if (core::Error error = String(&key)) return error;
      SkipSpace();
      if (!Consume(":")) return Fail("expected ':'");
      JsonValue member;
      if (core::Error error = Value(depth + 1, &member)) return error;
      // Members are appended without a look for duplicates; with a repeated name, Find returns the
      // first.
      value->members.push_back({std::move(key), std::move(member)});
      SkipSpace();
      if (Consume("}")) return core::Ok();
      if (!Consume(",")) return Fail("expected ',' or '}'");
    }
  }

  core::Error Array(int depth, JsonValue* value) {
    value->kind = JsonValue::Kind::kArray;
    ++pos_;
    SkipSpace();
    if (Consume("]")) return core::Ok();
    while (true) {
      JsonValue item;
      // After a comma another value must come: in "[1,]" Value meets the bracket and reports an
      // unexpected character.
      if (core::Error error = Value(depth + 1, &item)) return error;
      value->items.push_back(std::move(item));
      SkipSpace();
      if (Consume("]")) return core::Ok();
      if (!Consume(",")) return Fail("expected ',' or ']'");
    }
  }

  core::Error Hex4(char32_t* c) {
    // pos_ does not pass the end of the text, so the subtraction cannot wrap.
    if (text_.size() - pos_ < 4) return Fail("short \\u escape");
    *c = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[pos_++];
      int v = h >= '0' && h <= '9'   ? h - '0'
              : h >= 'a' && h <= 'f' ? h - 'a' + 10
              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                     : -1;
      if (v < 0) return Fail("bad \\u escape");
      *c = *c << 4 | static_cast<char32_t>(v);
    }
    return core::Ok();
  }

  core::Error String(std::string* out) {
    // Skips the opening quote, which the caller has seen. Characters are appended to `out`, so it
    // should come in empty.
    ++pos_;
    while (true) {
      if (pos_ >= text_.size()) return Fail("unclosed string");
      const char c = text_[pos_++];
      if (c == '"') return core::Ok();
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (pos_ >= text_.size()) return Fail("unclosed string");
      const char e = text_[pos_++];
      switch (e) {
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          char32_t c32 = 0;
          if (core::Error error = Hex4(&c32)) return error;
          if (c32 >= 0xD800 && c32 < 0xDC00 && Consume("\\u")) {
            char32_t low = 0;
            if (core::Error error = Hex4(&low)) return error;
            c32 = 0x10000 + ((c32 - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(c32, out);
          break;
        }
        default:
          *out += e;
          break;  // '"', '\\', '/'
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

// The pointer leads into this value's own members, so it is good while they stay unchanged and
// alive.
const JsonValue* JsonValue::Find(std::string_view key) const {
  for (const JsonMember& member : members) {
    if (member.name == key) return &member.value;
  }
  return nullptr;
}

core::Result<JsonValue> ParseJson(std::string_view text) {
  return Reader(text).Document();
}

}  // namespace tessaline::testing
