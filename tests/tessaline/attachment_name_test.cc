/*
 * Checks the text rules for attachment file names, each with a table of inputs and exact results.
 * FileNameFor replaces slashes and NULs with underscores and cuts long names; NumberedName inserts
 * a counter. Both keep to the same limit of 255, counted in bytes and not in characters.
 */
#include "tessaline/attachment_name.h"

#include <gtest/gtest.h>

#include <string>

#include "application/core/format.h"

namespace tessaline {
namespace {

std::string Repeated(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

TEST(AttachmentNameTest, FileNameForMakesEveryNameAFileName) {
  const std::string e_acute = "\xC3\xA9";  // two bytes
  // A cut takes from the stem and keeps a short extension: 300 letters and ".pdf" become 251 + 4 =
  // 255 bytes. With two-byte letters the sum is 1 + 125 * 2 + 4 = 255.
  const struct {
    std::string name;
    std::string file_name;
  } cases[] = {
      {"invoice.pdf", "invoice.pdf"},
      {"Rechnung 12/2024.pdf", "Rechnung 12_2024.pdf"},
      {"order 2024/05.storereceipt", "order 2024_05.storereceipt"},
      {"/etc/passwd", "_etc_passwd"},
      {"../x", ".._x"},
      {std::string("nul\0.pdf", 8), "nul_.pdf"},
      {"", ""},
      {".", "."},
      {"..", ".."},
      {std::string(255, 'a'), std::string(255, 'a')},
      {std::string(300, 'a') + ".pdf", std::string(251, 'a') + ".pdf"},
      {std::string(300, 'a'), std::string(255, 'a')},
      // Cut before a character, never inside one.
      {core::Format("b%s.pdf", Repeated(e_acute, 150)),
       core::Format("b%s.pdf", Repeated(e_acute, 125))},
      // An extension too long to keep is cut with the rest.
      {core::Format("a.%s", std::string(298, 'e')),
       core::Format("a.%s", std::string(253, 'e'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileNameFor(c.name), c.file_name);
    EXPECT_LE(FileNameFor(c.name).size(), kLongestFileName);
  }
}

TEST(AttachmentNameTest, NumberedNamesPutTheCounterBeforeTheLastExtension) {
  // A leading dot starts no extension, so ".profile" gets its counter at the end. The counter
  // counts towards the limit: 251 letters and ".pdf" give up four letters for " (2)", and 247 + 4
  // + 4 = 255.
  const struct {
    std::string name;
    int number;
    std::string numbered;
  } cases[] = {
      {"invoice.pdf", 2, "invoice (2).pdf"},
      {"archive.tar.gz", 3, "archive.tar (3).gz"},
      {"README", 2, "README (2)"},
      {".profile", 2, ".profile (2)"},
      {"name.", 2, "name (2)."},
      {"x.storereceipt", 1000, "x (1000).storereceipt"},
      {std::string(251, 'a') + ".pdf", 2, std::string(247, 'a') + " (2).pdf"},
      {std::string(255, 'a'), 10, std::string(250, 'a') + " (10)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NumberedName(c.name, c.number), c.numbered);
  }
}

}  // namespace
}  // namespace tessaline
