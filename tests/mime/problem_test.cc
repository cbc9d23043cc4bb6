/*
 * Pins the text that parse problems produce and the rule for which of them mean corrupt content.
 * One test walks a table of kinds, checking the bare name and the full line built from it; the
 * other compares the corrupt-content problem with two near misses.
 */
#include "mime/problem.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tessaline::mime {
namespace {

// The names are part of what the decoder records, spelt exactly so.
TEST(ProblemKindTest, EveryKindPrintsItsExactName) {
  const struct {
    ProblemKind kind;
    const char* name;
  } kNames[] = {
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
  // A set, so a row entered twice cannot make up for a kind that has no row.
  std::set<ProblemKind> seen;
  for (const auto& [kind, name] : kNames) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ProblemKindName(kind), name);
    // With the last field false the line starts with "[W]", as in "[W] Missing Boundary: detail".
    EXPECT_EQ((ParseProblem{kind, "detail", false}).ToString(),
              std::string("[W] ") + name + ": detail");
    seen.insert(kind);
  }
  // Fails when a kind listed in kProblemKinds has no row above.
  EXPECT_EQ(seen.size(), std::size(kProblemKinds));
}

TEST(ProblemKindTest, OnlyTheCorruptContentErrorMarksContentCorrupt) {
  const ParseProblem corrupt = CorruptContentProblem("bad at 4");
  EXPECT_TRUE(corrupt.IsCorruptContent());
  EXPECT_EQ(corrupt.ToString(), "[E] Malformed Base64: bad at 4");
  // A dropped stray byte leaves sound content.
  EXPECT_FALSE((ParseProblem{ProblemKind::kMalformedBase64, "stray", false})
                   .IsCorruptContent());
  // The reverse near miss: true in the last field is not enough without the base64 kind.
  EXPECT_FALSE((ParseProblem{ProblemKind::kPlainTextFromHtml, "failed", true})
                   .IsCorruptContent());
}

}  // namespace
}  // namespace tessaline::mime
