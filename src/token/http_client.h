// HTTPS POST of a form to a provider's endpoint, through libcurl: HTTPS
// only, the peer verified against the system's trusted roots (or the file
// SSL_CERT_FILE names, and the directory SSL_CERT_DIR names), no redirect
// followed, every step bounded in time, the answer capped in size. The
// form and the answer carry secrets: both live in buffers that are wiped.
#ifndef TESSALINE_TOKEN_HTTP_CLIENT_H_
#define TESSALINE_TOKEN_HTTP_CLIENT_H_

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/core/result.h"
#include "application/core/secret.h"

namespace tessaline::token {

using Clock = std::chrono::steady_clock;

// Name and value, application/x-www-form-urlencoded when sent.
using FormFields = std::vector<std::pair<std::string_view, std::string_view>>;

struct HttpReply {
  long status = 0;
  core::Secret body;
};

// Starts libcurl once for the process; call before any thread starts.
core::Error StartHttp();

// Fails unless `url` is an https:// URL.
core::Error CheckHttpsUrl(std::string_view url);

// `text` percent-encoded for a URL's query or a form.
std::string UrlEncode(std::string_view text);

// One POST. Fails (kOrdinary) when no answer came by `deadline`, with
// libcurl's text: the caller may try again.
core::Result<HttpReply> PostForm(const std::string& url,
                                 const FormFields& fields,
                                 Clock::time_point deadline);

// PostForm, tried again after a failure to connect, a time-out or an
// answer with status 429 or 5xx, a few times with a growing pause, as
// long as `deadline` leaves time. Returns the last answer or failure.
core::Result<HttpReply> PostFormRetrying(const std::string& url,
                                         const FormFields& fields,
                                         Clock::time_point deadline);

}  // namespace tessaline::token

#endif  // TESSALINE_TOKEN_HTTP_CLIENT_H_
