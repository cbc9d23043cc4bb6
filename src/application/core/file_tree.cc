/*
 * Presents a flat array of paths and bytes as a tree of folders. Both lookups turn the caller's
 * path into a full one below the root and then scan the array, so a folder exists only through the
 * files beneath it.
 */
#include "application/core/file_tree.h"

#include "application/core/format.h"

namespace tessaline::core {

std::string EmbeddedFileTree::FullPath(std::string_view path) const {
  if (root_.empty()) return std::string(path);
  if (path.empty()) return root_;
  return root_ + "/" + std::string(path);
}

Result<std::vector<FileTree::Entry>> EmbeddedFileTree::ListFolder(
    std::string_view path) const {
  std::string folder = FullPath(path);
  // The closing slash keeps folder "doc" from matching a file such as "docs/a".
  std::string prefix = folder.empty() ? "" : folder + "/";
  std::vector<Entry> entries;
  for (const EmbeddedFile& file : files_) {
    if (file.path.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = file.path.substr(prefix.size());
    size_t slash = rest.find('/');
    // Under prefix "legal-notices/", the file "legal-notices/x/a.txt" yields folder "x", and
    // "legal-notices/a.txt" yields file "a.txt".
    Entry entry{std::string(rest.substr(0, slash)),
                slash != std::string_view::npos};
    bool seen = false;
    // Several files below one subfolder produce the same name, which is listed once.
    for (const Entry& known : entries) seen = seen || known.name == entry.name;
    if (!seen) entries.push_back(std::move(entry));
  }
  if (entries.empty()) return Errorf("open %s: file does not exist", folder);
  return entries;
}

Result<std::string_view> EmbeddedFileTree::ReadFile(
    std::string_view path) const {
  std::string full = FullPath(path);
  for (const EmbeddedFile& file : files_) {
    if (file.path == full) return file.bytes;
  }
  return Errorf("open %s: file does not exist", full);
}

}  // namespace tessaline::core
