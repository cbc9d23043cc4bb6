// Splitting UID FETCH replies into item tokens.
#ifndef TESSALINE_IMAP_FETCH_REPLY_H_
#define TESSALINE_IMAP_FETCH_REPLY_H_

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "application/core/result.h"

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

// Parses a reply text made only of "* <n> FETCH (...)" lines, each ending
// with CRLF. Literal bytes are taken as they are, never scanned.
Result<FetchReply> ParseFetchReply(std::string_view reply);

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
Error CheckTokenKind(const ReplyContext& where, const ReplyToken& token,
                     std::initializer_list<TokenKind> allowed,
                     const TokenList& line, std::string_view context);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_FETCH_REPLY_H_
