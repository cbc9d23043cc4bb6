/*
 * Checks two path helpers: CleanPath, which simplifies a path by its text alone, and ExpandPath,
 * which replaces a leading "~/" with HOME. The second group changes HOME for the whole process, so
 * its fixture saves and restores the variable around each test.
 */
#include "application/core/expand_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "application/core/clean_path.h"

namespace tessaline {
namespace {

TEST(CleanPathTest, CleansLexically) {
  const struct {
    const char* path;
    const char* cleaned;
  } cases[] = {
      {"", "."},          {"/", "/"},          {"a//b///c", "a/b/c"},
      {"a/./b/.", "a/b"}, {"a/b/../c", "a/c"}, {"a/b/", "a/b"},
      {"/..", "/"},       {"/../a/..", "/"},   {"../../a", "../../a"},
      {"a/../..", ".."},  {"a/..", "."},       {"//x//y/../z/", "/x/z"},
  };
  // In "//x//y/../z/" the ".." cancels y, giving "/x/z". With nothing left to cancel, ".." is
  // dropped at the root but kept in a relative path, so "a/../.." becomes "..".
  for (const auto& c : cases) {
    EXPECT_EQ(core::CleanPath(c.path), c.cleaned) << c.path;
  }
}

// Sets HOME for one test and puts the old value back afterwards.
class ExpandPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string, because a later setenv may invalidate the pointer getenv returned.
    if (const char* home = getenv("HOME")) saved_ = home;
  }
  void TearDown() override {
    if (saved_) {
      setenv("HOME", saved_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  // Empty when HOME was not set at all, which differs from HOME set to an empty string.
  std::optional<std::string> saved_;
};

// Only an expanded path is cleaned, so "" stays "" and does not become ".". In "~/../../.." the
// three steps up outnumber the two parts of /home/user and end at "/".
TEST_F(ExpandPathTest, ExpandsOnlyALeadingTildeSlash) {
  setenv("HOME", "/home/user", 1);
  const struct {
    const char* path;
    const char* expanded;
  } cases[] = {
      {"~/", "/home/user"},
      {"~/.netrc", "/home/user/.netrc"},
      {"~//a/./b/../c/", "/home/user/a/c"},
      {"~/../../..", "/"},
      {"~", "~"},
      {"~user/x", "~user/x"},
      {"/etc/./x", "/etc/./x"},  // not ours to clean
      {"a/~/b", "a/~/b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    core::Result<std::string> expanded = core::ExpandPath(c.path);
    ASSERT_TRUE(expanded.ok()) << c.path;
    EXPECT_EQ(*expanded, c.expanded) << c.path;
  }
}

TEST_F(ExpandPathTest, FailsWithoutHome) {
  unsetenv("HOME");
  EXPECT_EQ(core::ExpandPath("~/x").error().message(), "$HOME is not defined");
  // An empty HOME counts as missing; otherwise "~/x" would turn into a path at the root.
  setenv("HOME", "", 1);
  EXPECT_EQ(core::ExpandPath("~/x").error().message(), "$HOME is not defined");
  // Paths that need no home directory still work.
  EXPECT_EQ(*core::ExpandPath("/x"), "/x");
}

}  // namespace
}  // namespace tessaline
