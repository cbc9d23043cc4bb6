// A problem recorded on a node of the part tree while decoding goes on.
#ifndef TESSALINE_MIME_PROBLEM_H_
#define TESSALINE_MIME_PROBLEM_H_

#include <string>

namespace tessaline::mime {

struct ParseProblem {
  std::string ProblemName;    // "Malformed Base64", "Missing Content-Type"...
  std::string ProblemDetail;  // already formatted
  bool IsSevere = false;      // an error rather than a warning

  // "[E] name: detail" or "[W] name: detail".
  std::string ToString() const {
    return std::string(IsSevere ? "[E] " : "[W] ") + ProblemName + ": " +
           ProblemDetail;
  }
};

}  // namespace tessaline::mime

#endif  // TESSALINE_MIME_PROBLEM_H_
