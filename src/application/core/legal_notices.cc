#include "application/core/legal_notices.h"

#include <algorithm>
#include <string>

#include "application/core/format.h"

namespace tessaline::core {
namespace {

Error PrintFolder(const FileTree& tree, const std::string& folder,
                  Output& output) {
  Result<std::vector<FileTree::Entry>> entries = tree.ListFolder(folder);
  if (!entries) return Ok();
  std::sort(entries->begin(), entries->end(),
            [](const FileTree::Entry& a, const FileTree::Entry& b) {
              return a.name < b.name;
            });
  for (const FileTree::Entry& entry : *entries) {
    std::string path = folder.empty() ? entry.name : folder + "/" + entry.name;
    if (entry.is_folder) {
      if (Error error = PrintFolder(tree, path, output)) return error;
      continue;
    }
    // Failed writes are passed over: the walk goes on with the next file,
    // and after a failed copy that file's closing newline is left out.
    (void)output.Write(Format("# %s\n\n", path));
    Result<std::string_view> bytes = tree.ReadFile(path);
    if (!bytes) return bytes.error();
    if (output.Write(*bytes)) continue;
    (void)output.Write("\n");
  }
  return Ok();
}

}  // namespace

Error PrintLegalNotices(const FileTree& tree, Output& output) {
  return PrintFolder(tree, "", output);
}

}  // namespace tessaline::core
