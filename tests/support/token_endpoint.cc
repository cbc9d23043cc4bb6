/*
 * Runs two loopback servers for tests: a plain HTTP one that says whether a token is active, and a
 * TLS one that plays an OAuth provider handing out tokens. The two meet in grants_: an access
 * token granted by the provider is at once known to introspection. Each listener has its own
 * accept thread; introspection requests are served one by one, provider connections each on a
 * thread of their own. Tests script the behaviour and read back the logs from outside, so this
 * shared state is guarded by mutex_. The destructor stops and joins the threads before closing the
 * listeners.
 */
#include "support/token_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "support/test_ca.h"

namespace tessaline::testing {
namespace {

// The accept loops wake this often to look at stopping_, so an idle server ends within about 50 ms
// of the request to stop.
constexpr int kPollMilliseconds = 50;
constexpr size_t kMaxRequest = 16 * 1024;

// The value of `name` in a query string, its %XX escapes undone.
std::string QueryValue(std::string_view query, std::string_view name) {
  size_t start = 0;
  // Less-or-equal lets an empty last pair be looked at and still ends the loop, because start then
  // moves one past the end.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    // The "=" check keeps "token" from matching "token_type=x". The first matching pair wins.
    if (pair.starts_with(name) && pair.size() > name.size() &&
        pair[name.size()] == '=') {
      std::string value;
      const std::string_view raw = pair.substr(name.size() + 1);
      for (size_t i = 0; i < raw.size(); ++i) {
        // "a%2Bb" gives "a+b". An escape that is cut short or not hexadecimal, as in "%4" or
        // "%zz", is kept as it stands.
        if (raw[i] == '%' && i + 2 < raw.size() &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
          value += static_cast<char>(
              std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
          // Skips the two digits; the loop's own increment steps past the percent sign.
          i += 2;
        } else {
          value += raw[i] == '+' ? ' ' : raw[i];
        }
      }
      return value;
    }
    start = end + 1;
  }
  return "";
}

// JSON string contents; the tests' users need no more than this.
std::string JsonString(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The form of a POST body: name=value pairs, %XX and "+" undone.
std::map<std::string, std::string> FormValues(std::string_view body) {
  // Pairs without "=" are dropped and a repeated name keeps its last value. Names are stored
  // undecoded; just the values are decoded.
  std::map<std::string, std::string> form;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(start, end - start);
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos) {
      const std::string name(pair.substr(0, equals));
      form[name] = QueryValue(pair, name);
    }
    start = end + 1;
  }
  return form;
}

std::string ErrorBody(std::string_view code, std::string_view description) {
  return "{\"error\":" + JsonString(code) +
         ",\"error_description\":" + JsonString(description) + "}";
}

// The port is left at zero in the bind, so the system picks a free one and tests can run side by
// side. getsockname then fills in the number that the caller gets through port.
int ListenOnLoopback(int* port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) !=
          0) {
    if (listener >= 0) ::close(listener);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  *port = ntohs(address.sin_port);
  return listener;
}

}  // namespace

// The threads start last because they use the listeners and the TLS context at once, without
// further synchronization.
TokenEndpoint::TokenEndpoint() {
  tls_context_ = ServerTlsContext(GetTestCertificates().server);
  listener_ = ListenOnLoopback(&port_);
  provider_listener_ = ListenOnLoopback(&provider_port_);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  provider_acceptor_ = std::thread([this] { ProviderAcceptLoop(); });
}

// The order matters: the provider's accept thread appends to provider_connections_, so that list
// may be walked only after the thread has been joined. The listeners stay open until no loop can
// poll them any more.
TokenEndpoint::~TokenEndpoint() {
  stopping_ = true;
  acceptor_.join();
  provider_acceptor_.join();
  for (std::thread& connection : provider_connections_) connection.join();
  ::close(listener_);
  ::close(provider_listener_);
}

// Ends in "token=" so that the token can be appended directly.
std::string TokenEndpoint::IntrospectionUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/introspect?token=";
}

// A use count of zero or less is stored as -1, meaning unlimited. Issuing a known token again
// replaces its user and starts a new count.
void TokenEndpoint::Issue(std::string token, std::string user, int uses) {
  std::lock_guard lock(mutex_);
  grants_[std::move(token)] = Grant{std::move(user), uses > 0 ? uses : -1};
}

// Counts each time the token was introspected, including times when the answer was inactive.
int TokenEndpoint::Presented(std::string_view token) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(
      std::count(presented_.begin(), presented_.end(), token));
}

