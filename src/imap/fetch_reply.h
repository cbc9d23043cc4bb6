// Splitting UID FETCH replies into item tokens.
#ifndef TESSALINE_IMAP_FETCH_REPLY_H_
#define TESSALINE_IMAP_FETCH_REPLY_H_

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "application/core/result.h"
#include "imap/reply_reader.h"

namespace tessaline::imap {

// The kinds print under fixed names that users see in error texts. Note
// that "TAtom" is the literal string ({n} and bytes) and "TLiteral" the bare
// word: the names are deliberately not those of IMAP's grammar.
enum class TokenKind {
  kUnset,      // "TUnset"
  kAtom,       // "TAtom": {n} CRLF and n bytes
  kNumber,     // "TNumber": a bare word that is a signed 32-bit decimal
  kLiteral,    // "TLiteral": any other bare word
  kQuoted,     // "TQuoted": a quoted string, unescaped
  kNil,        // "TNil": the bare word NIL
  kContainer,  // "TContainer": a parenthesised list
};

std::string_view TokenKindName(TokenKind kind);

struct ReplyToken {
  TokenKind Kind = TokenKind::kUnset;
  // Points into the reply text, or into the parsed reply's own storage for
  // unescaped quoted strings. Valid while both live.
  std::string_view Text;
  int32_t Number = 0;
  std::vector<ReplyToken> Children;
};

using TokenList = std::vector<ReplyToken>;

// The item lists of every FETCH line, in reply order. Keeps the reply text
// it was parsed from alive only by reference: the caller keeps it.
struct FetchReply {
  std::vector<TokenList> lines;
  std::deque<std::string> storage;  // unescaped quoted strings
};

// Parses the "* <n> FETCH (...)" lines of a reply, each ending with CRLF,
// and passes over every other line (with the literals it announces), as
// a server may send EXISTS, EXPUNGE, FLAGS or OK at any time. Literal
// bytes are taken as they are, never scanned. An empty reply fails.
core::Result<FetchReply> ParseFetchReply(std::string_view reply);

// Parses one untagged line as the reply reader handed it over (its
// literals framed once, by the reader) and appends its item list to
// `out` when it is a FETCH line; returns whether it was. Any other line
// is news, passed over. The tokens point into `line.text`, which the
// caller keeps. A line that is not exactly one FETCH response (a second
// one after it included) fails as ParseFetchReply does.
core::Result<bool> ParseFetchLine(std::string_view text,
                                  const std::vector<LiteralSpan>& literals,
                                  FetchReply& out);

// One item of a FETCH line: its name and the token after it.
struct FetchItem {
  std::string_view name;
  const ReplyToken* value = nullptr;  // nullptr when the line ends first
};

// The items of a line in order: each bare word where a name stands takes
// the token after it as its value, whatever that value's shape (a list,
// a literal), so an item nobody asked for is passed over whole. Any other
// token where a name should stand is passed over alone.
std::vector<FetchItem> ItemsOf(const TokenList& line);

// The value of a line's first UID item; nullptr without one.
const ReplyToken* FindUidValue(const TokenList& line);

// Whether a FETCH line answers a command that asked for the UIDs `asked`
// (every UID when empty). A line without a UID item, or with a UID that
// was not asked for, is news the server sends unasked: another client's
// flag change, say. A UID item whose value is not a number answers, so
// that reading the line reports its kind.
bool AnswersUids(const TokenList& line, const std::set<int32_t>& asked);

// "(TAtom, len 3, chars 3 \"abc\")", "(TNumber 5)", "[a b]" and so on.
std::string PrintToken(const ReplyToken& token);
std::string PrintTokenList(const TokenList& tokens);

// Where a kind error happened, for its text.
struct ReplyContext {
  int connection_number = 0;
  std::string_view mailbox;
};

// Succeeds when the token is of one of the allowed kinds; otherwise fails
// with "IMAP<n>:<mailbox>: expected <kinds> token <context>, got <token>
// in <line>".
core::Error CheckTokenKind(const ReplyContext& where, const ReplyToken& token,
                           std::initializer_list<TokenKind> allowed,
                           const TokenList& line, std::string_view context);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_FETCH_REPLY_H_
