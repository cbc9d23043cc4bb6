// A browser for the tests of a loopback redirect: one request to
// 127.0.0.1, the whole answer read until the server closes.
#ifndef TESSALINE_TESTS_SUPPORT_LOOPBACK_BROWSER_H_
#define TESSALINE_TESTS_SUPPORT_LOOPBACK_BROWSER_H_

#include <string>

namespace tessaline::testing {

// Sends `request` as it is to 127.0.0.1:`port` and returns every byte of
// the answer; empty when nothing listens there. Reads are bounded by a
// 10 s time-out.
std::string SendToLoopback(int port, const std::string& request);

// GET of `url`, an "http://127.0.0.1:PORT/..." address.
std::string BrowseLoopback(const std::string& url);

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_LOOPBACK_BROWSER_H_
