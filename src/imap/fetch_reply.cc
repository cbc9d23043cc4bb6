#include "imap/fetch_reply.h"

#include <unicode/utf8.h>

#include <optional>

#include "application/core/format.h"
#include "application/core/parse_number.h"
#include "application/core/text_case.h"
#include "imap/reply_reader.h"
#include "imap/tokenizer.h"

namespace tessaline::imap {
namespace {

// Lists may nest this deep below a line's item list.
constexpr size_t kMaxNesting = 3;

// Digits, the letters of ISO-8859-1 (each byte one character), ".", "\",
// "[" and "]".
bool IsBareWordByte(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
      (c >= 'a' && c <= 'z')) {
    return true;
  }
  switch (c) {
    case '.':
    case '\\':
    case '[':
    case ']':
    case 0xAA:
    case 0xB5:
    case 0xBA:
      return true;
    default:
      // From 0xC0 up all are letters but the multiplication sign (0xD7) and the division sign
      // (0xF7).
      return c >= 0xC0 && c != 0xD7 && c != 0xF7;
  }
}

ReplyToken MakeToken(TokenKind kind) {
  ReplyToken token;
  token.Kind = kind;
  return token;
}

size_t CountCharacters(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  size_t count = 0;
  for (int32_t i = 0; i < length; ++count) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT may consume several bytes of a broken sequence at once. Going back to the second
    // byte counts each of them: E2 82 followed by "A" gives 3.
    if (c < 0) i = start + 1;  // an invalid byte counts as one character
  }
  return count;
}

class ItemListParser {
 public:
  // With `literals`, where the reader put each literal's bytes: they are
  // taken from there, and the count the line announces is not read again.
  ItemListParser(std::string_view reply, size_t& position, FetchReply& out,
                 const std::vector<LiteralSpan>* literals = nullptr)
      : reply_(reply), position_(position), out_(out), literals_(literals) {}

  core::Result<TokenList> Parse() {
    TokenList items;
    // The lists still open, outermost first. The pointers stay valid because tokens are added only
    // to the innermost list, so a vector that holds an open list does not grow meanwhile.
    std::vector<TokenList*> open{&items};
    while (true) {
      if (position_ >= reply_.size()) {
        return core::Error("malformed Fetch line: item list not closed");
      }
      const auto c = static_cast<unsigned char>(reply_[position_]);
      if (c == '(') {
        // The item list itself takes one entry, so the size is 3 when a third nested list opens
        // and 4 when a fourth is refused. Three levels are what an ENVELOPE needs: the envelope,
        // an address list and an address.
        if (open.size() > kMaxNesting) {
          return core::Errorf(
              "malformed Fetch line: lists nested deeper than %d", kMaxNesting);
        }
        ++position_;
        open.back()->push_back(MakeToken(TokenKind::kContainer));
        open.push_back(&open.back()->back().Children);
      } else if (c == ')') {
        ++position_;
        open.pop_back();
        if (open.empty()) return items;
      } else if (c == '"') {
        core::Result<ReplyToken> quoted = ReadQuoted();
        if (!quoted.ok()) return quoted.error();
        open.back()->push_back(std::move(*quoted));
      } else if (c == '{') {
        core::Result<ReplyToken> literal = ReadLiteral();
        if (!literal.ok()) return literal.error();
        open.back()->push_back(std::move(*literal));
      } else if (IsBareWordByte(c)) {
        open.back()->push_back(ReadBareWord());
      } else {
        // Any other byte, such as the space between items, yields no token.
        ++position_;
      }
    }
  }

 private:
  core::Result<ReplyToken> ReadQuoted() {
    size_t end = position_ + 1;
    bool has_escaped_quote = false;
    while (end < reply_.size() && reply_[end] != '"') {
      // A backslash takes the next byte with it, so an escaped quote does not end the string,
      // while a quote after a pair of backslashes does.
      if (reply_[end] == '\\' && end + 1 < reply_.size()) {
        has_escaped_quote |= reply_[end + 1] == '"';
        end += 2;
      } else {
        ++end;
      }
    }
    if (end >= reply_.size()) {
      return core::Error("malformed Fetch line: quoted string not closed");
    }
    ReplyToken token = MakeToken(TokenKind::kQuoted);
    token.Text = reply_.substr(position_ + 1, end - position_ - 1);
    position_ = end + 1;
    // Only these strings need a copy; the others stay views of the reply.
    if (has_escaped_quote) token.Text = Unescape(token.Text);
    return token;
  }