std::vector<std::string> TokenEndpoint::PresentedTokens() const {
  std::lock_guard lock(mutex_);
  return presented_;
}

// Every token is logged, known or not. With two uses, the first two calls answer active and count
// down 2, 1, 0; the third finds 0 and answers inactive. An unlimited grant stays at -1, as only
// positive counts are lowered.
std::string TokenEndpoint::Introspect(const std::string& token) {
  std::lock_guard lock(mutex_);
  presented_.push_back(token);
  auto grant = grants_.find(token);
  if (grant == grants_.end() || grant->second.uses_left == 0) {
    return R"({"active":false})";
  }
  if (grant->second.uses_left > 0) --grant->second.uses_left;
  return R"({"active":true,"email":)" + JsonString(grant->second.user) + "}";
}

// Serves on the accept thread itself, so a slow client holds up the ones behind it. A poll that
// times out or is interrupted just leads back to the stop check.
void TokenEndpoint::AcceptLoop() {
  while (!stopping_) {
    pollfd entry{listener_, POLLIN, 0};
    if (::poll(&entry, 1, kPollMilliseconds) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Serve(fd);
    ::close(fd);
  }
}

void TokenEndpoint::Serve(int fd) {
  // Bounds every read and write of a client that stalls.
  const timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::string request;
  // Reads up to the blank line that ends the headers; a body is not waited for. A client that
  // closes or stalls before that gets no answer.
  while (request.find("\r\n\r\n") == std::string::npos &&
         request.size() < kMaxRequest) {
    char buffer[4096];
    const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count <= 0) return;
    request.append(buffer, count);
  }
  // "GET /introspect?token=...&client_id=... HTTP/1.1"
  const std::string line = request.substr(0, request.find("\r\n"));
  // For "GET /introspect?token=abc HTTP/1.1" the path runs from index 4 to 25 and its "?" is at
  // 11. Neither the method nor the path name is checked. Without a query, the empty token is
  // introspected and logged like any other.
  const size_t path_start = line.find(' ') + 1;
  const size_t path_end = line.find(' ', path_start);
  const std::string path = line.substr(path_start, path_end - path_start);
  const size_t query = path.find('?');
  const std::string body = Introspect(
      query == std::string::npos
          ? ""
          : QueryValue(std::string_view(path).substr(query + 1), "token"));
  const std::string response =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
}

}  // namespace tessaline::testing

