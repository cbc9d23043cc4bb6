// A directory under $TMPDIR (or /tmp) that is removed with everything in
// it when the object goes away.
#ifndef TESSALINE_TESTS_SUPPORT_TEMP_DIR_H_
#define TESSALINE_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>
#include <string_view>

namespace tessaline::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string Join(std::string_view name) const;
  // Writes a file below the directory and returns its path.
  std::string WriteFile(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFileOrEmpty(const std::string& path);

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_TEMP_DIR_H_
