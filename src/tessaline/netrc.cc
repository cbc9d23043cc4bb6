#include "tessaline/netrc.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "application/core/format.h"
#include "application/core/read_file.h"

namespace tessaline {
namespace {

// A token and the white space before it. `text` is empty only for the
// white space that ends the file. A token beginning with "#" runs to the
// end of its line: as a comment or as a value, the rest of the line
// belongs to it.
struct Token {
  std::string_view space;
  std::string_view text;
  int64_t line = 1;  // the line on which `text` starts

  bool IsBlank() const { return text.empty(); }
  bool IsComment() const { return !text.empty() && text[0] == '#'; }
};

class NetrcScanner {
 public:
  explicit NetrcScanner(std::string_view content) : content_(content) {}

  // The next token, or nullopt at the end of the content or on an error,
  // which error() then holds.
  std::optional<Token> Next() {
    if (error_ || pos_ >= content_.size()) return std::nullopt;
    Token token;
    const size_t start = pos_;
    size_t length = 0;
    while (pos_ < content_.size() && (length = SpaceLength(pos_)) != 0) {
      if (content_[pos_] == '\n') ++line_;
      pos_ += length;
    }
    token.space = content_.substr(start, pos_ - start);
    token.line = line_;
    const size_t text_start = pos_;
    if (pos_ < content_.size() && content_[pos_] == '#') {
      pos_ = std::min(content_.find('\n', pos_), content_.size());
      // The carriage return of a CRLF line end is not part of the line.
      if (pos_ > text_start && content_[pos_ - 1] == '\r') --pos_;
    } else {
      while (pos_ < content_.size() && SpaceLength(pos_) == 0) {
        pos_ += CharacterLength(pos_);
      }
    }
    token.text = content_.substr(text_start, pos_ - text_start);
    if (pos_ - start > kMaxNetrcTokenBytes) {
      error_ = core::Errorf("line %d: token too long", token.line);
      return std::nullopt;
    }
    return token;
  }

  const core::Error& error() const { return error_; }

 private:
  // Bytes of the character at `pos`; an invalid byte stands alone.
  size_t CharacterLength(size_t pos) const { return DecodeAt(pos).length; }

  // Bytes of the white-space character at `pos`, or 0 for anything else.
  size_t SpaceLength(size_t pos) const {
    switch (content_[pos]) {
      case ' ':
      case '\t':
      case '\n':
      case '\v':
      case '\f':
      case '\r':
        return 1;
      default:
        break;
    }
    if (static_cast<uint8_t>(content_[pos]) < 0x80) return 0;
    const Decoded decoded = DecodeAt(pos);
    return decoded.code_point >= 0 && u_isUWhiteSpace(decoded.code_point)
               ? decoded.length
               : 0;
  }

  struct Decoded {
    UChar32 code_point;  // negative for an invalid byte
    size_t length;
  };

  Decoded DecodeAt(size_t pos) const {
    const auto* bytes = reinterpret_cast<const uint8_t*>(content_.data());
    if (bytes[pos] < 0x80) return {bytes[pos], 1};
    const int32_t available =
        static_cast<int32_t>(std::min<size_t>(content_.size() - pos, 4));
    int32_t next = 0;
    UChar32 c;
    U8_NEXT(bytes + pos, next, available, c);
    if (c < 0) return {-1, 1};
    return {c, static_cast<size_t>(next)};
  }

  std::string_view content_;
  size_t pos_ = 0;
  int64_t line_ = 1;
  core::Error error_;
};

enum class Keyword {
  kNone,
  kMachine,
  kDefault,
  kLogin,
  kPassword,
  kAccount,
  kMacdef
};

Keyword KeywordOf(std::string_view text) {
  if (text == "machine") return Keyword::kMachine;
  if (text == "default") return Keyword::kDefault;
  if (text == "login") return Keyword::kLogin;
  if (text == "password") return Keyword::kPassword;
  if (text == "account") return Keyword::kAccount;
  if (text == "macdef") return Keyword::kMacdef;
  return Keyword::kNone;
}

class NetrcParser {
 public:
  explicit NetrcParser(std::string_view content) : scanner_(content) {}