namespace tessaline::testing {

// Takes no lock, because Answer calls it while already holding mutex_. The path has to start with
// a slash.
std::string TokenEndpoint::ProviderUrl(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(provider_port_) +
         std::string(path);
}

// Resets the progress counters so the new script starts at its first poll error and first failure.
// Tokens, codes and logs from before are kept.
void TokenEndpoint::SetBehaviour(ProviderBehaviour behaviour) {
  std::lock_guard lock(mutex_);
  behaviour_ = std::move(behaviour);
  device_polls_ = 0;
  failures_sent_ = 0;
}

// Affects later grants only; tokens already handed out keep the user they were granted for.
void TokenEndpoint::SetUser(std::string user) {
  std::lock_guard lock(mutex_);
  user_ = std::move(user);
}

// True marks a token that can still be used; rotation turns it to false rather than erasing it.
// Adding a spent token again revives it.
void TokenEndpoint::AddRefreshToken(std::string token) {
  std::lock_guard lock(mutex_);
  refresh_tokens_[std::move(token)] = true;
}

// Follows the same scheme as refresh tokens: true until the code is redeemed.
void TokenEndpoint::AddAuthorizationCode(std::string code) {
  std::lock_guard lock(mutex_);
  codes_[std::move(code)] = true;
}

std::vector<ProviderRequest> TokenEndpoint::ProviderRequests() const {
  std::lock_guard lock(mutex_);
  return provider_requests_;
}

std::vector<std::string> TokenEndpoint::GrantedTokens() const {
  std::lock_guard lock(mutex_);
  return granted_;
}

// Called with the mutex held.
std::string TokenEndpoint::GrantedAnswer(bool with_refresh_token) {
  // Numbered from the log's length, giving at-1, at-2 and so on, so the name must be formed before
  // the token is appended.
  const std::string access = "at-" + std::to_string(granted_.size() + 1);
  granted_.push_back(access);
  // Registers the token for introspection, with the scripted use count or -1 for unlimited.
  grants_[access] = Grant{user_, behaviour_.access_token_uses > 0
                                     ? behaviour_.access_token_uses
                                     : -1};
  std::string body =
      "{\"token_type\":\"Bearer\",\"access_token\":" + JsonString(access) +
      ",\"expires_in\":" + std::to_string(behaviour_.expires_in);
  // Left out when empty, so a test can play a provider that does not report the scope.
  if (!behaviour_.granted_scope.empty()) {
    body += ",\"scope\":" + JsonString(behaviour_.granted_scope);
  }
  if (with_refresh_token) {
    const std::string refresh = "rt-" + std::to_string(++refresh_serial_);
    refresh_tokens_[refresh] = true;
    body += ",\"refresh_token\":" + JsonString(refresh);
  }
  return body + "}";
}

// Called with the mutex held.
std::pair<int, std::string> TokenEndpoint::AnswerGrant(
    const ProviderRequest& request) {
  // A missing field reads as empty, so the checks below treat both alike.
  const auto field = [&request](const std::string& name) {
    const auto found = request.form.find(name);
    return found == request.form.end() ? std::string() : found->second;
  };
  const std::string type = field("grant_type");
  // Runs before any grant is looked at, so a wrong secret spends no code or token. Device grants
  // skip it, and so do all grants while no secret is configured.
  if (!behaviour_.client_secret.empty() && type != "device_code" &&
      type != "urn:ietf:params:oauth:grant-type:device_code" &&
      field("client_secret") != behaviour_.client_secret) {
    return {401, ErrorBody("invalid_client",
                           "AADSTS7000215: Invalid client "
                           "secret provided.")};
  }
  if (type == "urn:ietf:params:oauth:grant-type:device_code") {
    if (field("device_code") != "dc-1") {
      return {400, ErrorBody("invalid_grant", "unknown device code")};
    }
    // Plays the scripted errors in order, one per poll. With "authorization_pending" and
    // "slow_down" the first two polls fail and the third receives tokens.
    if (device_polls_ < behaviour_.device_poll_errors.size()) {
      return {400, ErrorBody(behaviour_.device_poll_errors[device_polls_++],
                             "AADSTS70016: OAuth 2.0 device flow error.")};
    }
    return {200, GrantedAnswer(true)};
  }
  if (type == "authorization_code") {
    // The verifier and redirect address only have to be present; their values are not compared
    // with anything. A request that fails here leaves the code usable.
    auto code = codes_.find(field("code"));
    if (code == codes_.end() || !code->second ||
        field("code_verifier").empty() || field("redirect_uri").empty()) {
      return {400, ErrorBody("invalid_grant", "Bad Request")};
    }
    // A code works once: a second request with it is answered with invalid_grant.
    code->second = false;
    return {200, GrantedAnswer(behaviour_.refresh_token_with_code)};
  }
  if (type == "refresh_token") {
    if (behaviour_.scope_required_for_refresh && field("scope").empty()) {
      return {400, ErrorBody("invalid_request",
                             "AADSTS90014: The required field 'scope' is "
                             "missing from the credential.")};
    }
    auto refresh = refresh_tokens_.find(field("refresh_token"));
    if (refresh == refresh_tokens_.end() || !refresh->second) {
      return {400, ErrorBody("invalid_grant",
                             "AADSTS700082: The refresh token has expired due "
                             "to inactivity.")};
    }
    // With rotation the old token is spent and the answer carries a new one; without it the old
    // one stays valid and no refresh token is returned. The mark is set before GrantedAnswer
    // inserts into the same table, so the iterator is not used after that.
    if (behaviour_.rotate_refresh_token) refresh->second = false;
    return {200, GrantedAnswer(behaviour_.rotate_refresh_token)};
  }
  if (type == "client_credentials") {
    if (field("scope").empty()) {
      return {400, ErrorBody("invalid_request", "scope is missing")};
    }
    // The client acts for itself here, so it can ask again at any time and gets no refresh token.
    return {200, GrantedAnswer(false)};
  }
  return {400, ErrorBody("unsupported_grant_type", type)};
}

std::pair<int, std::string> TokenEndpoint::Answer(
    const ProviderRequest& request) {
  // Copied out under the lock so the wait below can happen without holding it.
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mutex_);
    // Logged before the failure check, so requests answered with 503 appear in the log too. With
    // two transient failures, the first two requests to any path fail and the third is handled.
    provider_requests_.push_back(request);
    delay = behaviour_.delay;
    if (failures_sent_ < behaviour_.transient_failures) {
      ++failures_sent_;
      return {503, "Service Unavailable"};
    }
  }
  // Each request gets the same device code, the one AnswerGrant expects.
  if (request.path == "/devicecode") {
    std::lock_guard lock(mutex_);
    const std::string uri = ProviderUrl("/devicelogin");
    return {
        200,
        "{\"device_code\":\"dc-1\",\"user_code\":\"TESSA-CODE\","
        "\"verification_uri\":" +
            JsonString(uri) +
            ",\"expires_in\":" + std::to_string(behaviour_.device_expires_in) +
            ",\"interval\":" + std::to_string(behaviour_.device_interval) +
            ",\"message\":" +
            JsonString("To sign in, use a web browser to open the page " + uri +
                       " and enter the code TESSA-CODE to "
                       "authenticate.") +
            "}"};
  }
  if (request.path == "/token") {
    // Sleeping with the lock held would block introspection and the test's own calls. AnswerGrant
    // then sees the behaviour as it is after the wait.
    std::this_thread::sleep_for(delay);
    std::lock_guard lock(mutex_);
    return AnswerGrant(request);
  }
  return {404, ErrorBody("not_found", request.path)};
}

