// Replays the inputs kept for each fuzz target, the regression cases in
// tests/data/fuzz-regressions/<target>/ and the seeds in
// fuzz/corpus/<target>/, through the same function the fuzzer calls. In
// the sanitizer build this catches memory faults as the fuzzer would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "support/temp_dir.h"

namespace tessaline::fuzz {
namespace {

namespace fs = std::filesystem;

const fs::path kRegressions =
    fs::path(TESSALINE_TEST_DATA_DIR) / "fuzz-regressions";
const fs::path kFuzzSources = fs::path(TESSALINE_SOURCE_DIR) / "fuzz";

std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  if (!fs::is_directory(dir)) return files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> TargetNames() {
  std::vector<std::string> names;
  for (const FuzzTarget& target : FuzzTargets()) {
    names.emplace_back(target.name);
  }
  return names;
}

class FuzzRegressionTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzRegressionTest, KeptInputsRunClean) {
  const FuzzTarget* target = FindFuzzTarget(GetParam());
  ASSERT_NE(target, nullptr);
  std::vector<fs::path> inputs = FilesIn(kRegressions / GetParam());
  const std::vector<fs::path> seeds =
      FilesIn(kFuzzSources / "corpus" / GetParam());
  inputs.insert(inputs.end(), seeds.begin(), seeds.end());
  for (const fs::path& path : inputs) {
    const std::string content = testing::ReadFileOrEmpty(path.string());
    // A buffer of exactly the input's size, as the fuzzer passes it, so a
    // read past the end reaches the sanitizer's guard zone.
    const std::unique_ptr<char[]> exact(new char[content.size()]);
    std::memcpy(exact.get(), content.data(), content.size());
    const core::Error error = target->run({exact.get(), content.size()});
    EXPECT_TRUE(error.ok()) << path << ": " << error.message();
  }
}

INSTANTIATE_TEST_SUITE_P(EveryTarget, FuzzRegressionTest,
                         ::testing::ValuesIn(TargetNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

TEST(FuzzTargetTableTest, EveryFuzzSourceIsATarget) {
  size_t sources = 0;
  for (const fs::path& path : FilesIn(kFuzzSources)) {
    const std::string file = path.filename().string();
    const std::string suffix = "_fuzz.cc";
    if (file.size() <= suffix.size() || !file.ends_with(suffix)) continue;
    ++sources;
    EXPECT_NE(FindFuzzTarget(file.substr(0, file.size() - suffix.size())),
              nullptr)
        << file;
  }
  EXPECT_EQ(sources, FuzzTargets().size());
}

TEST(FuzzTargetTableTest, EveryRegressionFolderNamesATarget) {
  for (const fs::directory_entry& entry :
       fs::directory_iterator(kRegressions)) {
    if (!entry.is_directory()) continue;
    EXPECT_NE(FindFuzzTarget(entry.path().filename().string()), nullptr)
        << entry.path() << " is replayed by no target";
  }
}

}  // namespace
}  // namespace tessaline::fuzz
