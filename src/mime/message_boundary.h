// Delimiter lines of a multipart container: where each child part ends and
// what each line between children means.
#ifndef TESSALINE_MIME_MESSAGE_BOUNDARY_H_
#define TESSALINE_MIME_MESSAGE_BOUNDARY_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaline::mime {

class BoundaryScanner {
 public:
  enum class LineKind {
    kBlank,      // begins with CR or LF
    kClosing,    // holds the closing delimiter anywhere
    kDelimiter,  // starts the next child
    kOther,      // preamble, or a fault once a child has been read
  };

  explicit BoundaryScanner(std::string_view boundary);

  // "--" and the boundary.
  const std::string& delimiter() const { return delimiter_; }

  // The end of the child part that starts at `start` in `input`: the
  // offset of the line break that introduces the next delimiter line
  // (`start` itself when the child is empty), or npos when the child runs
  // to the end of `input`. Looks ahead at every CR and LF, so a delimiter
  // line may begin with one stray byte; empty lines are passed over.
  size_t FindChildEnd(std::string_view input, size_t start) const;

  // What a line between children means; `line` includes its LF, if any.
  LineKind ClassifyLine(std::string_view line) const;

 private:
  bool LookAheadMatches(std::string_view input, size_t start) const;

  std::string boundary_;
  std::string delimiter_;
  std::string closing_;
};

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_MESSAGE_BOUNDARY_H_