  core::Result<Netrc> Parse() {
    while (std::optional<Token> token = scanner_.Next()) {
      const Keyword keyword = KeywordOf(token->text);
      if (macro_name_.has_value() && TakeIntoMacro(*token, keyword)) continue;
      if (token->IsBlank() || token->IsComment()) continue;
      if (keyword == Keyword::kNone) {
        return core::Errorf(
            "line %d: %s", token->line,
            "keyword expected; got " + std::string(token->text));
      }
      if (core::Error error = Apply(keyword, token->line)) return error;
    }
    if (scanner_.error()) return scanner_.error();
    // A macro still open here never ended and is dropped.
    return std::move(netrc_);
  }

 private:
  // Inside a macro: a plain word joins the body; a keyword, comment or the
  // final white space ends the macro when an empty line precedes it, and
  // still has its usual effect. Returns whether the token was used up.
  bool TakeIntoMacro(const Token& token, Keyword keyword) {
    if (keyword == Keyword::kNone && !token.IsBlank() && !token.IsComment()) {
      macro_body_ += token.space;
      macro_body_ += token.text;
      return true;
    }
    if (token.space.find("\n\n") != std::string_view::npos) {
      const size_t start = macro_body_.find_first_not_of("\r\n");
      netrc_.macros[*macro_name_] =
          start == std::string::npos ? "" : macro_body_.substr(start);
      macro_name_.reset();
    }
    return false;
  }

  // The token after a keyword, whatever it is; empty at the end.
  std::string NextValue() {
    std::optional<Token> token = scanner_.Next();
    return token.has_value() ? std::string(token->text) : std::string();
  }

  core::Error Apply(Keyword keyword, int64_t line) {
    switch (keyword) {
      case Keyword::kMachine:
        if (seen_default_) {
          return LineError(line,
                           "default token must appear after all machine "
                           "tokens");
        }
        netrc_.entries.push_back({NextValue(), "", "", ""});
        return core::Ok();
      case Keyword::kDefault:
        if (seen_default_) return LineError(line, "multiple default token");
        seen_default_ = true;
        netrc_.entries.push_back({"", "", "", ""});
        return core::Ok();
      case Keyword::kLogin:
        return SetField(&NetrcEntry::login, "unexpected token login ", line);
      case Keyword::kPassword:
        return SetField(&NetrcEntry::password, "unexpected token password",
                        line);
      case Keyword::kAccount:
        return SetField(&NetrcEntry::account, "unexpected token account", line);
      case Keyword::kMacdef:
        macro_name_ = NextValue();
        macro_body_.clear();
        return core::Ok();
      case Keyword::kNone:
        break;
    }
    return core::Ok();
  }

  // A field may be set once per entry, and only inside an entry.
  core::Error SetField(std::string NetrcEntry::*field, const char* message,
                       int64_t line) {
    if (netrc_.entries.empty() || !(netrc_.entries.back().*field).empty()) {
      return LineError(line, message);
    }
    netrc_.entries.back().*field = NextValue();
    return core::Ok();
  }

  static core::Error LineError(int64_t line, std::string_view message) {
    return core::Errorf("line %d: %s", line, message);
  }

  NetrcScanner scanner_;
  Netrc netrc_;
  bool seen_default_ = false;
  std::optional<std::string> macro_name_;
  std::string macro_body_;
};

}  // namespace

core::Result<Netrc> ParseNetrc(std::string_view content) {
  return NetrcParser(content).Parse();
}

core::Result<Netrc> ReadNetrcFile(const std::string& path) {
  core::Result<std::string> content = core::ReadWholeFile(path);
  if (!content.ok()) return content.error();
  return ParseNetrc(*content);
}

}  // namespace tessaline