void TokenEndpoint::ProviderAcceptLoop() {
  while (!stopping_) {
    pollfd entry{provider_listener_, POLLIN, 0};
    if (::poll(&entry, 1, kPollMilliseconds) <= 0) continue;
    const int fd =
        ::accept4(provider_listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A thread per connection lets other requests go on while one sits out its delay. The
    // descriptor is captured by value, as the loop variable is gone by the time the thread uses
    // it, and is closed after ServeProvider has freed its SSL object.
    provider_connections_.emplace_back([this, fd] {
      ServeProvider(fd);
      ::close(fd);
    });
  }
}

void TokenEndpoint::ServeProvider(int fd) {
  // Five seconds per socket operation, which also keeps a stalled client from blocking the
  // destructor's join forever.
  const timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(
      SSL_new(static_cast<SSL_CTX*>(tls_context_.get())), SSL_free);
  SSL_set_fd(ssl.get(), fd);
  // A client that rejects the certificate can end up here. The queued errors are dropped so they
  // cannot be mistaken for those of a later call.
  if (SSL_accept(ssl.get()) != 1) {
    ERR_clear_error();
    return;
  }
  std::string request;
  // Stays at npos until the blank line is seen, then holds the offset of the first body byte.
  size_t head_end = std::string::npos;
  size_t length = 0;
  while (request.size() < kMaxRequest) {
    if (head_end == std::string::npos) {
      head_end = request.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        head_end += 4;
        // A lowercase copy makes the header match regardless of case while the request keeps its
        // own. The searched text is 15 characters long, and stoul skips the space after it and
        // stops at the line end.
        std::string head = request.substr(0, head_end);
        for (char& c : head) c = static_cast<char>(std::tolower(c));
        const size_t at = head.find("content-length:");
        if (at != std::string::npos) length = std::stoul(head.substr(at + 15));
      }
    }
    // With 120 header bytes and a length of 40, reading stops once 160 bytes are in. Without a
    // length header the body counts as empty.
    if (head_end != std::string::npos && request.size() >= head_end + length) {
      break;
    }
    char buffer[4096];
    const int count = SSL_read(ssl.get(), buffer, sizeof buffer);
    if (count <= 0) return;
    request.append(buffer, count);
  }
  // The size limit was reached before the headers ended, so there is nothing to parse.
  if (head_end == std::string::npos) return;
  // "POST /token HTTP/1.1"
  const std::string line = request.substr(0, request.find("\r\n"));
  const size_t path_start = line.find(' ') + 1;
  const size_t path_end = line.find(' ', path_start);
  ProviderRequest parsed;
  parsed.path = line.substr(path_start, path_end - path_start);
  // Cuts the body to the announced length, so surplus bytes do not get into the last value.
  parsed.form = FormValues(std::string_view(request).substr(head_end, length));
  // Taken before Answer, so a scripted delay does not distort the intervals a test measures
  // between requests.
  parsed.time = std::chrono::steady_clock::now();
  const auto [status, body] = Answer(parsed);
  const std::string response =
      "HTTP/1.1 " + std::to_string(status) +
      (status == 200 ? " OK" : " Error") +
      "\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  SSL_write(ssl.get(), response.data(), static_cast<int>(response.size()));
  // Sends the closing message, so the client sees a proper end of the stream instead of a
  // truncated one.
  SSL_shutdown(ssl.get());
}

}  // namespace tessaline::testing
