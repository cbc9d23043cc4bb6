// Lexical clean-up of slash-separated paths, without touching the file
// system.
#ifndef TESSALINE_APPLICATION_CORE_CLEAN_PATH_H_
#define TESSALINE_APPLICATION_CORE_CLEAN_PATH_H_

#include <string>
#include <string_view>

namespace tessaline::core {

// The shortest path naming the same file by lexical rules alone: runs of
// "/" become one, "." elements are dropped, each ".." removes the element
// before it (a ".." at the start of a rooted path is dropped, at the start
// of a relative one kept), and a trailing "/" is dropped. An empty result
// is ".".
std::string CleanPath(std::string_view path);

}  // namespace tessaline::core

#endif  // TESSALINE_APPLICATION_CORE_CLEAN_PATH_H_