  // Every backslash-quote pair becomes a quote; other backslashes stay.
  std::string_view Unescape(std::string_view raw) {
    // A deque leaves its elements in place when it grows at the end, so views of texts stored
    // earlier stay valid.
    std::string& text = out_.storage.emplace_back();
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '"') ++i;
      text += raw[i];
    }
    return text;
  }

  core::Result<ReplyToken> ReadLiteral() {
    if (literals_ != nullptr) return ReadKnownLiteral();
    size_t end = position_ + 1;
    while (end < reply_.size() && reply_[end] >= '0' && reply_[end] <= '9') {
      ++end;
    }
    core::Result<int32_t> length =
        core::ParseInt32(reply_.substr(position_ + 1, end - position_ - 1));
    if (!length.ok()) return length.error();
    if (reply_.substr(end, 3) != "}\r\n") {
      return core::Error(
          "malformed Fetch line: literal length not followed by \"}\" and "
          "CRLF");
    }
    const size_t start = end + 3;
    if (*length < 0 || static_cast<size_t>(*length) > reply_.size() - start) {
      return core::Errorf(
          "malformed Fetch line: literal of %d bytes exceeds the "
          "reply",
          *length);
    }
    ReplyToken token = MakeToken(TokenKind::kAtom);
    token.Text = reply_.substr(start, static_cast<size_t>(*length));
    position_ = start + static_cast<size_t>(*length);
    return token;
  }

  // The next literal the reader framed: the "{", digits, "}" and CRLF
  // here must lead right up to its bytes.
  core::Result<ReplyToken> ReadKnownLiteral() {
    while (next_literal_ < literals_->size() &&
           (*literals_)[next_literal_].offset <= position_) {
      ++next_literal_;
    }
    const auto malformed = [] {
      return core::Error(
          "malformed Fetch line: literal length not followed by \"}\" and "
          "CRLF");
    };
    if (next_literal_ == literals_->size()) return malformed();
    const LiteralSpan span = (*literals_)[next_literal_];
    const size_t digits_end = span.offset - 3;
    if (span.offset < position_ + 4 ||
        reply_.substr(digits_end, 3) != "}\r\n" ||
        reply_.substr(position_ + 1, digits_end - position_ - 1)
                .find_first_not_of("0123456789") != std::string_view::npos ||
        span.length > reply_.size() - span.offset) {
      return malformed();
    }
    ++next_literal_;
    ReplyToken token = MakeToken(TokenKind::kAtom);
    token.Text = reply_.substr(span.offset, span.length);
    position_ = span.offset + span.length;
    return token;
  }

  ReplyToken ReadBareWord() {
    const size_t start = position_;
    while (position_ < reply_.size()) {
      if (IsBareWordByte(static_cast<unsigned char>(reply_[position_]))) {
        ++position_;
      } else if (IsInnerHyphen(position_)) {
        // Extension items (X-GM-LABELS, X-GUID) keep their names whole.
        ++position_;
      } else {
        break;
      }
    }
    // The word counts as kLiteral until its text proves to be a number or NIL. The comparison with
    // NIL is exact, so "nil" stays a kLiteral.
    ReplyToken token = MakeToken(TokenKind::kLiteral);
    token.Text = reply_.substr(start, position_ - start);
    if (core::ParseDigitsInt32(token.Text, token.Number)) {
      token.Kind = TokenKind::kNumber;
    } else if (token.Text == "NIL") {
      token.Kind = TokenKind::kNil;
      token.Text = {};  // NIL stands for no text at all
    }
    return token;
  }

  // A hyphen between two bare-word bytes.
  bool IsInnerHyphen(size_t at) const {
    // The bounds are tested first, as a hyphen may be the last byte of the reply.
    return reply_[at] == '-' && at > 0 && at + 1 < reply_.size() &&
           IsBareWordByte(static_cast<unsigned char>(reply_[at - 1])) &&
           IsBareWordByte(static_cast<unsigned char>(reply_[at + 1]));
  }

  std::string_view reply_;
  size_t& position_;
  FetchReply& out_;
  const std::vector<LiteralSpan>* literals_;
  size_t next_literal_ = 0;
};

// How an untagged line begins: "*", a number and "FETCH" make a FETCH
// line, whose item list starts `length` bytes in.
struct ResponseName {
  bool is_fetch = false;
  size_t length = 0;
};

