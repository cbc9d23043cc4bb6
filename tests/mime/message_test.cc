/*
 * Decodes whole raw messages with DecodeMessage and checks the node tree, the part lists, the body
 * texts and the problems that come out. A table of fixture files runs through one parameterized
 * test, which checks only what a row sets; further tests take up single rules such as reduced
 * decoding, header repairs, enclosed messages and nesting limits. Small helpers flatten a decoded
 * message into strings, so that expectations read as text. The lists hold pointers into the
 * message and TrailingText views the raw input, so both must be alive while they are read.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "application/core/format.h"
#include "mime/mime.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace tessaline::mime {
namespace {

std::string Fixture(const std::string& name) {
  return testing::ReadFileOrEmpty(std::string(TESSALINE_TEST_DATA_DIR) +
                                  "/mime/" + name);
}

// What filing would write: the attachment parts, then the inline parts,
// each as "name|type|content".
std::vector<std::string> Records(const DecodedMessage& message) {
  std::vector<std::string> records;
  // Attachments come first even if an inline part stands earlier in the message, and a part found
  // only in RemainingParts never shows up. Nor do the parts of enclosed messages; AllRecords adds
  // those. A part without a name gives a record that starts with "|".
  for (const auto* list : {&message.AttachmentParts, &message.InlineParts}) {
    for (const PartNode* node : *list) {
      records.push_back(node->SuggestedName + "|" + node->TypeAndSubtype + "|" +
                        node->DecodedContent);
    }
  }
  return records;
}

// Follows message.nodes, so the order is that of the document. In the results "0" is the root, a
// container below it ends in ".0" and its children count from 1: container "1.0" holds "1.1" and
// "1.2".
std::vector<std::string> SectionIds(const DecodedMessage& message) {
  std::vector<std::string> ids;
  for (const PartNode& node : message.nodes) ids.push_back(node.SectionId);
  return ids;
}

std::vector<std::string> Printed(const std::vector<ParseProblem>& problems) {
  std::vector<std::string> printed;
  for (const auto& problem : problems) printed.push_back(problem.ToString());
  return printed;
}

struct MessageCase {
  const char* fixture;
  // When set, decoding must fail with a text that begins with this.
  std::optional<std::string> failure = std::nullopt;
  // An optional left unset is not checked at all, while one set to an empty value is. In the table
  // {{}} therefore demands that there be no records: the outer braces make the optional, the inner
  // ones an empty list.
  std::optional<std::vector<std::string>> records = std::nullopt;
  std::optional<std::vector<std::string>> section_ids = std::nullopt;
  std::optional<std::string> plain_text = std::nullopt;
  std::optional<std::string> html_text = std::nullopt;
  // Printed problems that must be among the message's problems.
  std::vector<std::string> problems = {};
};

// Test names may hold only letters, digits and underscores, so hyphens are dropped and the name
// ends at the first dot: "single-part-text.eml" becomes "singleparttext". Two fixtures that differ
// only in hyphens or extension would clash.
std::string CaseName(const ::testing::TestParamInfo<MessageCase>& info) {
  std::string name;
  for (const char* c = info.param.fixture; *c != '\0' && *c != '.'; ++c) {
    if (*c != '-') name += *c;
  }
  return name;
}

class DecodeMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(DecodeMessageTest, Decodes) {
  const MessageCase& c = GetParam();
  const std::string raw = Fixture(c.fixture);
  // An empty input decodes without error as an empty text/plain message, so an empty fixture has
  // to stop the test here; otherwise a row with few expectations could pass on it.
  ASSERT_FALSE(raw.empty()) << c.fixture;
  auto message = DecodeMessage(raw);
  if (c.failure) {
    ASSERT_FALSE(message.ok());
    // Only the beginning is compared, so a row can name just "Failed to ReadParts: " where the
    // rest of the text is not its concern.
    EXPECT_TRUE(message.error().message().starts_with(*c.failure))
        << message.error().message();
    return;
  }
  ASSERT_OK(message);
  if (c.records) {
    EXPECT_EQ(Records(*message), *c.records);
  }
  if (c.section_ids) {
    EXPECT_EQ(SectionIds(*message), *c.section_ids);
  }
  if (c.plain_text) {
    EXPECT_EQ(message->PlainText, *c.plain_text);
  }
  if (c.html_text) {
    EXPECT_EQ(message->HtmlText, *c.html_text);
  }
  const std::vector<std::string> problems = Printed(message->ProblemList);
  // Problems beyond those listed are allowed, and their order is not checked here;
  // ProblemsCollectedDepthFirst does that.
  for (const std::string& expected : c.problems) {
    EXPECT_NE(std::find(problems.begin(), problems.end(), expected),
              problems.end())
        << expected;
  }
}

// Holds every byte value from 0 to 255, including NUL, CR and LF, so any change of content on the
// way through decoding shows up.
const std::string kPdf = [] {
  std::string pdf = "%PDF-1.4\n";
  for (int i = 0; i < 256; ++i) pdf += static_cast<char>(i);
  return pdf + "\n%%EOF\n";
}();

// Designated initializers must follow the order of the fields in MessageCase. Text bodies are
// joined with a line "--" between them, so "deep" and "shallow" come out as three lines. The line
// break before a delimiter belongs to the delimiter, not to the part: a part that is followed by
// one loses that break.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, DecodeMessageTest,
    ::testing::Values(
        MessageCase{.fixture = "receipt.eml",
                    .records = {{"receipt.pdf|application/pdf|" + kPdf}},
                    .section_ids = {{"0", "1.0", "1.1", "1.2", "2"}},
                    .plain_text = "Thank you for your order.",
                    .html_text = "<p>Thank you for your order.</p>"},
        // Breadth first: the PDF beside the alternative comes before the
        // image inside it.
        MessageCase{.fixture = "nested-order.eml",
                    .records = {{"doc.pdf|application/pdf|PDF",
                                 "image.png|image/png|PNG"}},
                    .section_ids = {{"0", "1.0", "1.1", "1.2", "2"}},
                    .plain_text = "hello"},
        // Without Content-Type the disposition is not read: no record.
        MessageCase{
            .fixture = "attachment-without-content-type.eml",
            .records = {{}},
            .problems = {"[W] Missing Content-Type: MIME parts should have a "
                         "Content-Type header",
                         "[W] Missing Content-Type: content-type is empty for "
                         "part id: 2"}},
        MessageCase{.fixture = "single-part-pdf-inline.eml",
                    .records = {{"a.pdf|application/pdf|PDF\n"}},
                    .plain_text = ""},
        MessageCase{.fixture = "single-part-text.eml",
                    .records = {{}},
                    .plain_text = "just text",
                    .html_text = ""},
        MessageCase{.fixture = "single-part-text-attachment.eml",
                    .records = {{"notes.txt|text/plain|notes"}},
                    .plain_text = ""},
        // The default type: text/plain in us-ascii, read as windows-1252.
        MessageCase{.fixture = "single-part-default-type-attachment.eml",
                    .records = {{"caf\xE9.txt|text/plain|caf\xC3\xA9"}}},
        MessageCase{.fixture = "octet-stream-inline.eml",
                    .records = {{"blob.bin|application/octet-stream|blob",
                                 "blob.bin|application/octet-stream|blob"}}},
        // message/rfc822 is a leaf: the enclosed attachment is not found.
        MessageCase{.fixture = "message-rfc822.eml",
                    .records = {{}},
                    .section_ids = {{"0", "1"}}},
        MessageCase{
            .fixture = "multipart-without-boundary.eml",
            .failure =
                "unable to locate boundary param in Content-Type header"},
        // An empty boundary: any line with "--" before white space.
        MessageCase{.fixture = "multipart-empty-boundary.eml",
                    .section_ids = {{"0", "1", "2"}},
                    .plain_text = "first\n--\nsecond\n",
                    .problems = {"[W] Missing Boundary: Boundary \"\" was not "
                                 "closed correctly"}},
        // A boundary makes any type a container; a multipart type without
        // one is a leaf holding its raw body.
        MessageCase{.fixture = "boundary-on-other-types.eml",
                    .section_ids = {{"0", "1.0", "1.1", "2"}},
                    .plain_text = "\n--\ninside"},
        MessageCase{.fixture = "no-delimiter.eml",
                    .records = {{}},
                    .section_ids = {{"0"}},
                    .plain_text = ""},
        MessageCase{.fixture = "closing-in-preamble.eml",
                    .section_ids = {{"0"}}},
        // The last part keeps everything to the end, final LF included.
        MessageCase{.fixture = "missing-closing.eml",
                    .records = {{"cut.pdf|application/pdf|last line\n"}},
                    .problems = {"[W] Missing Boundary: Boundary \"m\" was not "
                                 "closed correctly"}},
        // " --m" ends a part, " --m--" does not.
        MessageCase{.fixture = "stray-byte.eml",
                    .section_ids = {{"0", "1", "2"}},
                    .plain_text = "one\n--\ntwo\n --m--\n",
                    .problems = {"[W] Missing Boundary: Boundary \"m\" was not "
                                 "closed correctly"}},
        // The inner container ends with its own bytes.
        MessageCase{.fixture = "nested-missing-closing.eml",
                    .records = {{"after.pdf|application/pdf|PDF"}},
                    .section_ids = {{"0", "1.0", "1.1", "2"}},
                    .plain_text = "inner text",
                    .problems = {"[W] Missing Boundary: Boundary \"inner\" was "
                                 "not closed correctly"}},
        // "----" ends the part by look-ahead (stray byte, then "---" and a
        // line break) but is no delimiter line itself.
        MessageCase{.fixture = "stray-line-after-part.eml",
                    .failure = "Failed to ReadParts: expecting boundary "
                               "\"---\", got \"----\\n\": expected boundary "
                               "not present"},
        MessageCase{.fixture = "names.eml",
                    .records = {{"../up/fromdisposition.pdf|application/pdf|a",
                                 "caf\xC3\xA9.pdf|application/pdf|b",
                                 "legacy.pdf|application/pdf|c",
                                 "folder|multipart/mixed|"}},
                    .section_ids = {{"0", "1", "2", "3", "4.0"}}},
        MessageCase{
            .fixture = "html-only.eml",
            .records = {{}},
            .plain_text = "Total: 12\xC2\xA0"
                          "EUR\n\nThanks",
            .html_text = "<p>Total: <b>12&nbsp;EUR</b></p><p>Thanks</p>",
            .problems = {"[W] Plain Text from HTML: Message did not "
                         "contain a text/plain part"}},
        MessageCase{
            .fixture = "html-meta-charset.eml",
            .plain_text = "caf\xC3\xA9",
            .html_text = "<meta charset=\"iso-8859-1\"><p>caf\xC3\xA9</p>"},
        MessageCase{.fixture = "html-meta-unknown-charset.eml",
                    .plain_text = "hi",
                    .html_text = "<meta charset=\"no-such-charset\"><p>hi</p>",
                    .problems = {"[W] Character Set Conversion: unsupported "
                                 "charset \"no-such-charset\""}},
        MessageCase{.fixture = "text-parts-joined.eml",
                    .records = {{"not-body.txt|text/plain|attached"}},
                    .plain_text = "deep\n--\nshallow"},
        MessageCase{.fixture = "alternative-first-text.eml",
                    .plain_text = "shallow"},
        MessageCase{
            .fixture = "malformed-parameter.eml",
            .records = {{"a.pdf|application/pdf|y"}},
            .problems = {"[W] Malformed Header: Content-Type header has "
                         "malformed parameter \"iso-8859-1\""}},
        MessageCase{.fixture = "unparseable-content-type.eml",
                    .failure = "Failed to ReadParts: "},
        MessageCase{.fixture = "utf7-invalid.eml",
                    .failure = "Failed to ReadParts: "},
        MessageCase{.fixture = "child-header-at-sign.eml",
                    .failure = "Failed to ReadParts: malformed MIME header "
                               "line: X@Y: nope"}),
    CaseName);

TEST(DecodeMessageTest, NodeFieldsAndLinks) {
  auto message = DecodeMessage(Fixture("malformed-parameter.eml"));
  ASSERT_OK(message);
  const PartNode* root = message->RootNode;
  // RootNode leads to the first element of nodes; the tree and the list are two views of the same
  // objects.
  ASSERT_EQ(root, &message->nodes.front());
  const PartNode* first = root->FirstChildNode;
  ASSERT_NE(first, nullptr);
  const PartNode* second = first->NextSiblingNode;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->NextSiblingNode, nullptr);
  EXPECT_EQ(first->ParentNode, root);
  EXPECT_EQ(second->ParentNode, root);
  EXPECT_EQ(first->ContentIdText, "part@example.com");
  EXPECT_EQ(first->StatedCharset, "");
  EXPECT_EQ(root->BoundaryText, "m");
  // A disposition that does not parse is ignored: the name comes from
  // Content-Type, and so named the part is an attachment.
  EXPECT_EQ(second->DispositionType, "");
  EXPECT_EQ(second->SuggestedName, "a.pdf");
  ASSERT_EQ(message->AttachmentParts.size(), 1u);
  EXPECT_EQ(message->AttachmentParts[0], second);
  EXPECT_TRUE(message->RemainingParts.empty());
}

// A leaf named in Content-Type without a Content-Disposition is filed,
// unless it is a text body; unnamed ones stay remaining parts.
TEST(DecodeMessageTest, NamedPartsWithoutDispositionAreAttachments) {
  auto message = DecodeMessage(
      "Content-Type: multipart/mixed; boundary=m\n\n"
      "--m\nContent-Type: text/plain; name=body.txt\n\nbody\n"
      "--m\nContent-Type: text/html; name=body.html\n\n<p>body</p>\n"
      "--m\nContent-Type: application/pdf; name=\"invoice-1001.pdf\"\n\n"
      "PDF\n"
      "--m\nContent-Type: application/pdf\n\nunnamed\n"
      "--m\nContent-Type: image/png; file=logo.png\n\nPNG\n"
      "--m\nContent-Type: application/pkcs7-signature; name=smime.p7s\n"
      "Content-Disposition: inline\n\nSIG\n"
      "--m\nContent-Type: multipart/mixed; boundary=n; name=box\n\n"
      "--n\nContent-Type: application/pdf; name=inner.pdf\n\nIN\n--n--\n"
      "--m--\n");
  ASSERT_OK(message);
  // The signature stands before the box in the message but comes after inner.pdf here, because it
  // is inline and the others are attachments. The name "box" gives no record: its boundary makes
  // that part a container, and its child is filed instead. For the image, the parameter "file"
  // serves as the name.
  EXPECT_EQ(Records(*message),
            (std::vector<std::string>{"invoice-1001.pdf|application/pdf|PDF",
                                      "logo.png|image/png|PNG",
                                      "inner.pdf|application/pdf|IN",
                                      "smime.p7s|application/pkcs7-signature|"
                                      "SIG"}));
  ASSERT_EQ(message->RemainingParts.size(), 1u);
  EXPECT_EQ(message->RemainingParts[0]->DecodedContent, "unnamed");
  // The HTML part adds nothing to PlainText, because a text/plain part is present, and the names
  // of both body parts do not make them attachments.
  EXPECT_EQ(message->PlainText, "body");
}

TEST(DecodeMessageTest, RemainingPartsAndTrailingText) {
  const std::string raw = Fixture("receipt.eml");
  auto message = DecodeMessage(raw);
  ASSERT_OK(message);
  // Text after a closing delimiter belongs to the container that was closed, with its line break
  // kept. For the inner container, nodes[1], nothing is left over.
  EXPECT_EQ(message->RootNode->TrailingText, "epilogue\r\n");
  EXPECT_EQ(message->nodes[1].TrailingText, "");
  EXPECT_TRUE(message->RemainingParts.empty());

  // The text passed here is a temporary that ends with this statement, so TrailingText of rfc822
  // must not be read; the same goes for no_type. The checks on both stay with other fields.
  auto rfc822 = DecodeMessage(Fixture("message-rfc822.eml"));
  ASSERT_OK(rfc822);
  ASSERT_EQ(rfc822->RemainingParts.size(), 1u);
  EXPECT_EQ(rfc822->RemainingParts[0]->TypeAndSubtype, "message/rfc822");

  auto no_type = DecodeMessage(Fixture("attachment-without-content-type.eml"));
  ASSERT_OK(no_type);
  ASSERT_EQ(no_type->RemainingParts.size(), 1u);
  const PartNode* part = no_type->RemainingParts[0];
  EXPECT_EQ(part->DispositionType, "");
  EXPECT_EQ(part->SuggestedName, "");
  EXPECT_EQ(part->DecodedContent, "hi");

  // TrailingText views the raw message, which must outlive it.
  const std::string preamble_raw = Fixture("closing-in-preamble.eml");
  auto preamble = DecodeMessage(preamble_raw);
  ASSERT_OK(preamble);
  // A closing delimiter before the first part ends the container at once; a later "--m" line is
  // then plain trailing text, which is why the table expects the root as the only node of this
  // fixture.
  EXPECT_TRUE(preamble->RootNode->TrailingText.starts_with("--m\n"));
}

// As filing decodes: no text bodies, only the listed parts' contents.
core::Result<DecodedMessage> DecodeAttachmentsAlone(std::string_view raw) {
  return DecodeMessage(
      raw, DecodeOptions{.text_bodies = false, .all_contents = false});
}

// Without all contents only the parts handed on are decoded: the text
// body and the remaining image keep no content and no problem of it, the
// attachments come out byte for byte, and the text body is decoded again
// once text bodies are asked for.
TEST(DecodeMessageTest, WithoutAllContentsDecodesOnlyThePartsHandedOn) {
  // Nodes are counted from the root: 1 is the text body, 2 the image, 3 notes.txt and 4 r.pdf. The
  // image's data "iVBOR" has five characters, one more than a full base64 group of four, so
  // decoding it reports a problem; the test needs that problem to tell a skipped part from a
  // decoded one.
  const std::string raw =
      "Subject: s\r\n"
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n"
      "SGVsbG8=\r\n"
      "--b\r\n"
      "Content-Type: image/png\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n"
      "iVBOR\r\n"
      "--b\r\n"
      "Content-Type: text/plain; charset=us-ascii\r\n"
      "Content-Disposition: attachment; filename=notes.txt\r\n\r\n"
      "the and that with the and the and that with the and the and that with "
      "the and the and that with the and\r\n"
      "--b\r\n"
      "Content-Type: application/pdf\r\n"
      "Content-Disposition: inline; filename=r.pdf\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n"
      "JVBERi0x\r\n"
      "--b--\r\n";
  auto full = DecodeMessage(raw);
  auto parts = DecodeAttachmentsAlone(raw);
  ASSERT_OK(full);
  ASSERT_OK(parts);
  EXPECT_EQ(Records(*parts), Records(*full));
  EXPECT_EQ(Records(*parts),
            (std::vector<std::string>{
                "notes.txt|text/plain|the and that with the and the and that "
                "with the and the and that with the and the and that with the "
                "and",
                "r.pdf|application/pdf|%PDF-1"}));
  // Fatal, because the checks below index both node lists with the same numbers.
  ASSERT_EQ(SectionIds(*parts), SectionIds(*full));
  EXPECT_EQ(full->nodes[1].DecodedContent, "Hello");
  EXPECT_EQ(full->nodes[2].ProblemList.size(), 1u);  // corrupt base64
  for (const size_t i : {1, 2}) {
    EXPECT_EQ(parts->nodes[i].DecodedContent, "");
    EXPECT_TRUE(parts->nodes[i].ProblemList.empty());
  }
  // The image still reaches its list although its content was not decoded.
  EXPECT_EQ(parts->RemainingParts, std::vector<PartNode*>{&parts->nodes[2]});

  // Text bodies stay on by default, so the base64 body is decoded to "Hello", while the image,
  // neither a body nor handed on, is left alone.
  auto bodies = DecodeMessage(raw, DecodeOptions{.all_contents = false});
  ASSERT_OK(bodies);
  EXPECT_EQ(bodies->PlainText, "Hello");
  EXPECT_EQ(bodies->nodes[2].DecodedContent, "");
}

// A text part in malformed UTF-7 fails the message even where its content
// is not needed, and before a later part's failure, as with all contents.
TEST(DecodeMessageTest, WithoutAllContentsTheFirstFailureStays) {
  // Two parts would each fail the message: the first by its content, the second by the field name
  // "X@Y". If the first failure were skipped along with the content, the header error would be
  // reported in its place. The bad byte follows the three letters "caf", so it has index 3, the
  // number in the expected text.
  const std::string raw =
      "Content-Type: multipart/mixed; boundary=b\n\n"
      "--b\n"
      "Content-Type: text/plain; charset=utf-7\n\n"
      "caf\x80\n"
      "--b\n"
      "X@Y: nope\n\n"
      "x\n"
      "--b--\n";
  auto full = DecodeMessage(raw);
  auto parts = DecodeAttachmentsAlone(raw);
  ASSERT_FALSE(full.ok());
  ASSERT_FALSE(parts.ok());
  EXPECT_EQ(parts.error().message(), full.error().message());
  EXPECT_EQ(parts.error().message(),
            "Failed to ReadParts: invalid UTF-7 input at byte 3");
}

TEST(DecodeMessageTest, ProblemsCollectedDepthFirst) {
  // Neither "m" nor "n" is closed. The order expected is the root's problem, then that of the
  // inner container, then those of its child 1.1, and last the second part's: a container comes
  // before its children, and a whole subtree before the next sibling.
  const std::string raw =
      "Content-Type: multipart/mixed; boundary=m\n\n"
      "--m\n"
      "Content-Type: multipart/mixed; boundary=n\n\n"
      "--n\n"
      "X: a\nno colon here\n\nx\n"
      "--m\n"
      ": colon first\nContent-Type: text/plain\n\ny\n";
  auto message = DecodeMessage(raw);
  ASSERT_OK(message);
  std::vector<std::string> names;
  for (const auto& problem : message->ProblemList) {
    names.push_back(std::string(problem.ProblemName()) + " " +
                    problem.ProblemDetail);
  }
  std::vector<std::string> interesting;
  for (const auto& name : names) {
    // Problems about character sets are left out, so the expected list shows only those whose
    // order is tested.
    if (!name.starts_with("Character Set")) interesting.push_back(name);
  }
  EXPECT_EQ(interesting,
            (std::vector<std::string>{
                "Missing Boundary Boundary \"m\" was not closed correctly",
                "Missing Boundary Boundary \"n\" was not closed correctly",
                "Malformed Header Continued line \"no colon here\" was not "
                "indented",
                "Missing Content-Type MIME parts should have a Content-Type "
                "header",
                "Missing Content-Type content-type is empty for part id: 1.1",
                "Malformed Header Header line \": colon first\" started with a "
                "colon"}));
}

TEST(DecodeMessageTest, HeaderRepairsAndFailuresOfTheRoot) {
  auto spaced = DecodeMessage("Subject : hi\nContent-Type : text/plain\n\nx");
  ASSERT_OK(spaced);
  // The case of the name does not matter to Get: the field came as "Subject" and is asked for as
  // "subject".
  EXPECT_EQ(spaced->RootNode->HeaderFields.Get("subject"), "hi");
  EXPECT_EQ(spaced->PlainText, "x");

  // An indented first line continues nothing: a problem of the root,
  // passed over; so is a byte-order mark before the first field.
  auto indented =
      DecodeMessage(" stray\nContent-Type: application/pdf; name=a.pdf\n\nx");
  ASSERT_OK(indented);
  EXPECT_EQ(Records(*indented),
            std::vector<std::string>{"a.pdf|application/pdf|x"});
  ASSERT_EQ(indented->RootNode->ProblemList.size(), 1u);
  EXPECT_EQ(indented->RootNode->ProblemList[0].ToString(),
            "[E] Malformed Header: First header line \" stray\" was indented");
  auto marked = DecodeMessage(
      "\xEF\xBB\xBFSubject: hi\nContent-Type: image/png; name=a.png\n\nx");
  ASSERT_OK(marked);
  EXPECT_EQ(marked->RootNode->HeaderFields.Get("Subject"), "hi");
  EXPECT_EQ(Records(*marked), std::vector<std::string>{"a.png|image/png|x"});

  auto unnamed_first = DecodeMessage("garbage\nSubject: hi\n\nx");
  ASSERT_FALSE(unnamed_first.ok());
  EXPECT_EQ(unnamed_first.error().message(),
            "Failed to ReadParts: malformed MIME header initial line:  "
            "garbage");

  // With a repeated Content-Type the first one counts; otherwise the body would be plain text and
  // no record would come out. The record starts with "|" as the part has no name.
  auto two_types = DecodeMessage(
      "Content-Type: application/pdf\nContent-Type: text/plain\n\nx");
  ASSERT_OK(two_types);
  EXPECT_EQ(Records(*two_types),
            std::vector<std::string>{"|application/pdf|x"});

  // Only the root falls back to text/plain; an empty body is fine.
  auto empty = DecodeMessage("");
  ASSERT_OK(empty);
  EXPECT_EQ(empty->RootNode->TypeAndSubtype, "text/plain");
  EXPECT_EQ(empty->RootNode->StatedCharset, "us-ascii");
}

TEST(DecodeMessageTest, MboxSeparatorLineOnTopIsPassedOver) {
  // Both line endings are tried, since the separator has to be removed together with its own line
  // break, or the header would begin with an empty line and end at once.
  for (const std::string eol : {"\n", "\r\n"}) {
    auto message = DecodeMessage(
        "From someone@example.com  Sun Jun 16 17:50:14 2013" + eol +
        "Subject: hi" + eol + "Content-Type: application/pdf" + eol +
        "Content-Disposition: attachment; filename=a.pdf" + eol + eol + "x");
    ASSERT_OK(message);
    EXPECT_EQ(message->RootNode->HeaderFields.Get("Subject"), "hi");
    EXPECT_EQ(Records(*message),
              std::vector<std::string>{"a.pdf|application/pdf|x"});
    EXPECT_TRUE(message->ProblemList.empty());
  }
  // A From field is a field; a separator alone leaves an empty message.
  auto field = DecodeMessage("From: a@example.com\nSubject: hi\n\nx");
  ASSERT_OK(field);
  EXPECT_EQ(field->RootNode->HeaderFields.Get("From"), "a@example.com");
  // Here the separator ends with the input, without a line break; nothing then remains, and the
  // message has no From field and no text.
  auto alone = DecodeMessage("From someone@example.com");
  ASSERT_OK(alone);
  EXPECT_EQ(alone->RootNode->HeaderFields.Get("From"), "");
  EXPECT_EQ(alone->PlainText, "");

  // Only the five bytes "From " on the first line: the same line further
  // down, or in another case, still fails as a field name.
  for (const char* raw :
       {"from someone@example.com  Sun Jun 16 17:50:14 2013\n\nx",
        "Subject: hi\nFrom someone@example.com  Sun Jun 16 17:50:14 2013\n\n"
        "x"}) {
    auto message = DecodeMessage(raw);
    ASSERT_FALSE(message.ok()) << raw;
    EXPECT_TRUE(message.error().message().starts_with(
        "Failed to ReadParts: malformed MIME header line: "))
        << message.error().message();
  }
}

TEST(DecodeMessageTest, HtmlBodyProblems) {
  // A failed meta charset conversion, UTF-7 included, is only a warning.
  auto utf7 = DecodeMessage(
      "Content-Type: text/html\n\n<meta charset=utf-7><p>a~b</p>");
  ASSERT_OK(utf7);
  // The HTML is kept as it came when conversion fails: "~" may not stand for itself in UTF-7 (RFC
  // 2152). PlainText is then made from the unconverted text.
  EXPECT_EQ(utf7->HtmlText, "<meta charset=utf-7><p>a~b</p>");
  EXPECT_EQ(utf7->PlainText, "a~b");
  bool warned = false;
  for (const auto& problem : utf7->RootNode->ProblemList) {
    warned = warned || (problem.Kind == ProblemKind::kCharsetConversion &&
                        !problem.IsSevere);
  }
  EXPECT_TRUE(warned);

  // HTML that cannot be converted leaves PlainText empty, with an error on
  // the first HTML part.
  std::string deep;
  // 5000 open elements go beyond the depth that the HTML conversion accepts; the message itself
  // must still decode.
  for (int i = 0; i < 5000; ++i) deep += "<div>";
  auto nested = DecodeMessage(
      "Content-Type: multipart/mixed; boundary=m\n\n--m\n"
      "Content-Type: text/html\n\n" +
      deep + "x\n--m--\n");
  ASSERT_OK(nested);
  EXPECT_EQ(nested->PlainText, "");
  const std::vector<std::string> problems =
      Printed(nested->nodes[1].ProblemList);
  // Two problems in two places: the error sits on the HTML part, nodes[1], while the root has the
  // warning that there was no text/plain part, and nothing else.
  EXPECT_NE(std::find(problems.begin(), problems.end(),
                      "[E] Plain Text from HTML: Failed to downconvert HTML: "
                      "HTML nested too deeply to convert"),
            problems.end());
  EXPECT_EQ(Printed(nested->RootNode->ProblemList),
            std::vector<std::string>{"[W] Plain Text from HTML: Message did "
                                     "not contain a text/plain part"});
}

// The records of a message and then of every message it encloses.
std::vector<std::string> AllRecords(const DecodedMessage& message) {
  std::vector<std::string> records = Records(message);
  for (const DecodedMessage& enclosed : message.EnclosedMessages) {
    // All levels are collected in the outermost message's EnclosedMessages, so one loop reaches
    // them, and an enclosed message must not have a list of its own.
    EXPECT_TRUE(enclosed.EnclosedMessages.empty());
    for (const std::string& record : Records(enclosed)) {
      records.push_back(record);
    }
  }
  return records;
}

// `inner` forwarded as an attachment, with a PDF of its own.
std::string Forwarded(const std::string& label, const std::string& inner) {
  // Builds a root with three children: nodes[1] the text, nodes[2] the message/rfc822 part and
  // nodes[3] the PDF; later checks index nodes[2]. The label is the boundary too, so nested calls
  // need labels of their own: an inner delimiter equal to the outer one would end the outer part
  // early. inner comes out byte for byte, because the line break added after it belongs to the
  // delimiter.
  return "Subject: Fwd " + label +
         "\nContent-Type: multipart/mixed; boundary=\"" + label + "\"\n\n--" +
         label + "\nContent-Type: text/plain\n\nSee below.\n--" + label +
         "\nContent-Type: message/rfc822\n"
         "Content-Disposition: attachment; filename=\"" +
         label + ".eml\"\n\n" + inner + "\n--" + label +
         "\nContent-Type: application/pdf\n"
         "Content-Disposition: attachment; filename=" +
         label + ".pdf\n\n" + label + "\n--" + label + "--\n";
}

// An enclosed message is decoded as a message of its own: its records
// follow the enclosing message's, whose own part stays as it was.
TEST(DecodeMessageTest, EnclosedMessagesAreDecodedAfterTheirOwn) {
  auto fixture = DecodeMessage(Fixture("message-rfc822.eml"));
  ASSERT_OK(fixture);
  EXPECT_TRUE(Records(*fixture).empty());
  EXPECT_EQ(AllRecords(*fixture),
            std::vector<std::string>{"hidden.pdf|application/pdf|PDF"});

  const std::string receipt =
      "Subject: Receipt\nContent-Type: application/pdf; name=receipt.pdf\n\n"
      "RECEIPT";
  const std::string twice = Forwarded("outer", Forwarded("inner", receipt));
  auto forwarded = DecodeMessage(twice);
  ASSERT_OK(forwarded);
  // Records go level by level: the outermost message's attachment and PDF, then those of "inner",
  // then the receipt. Each .eml record holds the whole text of the message it encloses, though
  // that message is also decoded separately.
  EXPECT_EQ(AllRecords(*forwarded),
            (std::vector<std::string>{
                "outer.eml|message/rfc822|" + Forwarded("inner", receipt),
                "outer.pdf|application/pdf|outer",
                "inner.eml|message/rfc822|" + receipt,
                "inner.pdf|application/pdf|inner",
                "receipt.pdf|application/pdf|RECEIPT"}));
  // The two are "inner" and the receipt, in order of depth, so index 1 is the receipt; the check
  // is fatal as it guards that index.
  ASSERT_EQ(forwarded->EnclosedMessages.size(), 2u);
  EXPECT_EQ(HeaderText(&forwarded->EnclosedMessages[1].RootNode->HeaderFields,
                       "Subject"),
            "Receipt");

  // Members of a digest without a Content-Type are messages (RFC 2046
  // 5.1.5); one with a type of its own is what that type says.
  auto digest = DecodeMessage(
      "Content-Type: multipart/digest; boundary=d\n\n"
      "--d\n\nContent-Type: application/pdf; name=one.pdf\n\nONE\n"
      "--d\nContent-Type: text/plain\n\nnot a message\n"
      "--d\n\nSubject: two\nContent-Type: multipart/mixed; boundary=x\n\n"
      "--x\nContent-Type: image/png\nContent-Disposition: attachment; "
      "filename=two.png\n\nTWO\n--x--\n"
      "--d--\n");
  ASSERT_OK(digest);
  // The first and third member start with an empty line, so they have no header of their own and
  // their content is read as a message. The members themselves give no records, only the files
  // inside them do.
  EXPECT_EQ(AllRecords(*digest),
            (std::vector<std::string>{"one.pdf|application/pdf|ONE",
                                      "two.png|image/png|TWO"}));

  // One that cannot be read leaves its part as it was, with the reason.
  auto broken = DecodeMessage(Forwarded("f", "Bad(name): x\n\nbody"));
  ASSERT_OK(broken);
  // Parentheses are not allowed in a field name, so the enclosed text fails. That does not fail
  // the outer message: f.eml is still filed whole, and f.pdf after it is too.
  EXPECT_EQ(
      AllRecords(*broken),
      (std::vector<std::string>{"f.eml|message/rfc822|Bad(name): x\n\nbody",
                                "f.pdf|application/pdf|f"}));
  EXPECT_EQ(Printed(broken->nodes[2].ProblemList),
            std::vector<std::string>{
                "[W] Enclosed Message: Failed to ReadParts: malformed MIME "
                "header line: Bad(name): x"});
}

// Eight enclosed levels are read; the ninth is a leaf. The depth limit of
// containers counts through enclosed messages.
TEST(DecodeMessageTest, EnclosedMessagesNestEightDeep) {
  std::string message =
      "Content-Type: application/pdf; name=deepest.pdf\n\nDEEP";
  // Wraps from the inside out, so l1 is the message passed in and l2 to l9 are the eight enclosed
  // ones. The message with deepest.pdf would be the ninth and is not read.
  for (int level = 9; level >= 1; --level) {
    message = Forwarded(core::Format("l%d", level), message);
  }
  auto decoded = DecodeMessage(message);
  ASSERT_OK(decoded);
  ASSERT_EQ(decoded->EnclosedMessages.size(), 8u);
  std::vector<std::string> pdfs;
  for (const std::string& record : AllRecords(*decoded)) {
    // Keeps the PDFs and drops the .eml records; those have "Content-Type: application/pdf" in
    // their content, but not between two bars.
    if (record.find("|application/pdf|") != std::string::npos) {
      pdfs.push_back(record.substr(0, record.find('|')));
    }
  }
  EXPECT_EQ(pdfs, (std::vector<std::string>{"l1.pdf", "l2.pdf", "l3.pdf",
                                            "l4.pdf", "l5.pdf", "l6.pdf",
                                            "l7.pdf", "l8.pdf", "l9.pdf"}));
  const DecodedMessage& eighth = decoded->EnclosedMessages.back();
  EXPECT_EQ(Printed(eighth.nodes[2].ProblemList),
            std::vector<std::string>{"[W] Nesting Too Deep: Message enclosed "
                                     "deeper than 8 levels was not read"});

  std::string containers = "Content-Type: application/pdf; name=x.pdf\n\nX";
  // Each round puts the text so far into a new container, so c99 is the outermost and c0 the
  // innermost. On their own these 100 containers would all be split, as
  // DeepNestingManyPartsLongBoundaries splits 101; here the last node is a container left whole,
  // because the levels of the enclosing message count too.
  for (int i = 0; i < 100; ++i) {
    containers = core::Format(
        "Content-Type: multipart/mixed; boundary=c%d\n\n--c%d\n%s\n--c%d--\n",
        i, i, containers, i);
  }
  auto deep = DecodeMessage(Forwarded("f", containers));
  ASSERT_OK(deep);
  ASSERT_EQ(deep->EnclosedMessages.size(), 1u);
  const PartNode& last = deep->EnclosedMessages[0].nodes.back();
  EXPECT_TRUE(last.FirstChildNode == nullptr &&
              last.TypeAndSubtype == "multipart/mixed");
}

// Nesting costs heap, not stack, and is split 100 containers deep; deeper
// containers are leaves, so time and memory stay linear in the size.
TEST(DecodeMessageTest, DeepNestingManyPartsLongBoundaries) {
  constexpr int kDepth = 20000;
  std::string deep =
      "Content-Type: multipart/mixed; boundary=r\n\n"
      "--r\nContent-Type: application/pdf\n"
      "Content-Disposition: attachment; filename=shallow.pdf\n\nPDF\n--r\n";
  for (int i = 0; i < kDepth; ++i) {
    deep += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) +
            "\n\n--b" + std::to_string(i) + "\n";
  }
  deep += "Content-Type: application/pdf\n\nleaf\n";
  auto nested = DecodeMessage(deep);
  ASSERT_OK(nested);
  // The root, shallow.pdf and b0 to b100 make 103 nodes: b0 to b99 are split, while b100 is kept
  // as a leaf and the remaining 19899 containers are just bytes of its content.
  ASSERT_EQ(nested->nodes.size(), 2u + 101);
  EXPECT_EQ(Records(*nested),
            std::vector<std::string>{"shallow.pdf|application/pdf|PDF"});
  const PartNode& leaf = nested->nodes.back();
  EXPECT_EQ(leaf.TypeAndSubtype, "multipart/mixed");
  EXPECT_EQ(leaf.FirstChildNode, nullptr);
  // Its content begins with its own first delimiter, since nothing was taken out of the body of an
  // unsplit container.
  EXPECT_TRUE(leaf.DecodedContent.starts_with("--b100\n"));
  EXPECT_TRUE(leaf.DecodedContent.ends_with("leaf\n"));
  EXPECT_EQ(Printed(leaf.ProblemList),
            std::vector<std::string>{"[W] Nesting Too Deep: Container nested "
                                     "deeper than 100 levels was not split"});

  constexpr int kParts = 5000;
  std::string wide = "Content-Type: multipart/mixed; boundary=w\n\n";
  for (int i = 0; i < kParts; ++i) {
    wide += "--w\nContent-Type: application/octet-stream\n\n" +
            std::to_string(i) + "\n";
  }
  wide += "--w--\n";
  auto many = DecodeMessage(wide);
  ASSERT_OK(many);
  // An application/octet-stream part is filed even with no name and no disposition. Part i holds
  // the text i and has section id i + 1, so the last one has content "4999" and id "5000".
  ASSERT_EQ(many->AttachmentParts.size(), size_t{kParts});
  EXPECT_EQ(many->AttachmentParts.back()->DecodedContent,
            std::to_string(kParts - 1));
  EXPECT_EQ(many->AttachmentParts.back()->SectionId, std::to_string(kParts));

  // RFC 2046 allows boundaries of at most 70 characters; this one has 200000 and is still
  // honoured, with the unnamed part as the only record.
  const std::string boundary(200000, 'z');
  const std::string long_boundary =
      "Content-Type: multipart/mixed; boundary=" + boundary + "\n\n--" +
      boundary + "\nContent-Type: application/octet-stream\n\nbody\n--" +
      boundary + "--\n";
  auto longb = DecodeMessage(long_boundary);
  ASSERT_OK(longb);
  EXPECT_EQ(Records(*longb),
            std::vector<std::string>{"|application/octet-stream|body"});
}

}  // namespace
}  // namespace tessaline::mime
