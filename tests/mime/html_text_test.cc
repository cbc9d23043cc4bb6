/*
 * Turns HTML snippets into plain text and compares the result byte for byte, then checks a
 * separate estimate of the work that building the tree would take. Small rules sit in a table run
 * by one parameterized test. Input that needs generated bulk has tests of its own: one must be
 * refused for its depth, the other must convert for all its size.
 */
#include "mime/html_text.h"

#include <gtest/gtest.h>

#include <string>

#include "mime/html_work_estimate.h"
#include "support/result_matchers.h"

namespace tessaline::mime {
namespace {

struct HtmlCase {
  const char* name;
  const char* html;
  const char* text;
};

// The table below runs as Rules/HtmlToPlainTextTest, so the plain tests further down can use the
// same suite name without mixing fixture classes, which gtest rejects.
class HtmlToPlainTextTest : public testing::TestWithParam<HtmlCase> {};

TEST_P(HtmlToPlainTextTest, Renders) {
  auto text = HtmlToPlainText(GetParam().html);
  ASSERT_OK(text);
  EXPECT_EQ(*text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, HtmlToPlainTextTest,
    testing::Values(
        HtmlCase{"CollapsesWhiteSpace", "  a \n\t b  ", "a b"},
        HtmlCase{"EntitiesDecoded", "caf&eacute; &amp; &lt;tea&gt; &#x263A;",
                 "caf\xC3\xA9 & <tea> \xE2\x98\xBA"},
        HtmlCase{"ParagraphsSeparatedByBlankLine", "<p>one</p><p>two</p>three",
                 "one\n\ntwo\n\nthree"},
        HtmlCase{"BlocksOnTheirOwnLines", "a<div>b</div>c", "a\nb\nc"},
        HtmlCase{"LineBreaks", "a<br>b<br><br><br>c", "a\nb\n\nc"},
        HtmlCase{"Headings", "<h1>Receipt</h1>Total", "Receipt\n\nTotal"},
        HtmlCase{"UnorderedList", "<ul><li>one<li>two</ul>after",
                 "* one\n* two\n\nafter"},
        HtmlCase{"OrderedList", "<ol><li>one</li><li>two</li></ol>",
                 "1. one\n2. two"},
        HtmlCase{"NestedList", "<ul><li>a<ol><li>b</ol></ul>", "* a\n1. b"},
        HtmlCase{"LinkAddressAfterText",
                 "<a href=\"https://example.com/r\">your receipt</a>",
                 "your receipt (https://example.com/r)"},
        HtmlCase{"LinkWhoseTextIsTheAddress",
                 "<a href=\"https://example.com\">https://example.com</a> and "
                 "<a href=\"mailto:a@example.com\">a@example.com</a>",
                 "https://example.com and a@example.com"},
        HtmlCase{"FragmentAndScriptLinksNotShown",
                 "<a href=\"#top\">top</a> <a href=\"javascript:x()\">x</a>",
                 "top x"},
        HtmlCase{"ScriptStyleHeadDropped",
                 "<html><head><title>T</title><style>p{}</style></head>"
                 "<body><script>var a;</script>text</body></html>",
                 "text"},
        HtmlCase{"CommentsAndImagesDropped",
                 "a<!-- hidden --><img src=x alt=y>b", "ab"},
        HtmlCase{"TableRowsAndCells",
                 "<table><tr><td>Item</td><td>9.99</td></tr>"
                 "<tr><td>Tax</td><td>1.00</td></tr></table>Thanks",
                 "Item 9.99\nTax 1.00\n\nThanks"},
        HtmlCase{"PreformattedKept", "<pre>a  b\n  c</pre>", "a  b\n  c"},
        HtmlCase{"BrokenMarkupRepaired", "<p>one<p>two<b>bold",
                 "one\n\ntwobold"},
        HtmlCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<HtmlCase>& info) {
      // gtest puts this into the test name, so a case name must be unique and made of letters,
      // digits or underscores.
      return info.param.name;
    });

TEST(HtmlToPlainTextTest, DeepNestingFailsInsteadOfTakingMinutes) {
  std::string deep;
  // None of these is closed, so the open elements grow with each tag: counted as in the estimate
  // below, 0 + 1 + ... + 99,999 is about five billion.
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  auto text = HtmlToPlainText(deep + "x");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message(), "HTML nested too deeply to convert");
}

TEST(HtmlToPlainTextTest, LargeFlatDocumentsConvert) {
  std::string rows = "<table>";
  // Each tr ends the row before it, so 20,000 rows stay only a few elements deep; size alone must
  // not trigger the refusal.
  for (int i = 0; i < 20000; ++i) rows += "<tr><td>item<td>1.00";
  auto text = HtmlToPlainText(rows + "</table>");
  ASSERT_OK(text);
  EXPECT_TRUE(text->starts_with("item 1.00\nitem 1.00\n"));
}

TEST(EstimateTreeBuildingWorkTest, CountsOpenElementsBeforeEachStartTag) {
  EXPECT_EQ(EstimateTreeBuildingWork("<div><div><div>"), 0u + 1 + 2);
  EXPECT_EQ(EstimateTreeBuildingWork("<div></div><div></div>"), 0u);
  EXPECT_EQ(EstimateTreeBuildingWork("<br><img><hr><p>"), 0u);
  // Self-closing kinds replace each other...
  EXPECT_EQ(EstimateTreeBuildingWork("<ul><li><li><li>"), 0u + 1 + 2 + 2);
  // ...but not in SVG, where every element nests.
  EXPECT_EQ(EstimateTreeBuildingWork("<svg><li><li><li>"), 0u + 1 + 2 + 3);
  // An end tag that is not for the innermost element closes nothing...
  EXPECT_EQ(EstimateTreeBuildingWork("<b><i></b><u>"), 0u + 1 + 2);
  // A p may go without its end tag, but the end of span does not close it on the way, so u still
  // sees both elements open.
  EXPECT_EQ(EstimateTreeBuildingWork("<span><p></span><u>"), 0u + 1 + 2);
  // ...unless only elements that it closes on the way stand above it.
  EXPECT_EQ(EstimateTreeBuildingWork("<ul><li><p></ul><u>"), 0u + 1 + 2 + 0);
  // The second tr counts table, tr and td, then replaces the last two, so its td counts only 2.
  // The end of table clears everything and u adds 0, which makes 8.
  EXPECT_EQ(EstimateTreeBuildingWork("<table><tr><td><tr><td></table><u>"),
            0u + 1 + 2 + 3 + 2 + 0);
}

}  // namespace
}  // namespace tessaline::mime