// Reads the first three words of the line at `start`, within that line:
// "*", a number and FETCH make a FETCH line. One whose FETCH is in another
// letter case, or whose number is out of range, fails as no FETCH line can
// be read from it; any other line is news to pass over ("* OK FETCH ..."
// included).
core::Result<ResponseName> ReadResponseName(std::string_view reply,
                                            size_t start) {
  // Without an LF, npos minus start still exceeds what is left, so the line runs to the end of the
  // reply.
  const std::string_view line =
      reply.substr(start, reply.find('\n', start) - start);
  size_t position = 0;
  const std::string_view star = NextTokenIn(line, position, kTokenDelimiters);
  const std::string_view number = NextTokenIn(line, position, kTokenDelimiters);
  const size_t after_number = position;
  const std::string_view fetch = NextTokenIn(line, position, kTokenDelimiters);
  ResponseName name;
  // "* 3 EXISTS" and "* OK FETCH" leave here as news. "* 99999999999 FETCH" passes, since only the
  // characters of the number are tested, and fails below as out of range.
  if (star != "*" || number.empty() ||
      number.find_first_not_of("+-0123456789") != std::string_view::npos ||
      core::ToLowerAscii(fetch) != "fetch") {
    return name;
  }
  // Up to the delimiter after the last word read, which is the line's LF
  // when the word ran to the end of the line.
  const auto read_so_far = [&](size_t length) {
    if (length == line.size() && length > 0 &&
        kTokenDelimiters.find(line.back()) == std::string_view::npos &&
        start + length < reply.size()) {
      ++length;
    }
    return reply.substr(start, length);
  };
  if (!core::ParseInt32(number).ok()) {
    return core::Errorf("unable to parse Fetch line %q",
                        read_so_far(after_number));
  }
  if (fetch != "FETCH") {
    return core::Errorf("unable to parse Fetch line %q", read_so_far(position));
  }
  name.is_fetch = true;
  name.length = position;
  return name;
}

// Where the line that starts at `start` ends: past its LF, the bytes of
// every literal it announces taken whole, so that a line inside a literal
// is never read as one of the reply's own.
core::Result<size_t> EndOfLine(std::string_view reply, size_t start) {
  size_t position = start;
  while (true) {
    const size_t line_feed = reply.find('\n', position);
    // A last line without an LF ends with the reply; unlike for a FETCH line, this is no error.
    if (line_feed == std::string_view::npos) return reply.size();
    const size_t next = line_feed + 1;
    std::optional<std::string_view> digits =
        AnnouncedLiteralDigits(reply.substr(position, next - position));
    if (!digits) return next;
    core::Result<int32_t> length = core::ParseInt32(*digits);
    if (!length.ok()) return length.error();
    if (static_cast<size_t>(*length) > reply.size() - next) {
      return core::Errorf(
          "malformed reply line: literal of %d bytes exceeds the "
          "reply",
          *length);
    }
    // The line goes on after the literal and may announce another one, so the search for its LF
    // resumes past these bytes.
    position = next + static_cast<size_t>(*length);
  }
}

}  // namespace

std::string_view TokenKindName(TokenKind kind) {
  switch (kind) {
    case TokenKind::kUnset:
      return "TUnset";
    case TokenKind::kAtom:
      return "TAtom";
    case TokenKind::kNumber:
      return "TNumber";
    case TokenKind::kLiteral:
      return "TLiteral";
    case TokenKind::kQuoted:
      return "TQuoted";
    case TokenKind::kNil:
      return "TNil";
    case TokenKind::kContainer:
      return "TContainer";
  }
  return "TUnset";
}

// "* 1 FETCH (UID 7 FLAGS (\Seen))" gives one line of four tokens: kLiteral UID, kNumber 7,
// kLiteral FLAGS and a kContainer with the kLiteral \Seen.
core::Result<FetchReply> ParseFetchReply(std::string_view reply) {
  // A reply with nothing but news is a different case: it succeeds with no lines.
  if (reply.empty()) return core::Error("unable to parse Fetch line \"\"");
  FetchReply parsed;
  size_t position = 0;
  while (position < reply.size()) {
    const size_t line_start = position;
    core::Result<ResponseName> name = ReadResponseName(reply, line_start);
    if (!name.ok()) return name.error();
    if (!name->is_fetch) {
      // News the server sends at any time (EXISTS, EXPUNGE, FLAGS, OK and
      // the like) is no part of the answer.
      core::Result<size_t> end = EndOfLine(reply, line_start);
      if (!end.ok()) return end.error();
      position = *end;
      continue;
    }
    position = line_start + name->length;
    ++position;  // the opening parenthesis of the item list
    ItemListParser items(reply, position, parsed);
    core::Result<TokenList> line = items.Parse();
    // One malformed line fails the whole reply; the lines parsed before it are dropped.
    if (!line.ok()) return line.error();
    if (reply.substr(position, 2) != "\r\n") {
      return core::Error("malformed Fetch line: no CRLF after the item list");
    }
    position += 2;
    parsed.lines.push_back(std::move(*line));
  }
  return parsed;
}

