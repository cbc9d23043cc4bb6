// A bound on the work of building an HTML5 tree, found without building it.
#ifndef TESSALINE_MIME_HTML_WORK_ESTIMATE_H_
#define TESSALINE_MIME_HTML_WORK_ESTIMATE_H_

#include <cstdint>
#include <string_view>

namespace tessaline::mime {

// The HTML5 tree builder searches its stack of open elements for most
// start tags, so its time grows with the number of tags times their
// nesting depth: a few hundred kilobytes of nested tags take minutes. This
// sums, over all start tags, the number of elements still open before each
// one, counted so that it never falls far below the tree builder's count:
// an element stays open until an end tag of its name arrives while it is
// the innermost open element, or, outside SVG and MathML, until a start
// tag of the same self-closing kind (p, li, td...) replaces it. Text that
// only looks like tags (in scripts, comments, attribute values) counts
// too, which only overestimates.
uint64_t EstimateTreeBuildingWork(std::string_view html);

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_HTML_WORK_ESTIMATE_H_
