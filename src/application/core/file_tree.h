// Read-only trees of files, such as the legal notices compiled into the
// program.
#ifndef TESSALINE_APPLICATION_CORE_FILE_TREE_H_
#define TESSALINE_APPLICATION_CORE_FILE_TREE_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "application/core/result.h"

namespace tessaline::core {

class FileTree {
 public:
  struct Entry {
    std::string name;
    bool is_folder = false;
  };

  virtual ~FileTree() = default;
  // The entries of a folder ("" is the root), in no particular order.
  virtual Result<std::vector<Entry>> ListFolder(
      std::string_view path) const = 0;
  // All bytes of a file; the view lives as long as the tree.
  virtual Result<std::string_view> ReadFile(std::string_view path) const = 0;
};

// One file compiled into the program; `path` uses "/" between elements.
struct EmbeddedFile {
  std::string_view path;
  std::string_view bytes;
};

// A tree over compiled-in files, seen from the folder `root` ("" for the
// whole tree). Folders are the path prefixes of the files.
class EmbeddedFileTree : public FileTree {
 public:
  EmbeddedFileTree(std::span<const EmbeddedFile> files, std::string_view root)
      : files_(files), root_(root) {}

  Result<std::vector<Entry>> ListFolder(std::string_view path) const override;
  Result<std::string_view> ReadFile(std::string_view path) const override;

 private:
  // root_ + "/" + path, or the one alone that is not empty.
  std::string FullPath(std::string_view path) const;

  std::span<const EmbeddedFile> files_;
  std::string root_;
};

}  // namespace tessaline::core

#endif  // TESSALINE_APPLICATION_CORE_FILE_TREE_H_
