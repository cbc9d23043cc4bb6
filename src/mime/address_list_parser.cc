/*
 * Reads an address list by recursive descent, with one cursor moving over a view of the text. The
 * list loop takes addresses between commas; each address is first tried as a bare "local@domain",
 * then, from the same start, as a phrase followed by an angle address or a group. The first error
 * that is not part of such a retry ends the whole parse, and addresses read before it are
 * discarded. A missing comma is also recorded in a flag, which tells ParseAddressField that a
 * second try on repaired text is worthwhile.
 */
#include "mime/address_list_parser.h"

#include <string>

#include "mime/encoded_words.h"

namespace tessaline::mime {
namespace {

constexpr const char* kNoAddress = "mail: header not in message";

// Takes an unsigned char because bytes from 0x80 up would be negative in a signed char and fail
// the first test. The dot is not included, so atoms end at dots and the callers join the pieces.
bool IsAtext(unsigned char c) {
  return c >= 0x80 ||  // UTF-8 in headers (RFC 6532)
         (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') ||
         (c != 0 && std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) !=
                        std::string_view::npos);
}

bool IsFoldingSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view TrimFoldingSpace(std::string_view text) {
  while (!text.empty() && IsFoldingSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsFoldingSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Holds a view, so the text must outlive the parser. The cursor does not return to the start, so
// an instance serves one ParseList call.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  AddressListParse ParseList() {
    AddressListParse result;
    std::vector<Address> addresses;
    while (true) {
      if (core::Error error = SkipCfws()) return Failed(error);
      if (AtEnd()) break;
      if (Peek() == ',') {  // empty list elements are obsolete but allowed
        ++pos_;
        continue;
      }
      if (core::Error error = ReadAddress(/*allow_group=*/true, &addresses)) {
        return Failed(error);
      }
      if (core::Error error = SkipCfws()) return Failed(error);
      if (AtEnd()) break;
      if (Peek() != ',') return Failed(MissingComma());
      ++pos_;
    }
    // Reached by blank text, by commas alone and by an empty group such as "Team:;", which parses
    // but adds nothing.
    if (addresses.empty()) return Failed(core::Error(kNoAddress));
    result.addresses = std::move(addresses);
    return result;
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }

  // `missing_comma_` is set just as its error starts on the way out to ParseList, so a failed
  // first try in ReadAddress cannot leave it set for another error.
  AddressListParse Failed(core::Error error) const {
    AddressListParse result;
    result.addresses = std::move(error);
    result.missing_comma = missing_comma_;
    return result;
  }

  core::Error MissingComma() {
    missing_comma_ = true;
    return core::Error("mail: expected comma after address");
  }

  // Skips white space and comments (nested, with quoted pairs). Keeps the
  // last comment's text in `comment` and tells whether anything was
  // skipped in `skipped`, when given.
  core::Error SkipCfws(std::string* comment = nullptr,
                       bool* skipped = nullptr) {
    while (!AtEnd()) {
      const char c = Peek();
      if (IsFoldingSpace(c)) {
        ++pos_;
        if (skipped) *skipped = true;
        continue;
      }
      if (c != '(') break;
      if (skipped) *skipped = true;
      std::string text;
      // The first pass consumes the opening parenthesis and raises the depth to 1, which is why
      // the test stands at the end. Inner parentheses are kept and the outer pair is dropped: "(a
      // (b) c)" gives "a (b) c".
      size_t depth = 0;
      do {
        if (AtEnd()) return core::Error("mail: unclosed comment");
        const char next = text_[pos_++];
        // The escaped byte is taken as text, so an escaped parenthesis does not change the depth.
        if (next == '\\') {
          if (AtEnd()) return core::Error("mail: unclosed comment");
          text += text_[pos_++];
        } else if (next == '(') {
          if (depth > 0) text += next;
          ++depth;
        } else if (next == ')') {
          --depth;
          if (depth > 0) text += next;
        } else {
          text += next;
        }
      } while (depth > 0);
      if (comment) *comment = std::string(TrimFoldingSpace(text));
    }
    return core::Ok();
  }

  std::string_view ReadAtom() {
    const size_t start = pos_;
    while (!AtEnd() && IsAtext(static_cast<unsigned char>(Peek()))) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // At a double quote: the unescaped content; line breaks are folding.
  core::Result<std::string> ReadQuotedString() {
    std::string content;
    ++pos_;
    while (true) {
      if (AtEnd()) return core::Error("mail: unclosed quoted string");
      const char c = text_[pos_++];
      if (c == '"') return content;
      if (c == '\\') {
        if (AtEnd()) return core::Error("mail: unclosed quoted string");
        content += text_[pos_++];
      } else if (c != '\r' && c != '\n') {
        // The blank after a dropped line break is kept, so a string folded as "a\r\n b" gives "a
        // b".
        content += c;
      }
    }
  }

  // The result does not show whether the word was quoted: the quotes and escapes are already gone.
  core::Result<std::string> ReadWord() {
    if (!AtEnd() && Peek() == '"') return ReadQuotedString();
    const std::string_view atom = ReadAtom();
    if (atom.empty()) return core::Error("mail: expected a word");
    return std::string(atom);
  }

  // Dot-separated words; comments and blanks may stand around the dots.
  core::Result<std::string> ReadLocalPart() {
    auto first = ReadWord();
    if (!first.ok()) return first;
    std::string local = std::move(first).value();
    while (true) {
      const size_t before = pos_;
      if (core::Error error = SkipCfws()) return error;
      if (AtEnd() || Peek() != '.') {
        // Gives back the blanks and comments skipped while looking for a dot; ReadAddrSpec skips
        // them again before the at sign.
        pos_ = before;
        return local;
      }
      ++pos_;
      if (core::Error error = SkipCfws()) return error;
      auto word = ReadWord();
      if (!word.ok()) return word;
      local += '.';
      local += *word;
    }
  }

  core::Result<std::string> ReadDomain() {
    if (!AtEnd() && Peek() == '[') {
      std::string literal = "[";
      ++pos_;
      while (true) {
        if (AtEnd()) return core::Error("mail: unclosed domain literal");
        const char c = text_[pos_++];
        if (c == ']') return literal + "]";
        if (c == '[') return core::Error("mail: malformed domain literal");
        if (c == '\\') {
          if (AtEnd()) return core::Error("mail: unclosed domain literal");
          literal += text_[pos_++];
        } else if (!IsFoldingSpace(c)) {
          literal += c;
        }
      }
    }
    std::string domain(ReadAtom());
    if (domain.empty()) return core::Error("mail: missing domain");
    while (true) {
      const size_t before = pos_;
      if (core::Error error = SkipCfws()) return error;
      if (AtEnd() || Peek() != '.') {
        pos_ = before;
        return domain;
      }
      ++pos_;
      if (core::Error error = SkipCfws()) return error;
      const std::string_view atom = ReadAtom();
      // A dot must be followed by an atom, so both "x..com" and "x.com." fail.
      if (atom.empty()) return core::Error("mail: malformed domain");
      domain += '.';
      domain += atom;
    }
  }

  core::Result<std::string> ReadAddrSpec() {
    auto local = ReadLocalPart();
    if (!local.ok()) return local;
    if (core::Error error = SkipCfws()) return error;
    if (AtEnd() || Peek() != '@')
      return core::Error("mail: missing @ in address");
    ++pos_;
    if (core::Error error = SkipCfws()) return error;
    auto domain = ReadDomain();
    if (!domain.ok()) return domain;
    return *local + "@" + *domain;
  }

  // Words and (obsolete) dots, one space wherever blanks or comments
  // separated them; may be empty.
  core::Result<std::string> ReadPhrase() {
    std::string phrase;
    while (true) {
      // Starts anew for each token, because SkipCfws sets the flag but does not clear it. In `J.
      // "Q" Public` the dot follows directly and gets no space, so the phrase is "J. Q Public".
      bool separated = false;
      if (core::Error error = SkipCfws(nullptr, &separated)) return error;
      if (AtEnd()) return phrase;
      const char c = Peek();
      std::string token;
      if (c == '"') {
        auto quoted = ReadQuotedString();
        if (!quoted.ok()) return quoted;
        token = std::move(quoted).value();
      } else if (IsAtext(static_cast<unsigned char>(c))) {
        token = ReadAtom();
      } else if (c == '.') {
        ++pos_;
        token = ".";
      } else {
        // The stopping byte stays unread, so ReadAddress can tell "<" from ":" by it.
        return phrase;
      }
      if (separated && !phrase.empty()) phrase += ' ';
      phrase += token;
    }
  }

  // An obsolete source route ("@a,@b:") before the address; ignored.
  core::Error SkipRoute() {
    // Commas and "@domain" parts are accepted in any order until the colon, which is consumed; the
    // domains are checked for form and then dropped.
    while (true) {
      if (core::Error error = SkipCfws()) return error;
      if (AtEnd()) return core::Error("mail: malformed route");
      const char c = Peek();
      if (c == ':') {
        ++pos_;
        return core::Ok();
      }
      if (c == ',') {
        ++pos_;
        continue;
      }
      if (c != '@') return core::Error("mail: malformed route");
      ++pos_;
      if (core::Error error = SkipCfws()) return error;
      if (auto domain = ReadDomain(); !domain.ok()) return domain.error();
    }
  }

  // At "<": the address inside the angle brackets.
  core::Result<std::string> ReadAngleAddr() {
    ++pos_;
    if (core::Error error = SkipCfws()) return error;
    // Neither byte can begin a local part, so one byte of lookahead is enough to recognise a
    // route.
    if (!AtEnd() && (Peek() == '@' || Peek() == ',')) {
      if (core::Error error = SkipRoute()) return error;
      if (core::Error error = SkipCfws()) return error;
    }
    auto spec = ReadAddrSpec();
    if (!spec.ok()) return spec;
    if (core::Error error = SkipCfws()) return error;
    if (AtEnd() || Peek() != '>')
      return core::Error("mail: unclosed angle address");
    ++pos_;
    return spec;
  }

  // One mailbox, or with `allow_group` a group, whose members are added in
  // its place.
  core::Error ReadAddress(bool allow_group, std::vector<Address>* out) {
    const size_t start = pos_;
    if (auto spec = ReadAddrSpec(); spec.ok()) {
      std::string comment;
      // With several comments after the address, the last one becomes the display name.
      if (core::Error error = SkipCfws(&comment)) return error;
      out->push_back({DecodeEncodedWords(comment), std::move(spec).value()});
      return core::Ok();
    }
    pos_ = start;
    auto phrase = ReadPhrase();
    if (!phrase.ok()) return phrase.error();
    if (core::Error error = SkipCfws()) return error;
    if (!AtEnd() && Peek() == '<') {
      auto spec = ReadAngleAddr();
      if (!spec.ok()) return spec.error();
      out->push_back({DecodeEncodedWords(*phrase), std::move(spec).value()});
      return SkipCfws();
    }
    if (AtEnd() || Peek() != ':' || phrase->empty()) {
      return core::Error("mail: expected an address");
    }
    // Members are read with `allow_group` false, so the recursion goes one level deep at most.
    if (!allow_group) return core::Error("mail: group inside a group");
    ++pos_;
    // Members up to ";"; a group left open at the end is taken as closed.
    while (true) {
      if (core::Error error = SkipCfws()) return error;
      if (AtEnd()) return core::Ok();
      if (Peek() == ';') {
        ++pos_;
        return SkipCfws();
      }
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      // Members go straight into the caller's list. Those added before a failure remain there, but
      // ParseList then returns the error instead of the list.
      if (core::Error error = ReadAddress(/*allow_group=*/false, out))
        return error;
      if (core::Error error = SkipCfws()) return error;
      if (AtEnd()) return core::Ok();
      // The semicolon is left for the top of the loop, which consumes it and ends the group.
      if (Peek() == ';') continue;
      if (Peek() != ',') return MissingComma();
      ++pos_;
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  bool missing_comma_ = false;
};

}  // namespace

// A new parser for each call, so the second parse after comma repair starts with a clear flag.
AddressListParse ParseAddressList(std::string_view text) {
  return Parser(text).ParseList();
}

}  // namespace tessaline::mime
