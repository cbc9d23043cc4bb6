// A problem recorded on a node of the part tree while decoding goes on.
#ifndef TESSALINE_MIME_PROBLEM_H_
#define TESSALINE_MIME_PROBLEM_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace tessaline::mime {

// What kind of problem was met. Code tests the kind, never the printed
// name, so a misspelt name cannot change what the program does.
enum class ProblemKind {
  kMalformedHeader,
  kMissingContentType,
  kMissingBoundary,
  kNestingTooDeep,
  kEnclosedMessage,
  kContentEncoding,
  kMalformedBase64,
  kCharsetDeclarationMismatch,
  kCharsetConversion,
  kPlainTextFromHtml,  // the last kind
};

struct ProblemKindEntry {
  ProblemKind kind;
  std::string_view name;
};

// The printed name of every kind, in the order of the enum.
inline constexpr ProblemKindEntry kProblemKinds[] = {
    {ProblemKind::kMalformedHeader, "Malformed Header"},
    {ProblemKind::kMissingContentType, "Missing Content-Type"},
    {ProblemKind::kMissingBoundary, "Missing Boundary"},
    {ProblemKind::kNestingTooDeep, "Nesting Too Deep"},
    {ProblemKind::kEnclosedMessage, "Enclosed Message"},
    {ProblemKind::kContentEncoding, "Content Encoding"},
    {ProblemKind::kMalformedBase64, "Malformed Base64"},
    {ProblemKind::kCharsetDeclarationMismatch,
     "Character Set Declaration Mismatch"},
    {ProblemKind::kCharsetConversion, "Character Set Conversion"},
    {ProblemKind::kPlainTextFromHtml, "Plain Text from HTML"},
};

constexpr bool EveryKindHasItsEntry() {
  size_t index = 0;
  for (const ProblemKindEntry& entry : kProblemKinds) {
    if (static_cast<size_t>(entry.kind) != index++) return false;
  }
  return index == static_cast<size_t>(ProblemKind::kPlainTextFromHtml) + 1;
}
static_assert(EveryKindHasItsEntry(), "kProblemKinds follows the enum");

constexpr std::string_view ProblemKindName(ProblemKind kind) {
  return kProblemKinds[static_cast<size_t>(kind)].name;
}

struct ParseProblem {
  ProblemKind Kind;
  std::string ProblemDetail;  // already formatted
  bool IsSevere = false;      // an error rather than a warning

  std::string_view ProblemName() const { return ProblemKindName(Kind); }

  // The content could not be decoded: the part's DecodedContent is empty
  // and stands for nothing. Made by CorruptContentProblem.
  bool IsCorruptContent() const {
    return Kind == ProblemKind::kMalformedBase64 && IsSevere;
  }

  // "[E] name: detail" or "[W] name: detail".
  std::string ToString() const {
    std::string text = IsSevere ? "[E] " : "[W] ";
    text += ProblemName();
    text += ": ";
    text += ProblemDetail;
    return text;
  }
};

// The error recorded on a part whose transfer encoding is corrupt.
inline ParseProblem CorruptContentProblem(std::string detail) {
  return ParseProblem{ProblemKind::kMalformedBase64, std::move(detail), true};
}

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_PROBLEM_H_
