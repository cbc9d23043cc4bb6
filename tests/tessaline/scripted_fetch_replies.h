// The two FETCH replies of one message, as a scripted server sends them
// (without the completion line).
#ifndef TESSALINE_TESTS_TESSALINE_SCRIPTED_FETCH_REPLIES_H_
#define TESSALINE_TESTS_TESSALINE_SCRIPTED_FETCH_REPLIES_H_

#include <string>

namespace tessaline::testing {

// The overview line: received 2024-01-05T07:01:02Z, subject "overview".
inline std::string Overview(int uid) {
  return "* 1 FETCH (UID " + std::to_string(uid) +
         " FLAGS () INTERNALDATE \" 5-Jan-2024 08:01:02 +0100\" RFC822.SIZE "
         "100 ENVELOPE (NIL \"overview\" NIL NIL NIL NIL NIL NIL NIL "
         "NIL))\r\n";
}

// The body line carrying `raw` as a literal.
inline std::string Body(int uid, const std::string& raw) {
  return "* 1 FETCH (UID " + std::to_string(uid) + " BODY[] {" +
         std::to_string(raw.size()) + "}\r\n" + raw + ")\r\n";
}

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_TESSALINE_SCRIPTED_FETCH_REPLIES_H_