core::Result<bool> ParseFetchLine(std::string_view text,
                                  const std::vector<LiteralSpan>& literals,
                                  FetchReply& out) {
  if (text.empty()) return false;
  core::Result<ResponseName> name = ReadResponseName(text, 0);
  if (!name.ok()) return name.error();
  // News the server sends at any time is no part of the answer.
  if (!name->is_fetch) return false;
  size_t position = name->length + 1;  // past the opening parenthesis
  ItemListParser items(text, position, out, &literals);
  core::Result<TokenList> tokens = items.Parse();
  if (!tokens.ok()) return tokens.error();
  if (text.substr(position) != "\r\n") {
    return core::Error("malformed Fetch line: no CRLF after the item list");
  }
  out.lines.push_back(std::move(*tokens));
  return true;
}

std::vector<FetchItem> ItemsOf(const TokenList& line) {
  std::vector<FetchItem> items;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i].Kind != TokenKind::kLiteral) continue;
    FetchItem& item = items.emplace_back();
    item.name = line[i].Text;
    // Stepping over the value keeps a bare word that stands as a value from being read as the next
    // name. The pointer refers into the line, which must outlive the items unchanged.
    if (i + 1 < line.size()) item.value = &line[++i];
  }
  return items;
}

// Also nullptr when UID is the last token of the line, so AnswersUids takes such a line for news.
// The result points into the line, not into the temporary items.
const ReplyToken* FindUidValue(const TokenList& line) {
  for (const FetchItem& item : ItemsOf(line)) {
    if (item.name == "UID") return item.value;
  }
  return nullptr;
}

bool AnswersUids(const TokenList& line, const std::set<int32_t>& asked) {
  const ReplyToken* uid = FindUidValue(line);
  if (uid == nullptr) return false;
  // With 7 and 9 asked for, UID 9 answers and UID 8 does not.
  if (uid->Kind != TokenKind::kNumber || asked.empty()) return true;
  return asked.contains(uid->Number);
}

std::string PrintToken(const ReplyToken& token) {
  const std::string_view name = TokenKindName(token.Kind);
  switch (token.Kind) {
    case TokenKind::kAtom:
    case TokenKind::kQuoted:
      // The two counts differ for text beyond ASCII: "é" in UTF-8 has len 2 and chars 1.
      return core::Format("(%s, len %d, chars %d %q)", name, token.Text.size(),
                          CountCharacters(token.Text), token.Text);
    case TokenKind::kNumber:
      return core::Format("(%s %d)", name, token.Number);
    case TokenKind::kLiteral:
      return core::Format("(%s %s)", name, token.Text);
    // PrintTokenList calls back into this function for each child, so the recursion goes as deep
    // as the lists are nested.
    case TokenKind::kContainer:
      return core::Format("(%s children: %s)", name,
                          PrintTokenList(token.Children));
    case TokenKind::kUnset:
    case TokenKind::kNil:
      break;
  }
  return std::string(name);
}

std::string PrintTokenList(const TokenList& tokens) {
  std::string printed = "[";
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) printed += ' ';
    printed += PrintToken(tokens[i]);
  }
  printed += ']';
  return printed;
}

core::Error CheckTokenKind(const ReplyContext& where, const ReplyToken& token,
                           std::initializer_list<TokenKind> allowed,
                           const TokenList& line, std::string_view context) {
  // Gathers the names passed so far and is used only once no kind has matched. A number 5 where
  // kQuoted or kNil is allowed reads "expected TQuoted|TNil token", then the context and "got
  // (TNumber 5)".
  std::string kinds;
  for (const TokenKind kind : allowed) {
    if (kind == token.Kind) return core::Ok();
    if (!kinds.empty()) kinds += '|';
    kinds += TokenKindName(kind);
  }
  return core::Errorf("IMAP%d:%s: expected %s token %s, got %s in %s",
                      where.connection_number, where.mailbox, kinds, context,
                      PrintToken(token), PrintTokenList(line));
}

}  // namespace tessaline::imap
