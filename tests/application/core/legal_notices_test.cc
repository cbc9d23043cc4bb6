/*
 * Checks how a tree of embedded license files is listed, read and printed as one text.
 * PrintLegalNotices walks a FileTree and writes a heading and the file's bytes to an Output. The
 * tests swap either side: a real tree with collected output for the order, a broken tree for read
 * errors, and a failing output for write errors. The two failures differ: a file that cannot be
 * opened ends the walk, a failed write does not.
 */
#include "application/core/legal_notices.h"

#include <gtest/gtest.h>

#include <string>

#include "support/result_matchers.h"

namespace tessaline {
namespace {

// Two files share this text, and both are expected in the output, so equal notices are not merged.
constexpr std::string_view kRuntime = "Runtime terms.\n";

// Deliberately out of order, so sorted output must come from the printing and not from the table.
const core::EmbeddedFile kFiles[] = {
    {"legal-notices/vendor/b.org/lib/LICENSE", "B terms.\n"},
    {"legal-notices/vendor/a.org/owner/x/LICENSE", kRuntime},
    {"legal-notices/libstdc++/LICENSE", kRuntime},
    {"legal-notices/LICENSE.txt", "Own terms.\n"},
    {"legal-notices/Zeta", "Upper case first.\n"},
    {"elsewhere/ignored", "Not below the root.\n"},
};

// Byte order puts capitals first: "L", "Z", then "l" and "v".
TEST(LegalNoticesTest, PrintsFilesDepthFirstInByteOrder) {
  core::EmbeddedFileTree tree(kFiles, "legal-notices");
  core::StringOutput output;
  EXPECT_OK(core::PrintLegalNotices(tree, output));
  EXPECT_EQ(output.text(),
            "# LICENSE.txt\n\nOwn terms.\n\n"
            "# Zeta\n\nUpper case first.\n\n"
            "# libstdc++/LICENSE\n\nRuntime terms.\n\n"
            "# vendor/a.org/owner/x/LICENSE\n\nRuntime terms.\n\n"
            "# vendor/b.org/lib/LICENSE\n\nB terms.\n\n");
}

// A tree whose file "broken" is listed but cannot be opened.
class BrokenTree : public core::FileTree {
 public:
  // The root lists its entries unsorted; the walk takes a, then broken, and so reaches neither c
  // nor the folder that cannot be listed.
  core::Result<std::vector<Entry>> ListFolder(
      std::string_view path) const override {
    if (!path.empty()) return core::Error("cannot list");
    return std::vector<Entry>{
        {"c", false}, {"broken", false}, {"a", false}, {"unlisted", true}};
  }
  core::Result<std::string_view> ReadFile(
      std::string_view path) const override {
    if (path == "broken") return core::Error("open broken: permission denied");
    return std::string_view("text\n");
  }
};

TEST(LegalNoticesTest, StopsAtAFileThatCannotBeOpened) {
  core::StringOutput output;
  EXPECT_EQ(core::PrintLegalNotices(BrokenTree(), output).message(),
            "open broken: permission denied");
  // The heading is already written when opening fails, so it stays as the last output.
  EXPECT_EQ(output.text(), "# a\n\ntext\n\n# broken\n\n");
}

// Fails every write of a file's bytes.
class FailingOutput : public core::Output {
 public:
  core::Error Write(std::string_view bytes) override {
    // Headings and lone newlines pass. A newline written after the failed bytes would therefore
    // show up as an extra blank line in the expected text.
    if (bytes.substr(0, 1) != "#" && bytes != "\n") return core::Error("full");
    text += bytes;
    return core::Ok();
  }
  std::string text;
};

TEST(LegalNoticesTest, GoesOnAfterAWriteFailureWithoutTheNewline) {
  core::EmbeddedFileTree tree(kFiles, "legal-notices/vendor");
  FailingOutput output;
  EXPECT_OK(core::PrintLegalNotices(tree, output));
  EXPECT_EQ(output.text, "# a.org/owner/x/LICENSE\n\n# b.org/lib/LICENSE\n\n");
}

TEST(EmbeddedFileTreeTest, ListsFoldersAndReadsFiles) {
  core::EmbeddedFileTree tree(kFiles, "legal-notices");
  core::Result<std::vector<core::FileTree::Entry>> root = tree.ListFolder("");
  ASSERT_OK(root);
  std::string listing;
  for (const auto& entry : *root) {
    listing += entry.name + (entry.is_folder ? "/ " : " ");
  }
  // Entries come in order of first appearance, and vendor/ once although two files lie below it.
  EXPECT_EQ(listing, "vendor/ libstdc++/ LICENSE.txt Zeta ");
  EXPECT_EQ(*tree.ReadFile("libstdc++/LICENSE"), kRuntime);
  EXPECT_FALSE(tree.ReadFile("libstdc++").ok());
  EXPECT_FALSE(tree.ListFolder("LICENSE.txt").ok());
  // This file exists in the table, so the failure shows that ".." does not lead out of the root.
  EXPECT_FALSE(tree.ReadFile("../elsewhere/ignored").ok());
}

}  // namespace
}  // namespace tessaline
