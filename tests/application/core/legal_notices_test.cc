#include "application/core/legal_notices.h"

#include <gtest/gtest.h>

#include <string>

#include "support/result_matchers.h"

namespace tessaline {
namespace {

constexpr std::string_view kRuntime = "Runtime terms.\n";

const EmbeddedFile kFiles[] = {
    {"legal-notices/vendor/b.org/lib/LICENSE", "B terms.\n"},
    {"legal-notices/vendor/a.org/owner/x/LICENSE", kRuntime},
    {"legal-notices/libstdc++/LICENSE", kRuntime},
    {"legal-notices/LICENSE.txt", "Own terms.\n"},
    {"legal-notices/Zeta", "Upper case first.\n"},
    {"elsewhere/ignored", "Not below the root.\n"},
};

TEST(LegalNoticesTest, PrintsFilesDepthFirstInByteOrder) {
  EmbeddedFileTree tree(kFiles, "legal-notices");
  StringOutput output;
  EXPECT_OK(PrintLegalNotices(tree, output));
  EXPECT_EQ(output.text(),
            "# LICENSE.txt\n\nOwn terms.\n\n"
            "# Zeta\n\nUpper case first.\n\n"
            "# libstdc++/LICENSE\n\nRuntime terms.\n\n"
            "# vendor/a.org/owner/x/LICENSE\n\nRuntime terms.\n\n"
            "# vendor/b.org/lib/LICENSE\n\nB terms.\n\n");
}

// A tree whose file "broken" is listed but cannot be opened.
class BrokenTree : public FileTree {
 public:
  Result<std::vector<Entry>> ListFolder(std::string_view path) const override {
    if (!path.empty()) return Error("cannot list");
    return std::vector<Entry>{
        {"c", false}, {"broken", false}, {"a", false}, {"unlisted", true}};
  }
  Result<std::string_view> ReadFile(std::string_view path) const override {
    if (path == "broken") return Error("open broken: permission denied");
    return std::string_view("text\n");
  }
};

TEST(LegalNoticesTest, StopsAtAFileThatCannotBeOpened) {
  StringOutput output;
  EXPECT_EQ(PrintLegalNotices(BrokenTree(), output).message(),
            "open broken: permission denied");
  EXPECT_EQ(output.text(), "# a\n\ntext\n\n# broken\n\n");
}

// Fails every write of a file's bytes.
class FailingOutput : public Output {
 public:
  Error Write(std::string_view bytes) override {
    if (bytes.substr(0, 1) != "#" && bytes != "\n") return Error("full");
    text += bytes;
    return Ok();
  }
  std::string text;
};

TEST(LegalNoticesTest, GoesOnAfterAWriteFailureWithoutTheNewline) {
  EmbeddedFileTree tree(kFiles, "legal-notices/vendor");
  FailingOutput output;
  EXPECT_OK(PrintLegalNotices(tree, output));
  EXPECT_EQ(output.text, "# a.org/owner/x/LICENSE\n\n# b.org/lib/LICENSE\n\n");
}

TEST(EmbeddedFileTreeTest, ListsFoldersAndReadsFiles) {
  EmbeddedFileTree tree(kFiles, "legal-notices");
  Result<std::vector<FileTree::Entry>> root = tree.ListFolder("");
  ASSERT_OK(root);
  std::string listing;
  for (const auto& entry : *root) {
    listing += entry.name + (entry.is_folder ? "/ " : " ");
  }
  EXPECT_EQ(listing, "vendor/ libstdc++/ LICENSE.txt Zeta ");
  EXPECT_EQ(*tree.ReadFile("libstdc++/LICENSE"), kRuntime);
  EXPECT_FALSE(tree.ReadFile("libstdc++").ok());
  EXPECT_FALSE(tree.ListFolder("LICENSE.txt").ok());
  EXPECT_FALSE(tree.ReadFile("../elsewhere/ignored").ok());
}

}  // namespace
}  // namespace tessaline
