/*
 * Posts forms over HTTPS with libcurl and returns the status and body. PostForm makes one attempt:
 * it checks the URL and the time left, builds the form in one buffer, lets Collect fill a fixed
 * reply buffer, and wipes the form as soon as the transfer ends. PostFormRetrying repeats it with
 * pauses, all attempts sharing one deadline. An HTTP error status still counts as a reply; a
 * failure means that no complete answer was received. StartHttp must have run before the first
 * post.
 */
#include "token/http_client.h"

#include <curl/curl.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>

#include "application/core/format.h"
#include "application/core/text_case.h"

namespace tessaline::token {
namespace {

// Token answers are a few kilobytes.
constexpr size_t kMaxReply = 64 * 1024;
// The first try included, so there are at most three pauses: 500, 1000 and 2000 ms.
constexpr int kAttempts = 4;
constexpr std::chrono::milliseconds kFirstPause{500};
// Time a connection needs at least to be worth a try.
constexpr std::chrono::milliseconds kLeastAttempt{1000};

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Text from curl_easy_escape belongs to libcurl's allocator and must go back through curl_free.
struct CurlText {
  void operator()(char* text) const { curl_free(text); }
};

// The answer goes into one buffer of the cap's size, so it never moves
// and leaves no copy behind when it grows.
struct ReplyBuffer {
  std::string bytes = std::string(kMaxReply, '\0');
  size_t held = 0;
  bool overflowed = false;
};

// libcurl calls this once for each piece of the body, so every piece is appended at `held`. A
// return value other than the piece's length makes the transfer fail.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* buffer = static_cast<ReplyBuffer*>(user);
  const size_t length = size * count;
  // Compared with the room left rather than by adding to `held`, which cannot wrap because `held`
  // never exceeds the buffer's size.
  if (length > buffer->bytes.size() - buffer->held) {
    buffer->overflowed = true;
    return 0;  // ends the transfer
  }
  std::copy(data, data + length, buffer->bytes.data() + buffer->held);
  buffer->held += length;
  return length;
}

// The form's text in one buffer that the caller wipes.
std::string FormText(const FormFields& fields) {
  std::string text;
  // The worst case: each byte of a value becomes three, as in %2F, plus = and &. A 4-byte name
  // with a 10-byte value reserves 36. With that the text never reallocates, which would leave an
  // unwiped copy of a secret on the heap.
  size_t size = 0;
  for (const auto& [name, value] : fields)
    size += name.size() + 3 * value.size() + 2;
  text.reserve(size);
  for (const auto& [name, value] : fields) {
    if (!text.empty()) text += '&';
    text += name;
    text += '=';
    std::unique_ptr<char, CurlText> encoded(curl_easy_escape(
        nullptr, value.data(), static_cast<int>(value.size())));
    if (encoded) {
      const std::string_view view(encoded.get());
      text += view;
      // curl_free does not clear memory, so the encoded secret is wiped before it is released.
      explicit_bzero(encoded.get(), view.size());
    }
  }
  return text;
}

bool Transient(const core::Result<HttpReply>& reply) {
  // No reply, 429 and 5xx may pass with time. Other statuses are the provider's verdict, such as
  // the 400 that comes with invalid_grant, and are not tried again.
  if (!reply) return true;
  return reply->status == 429 || reply->status >= 500;
}

}  // namespace

core::Error StartHttp() {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return core::Error("libcurl cannot start");
  }
  return core::Ok();
}

core::Error CheckHttpsUrl(std::string_view url) {
  // Compared in lower case because a URL's scheme ignores case. Exactly 8 characters would be the
  // scheme without a host.
  if (!core::ToLowerAscii(url.substr(0, 8)).starts_with("https://") ||
      url.size() == 8) {
    return core::Errorf("%q is not an https:// URL", url);
  }
  return core::Ok();
}

std::string UrlEncode(std::string_view text) {
  std::unique_ptr<char, CurlText> encoded(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
  return encoded ? std::string(encoded.get()) : std::string();
}

core::Result<HttpReply> PostForm(const std::string& url,
                                 const FormFields& fields,
                                 Clock::time_point deadline) {
  if (core::Error error = CheckHttpsUrl(url)) return error;
  // Rounds down, so less than a millisecond counts as out of time. A zero must not get through to
  // CURLOPT_TIMEOUT_MS, where it means no limit.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  if (left.count() <= 0) return core::Errorf("POST %s: out of time", url);
  Easy easy(curl_easy_init());
  if (!easy) return core::Error("libcurl: no handle");
  CURL* handle = easy.get();
  std::string form = FormText(fields);
  ReplyBuffer reply;
  HeaderList headers(curl_slist_append(nullptr, "Accept: application/json"));
  char error_text[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  // Following a redirect could carry the form's secrets to another address; a 3xx comes back as an
  // ordinary reply instead.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its time-outs, which is unsuitable in a program with
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // Sets the lowest version accepted, not the only one.
  curl_easy_setopt(handle, CURLOPT_SSLVERSION,
                   static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // libcurl built on OpenSSL reads its own default roots only; the
  // variables OpenSSL's tools honour are honoured here too.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, file);
  }
  if (const char* directory = std::getenv("SSL_CERT_DIR");
      directory && *directory) {
    curl_easy_setopt(handle, CURLOPT_CAPATH, directory);
  }
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  // At most 10 s to connect, so that with 25 s in all a dead connection leaves time for another
  // try.
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min<int64_t>(left.count(), 10000)));
  // libcurl keeps this pointer without copying the text, so `form` must stay untouched until
  // curl_easy_perform returns.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE,
                   static_cast<long>(form.size()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "tessaline-token");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  const CURLcode code = curl_easy_perform(handle);
  // Comes before the checks below, so the form is wiped on every path out.
  core::WipeString(form);
  // Tested before `code`: stopping in Collect also makes the transfer fail, but with a text that
  // does not name the cap.
  if (reply.overflowed) {
    core::WipeString(reply.bytes);
    return core::Errorf("POST %s: answer longer than %d bytes", url, kMaxReply);
  }
  if (code != CURLE_OK) {
    core::WipeString(reply.bytes);
    return core::Errorf("POST %s: %s", url,
                        *error_text ? error_text : curl_easy_strerror(code));
  }
  HttpReply answer;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  explicit_bzero(reply.bytes.data() + reply.held,
                 reply.bytes.size() - reply.held);
  // Shrinking does not reallocate, so the body stays in its one buffer until it is moved into the
  // Secret.
  reply.bytes.resize(reply.held);
  answer.body = core::Secret(std::move(reply.bytes));
  return answer;
}

core::Result<HttpReply> PostFormRetrying(const std::string& url,
                                         const FormFields& fields,
                                         Clock::time_point deadline) {
  std::chrono::milliseconds pause = kFirstPause;
  for (int attempt = 1;; ++attempt) {
    core::Result<HttpReply> reply = PostForm(url, fields, deadline);
    // Another try must fit its pause and at least 1 s of work. With 1.2 s left after the first
    // failure, 0.5 + 1 s is too much, and that failure is returned without sleeping.
    if (!Transient(reply) || attempt == kAttempts ||
        Clock::now() + pause + kLeastAttempt > deadline) {
      return reply;
    }
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}

}  // namespace tessaline::token
