/*
 * Replaces a leading "~/" by the value of HOME and tidies the joined path with CleanPath.
 */
#include "application/core/expand_path.h"

#include <cstdlib>

#include "application/core/clean_path.h"

namespace tessaline::core {

Result<std::string> ExpandPath(std::string_view path) {
  if (path.size() < 2 || path.substr(0, 2) != "~/") return std::string(path);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return Error("$HOME is not defined");
  }
  std::string joined(home);
  joined += '/';
  joined += path.substr(2);
  // With HOME "/home/u/", "~/a/../b" is joined to "/home/u//a/../b" and cleaned to "/home/u/b".
  return CleanPath(joined);
}

}  // namespace tessaline::core
