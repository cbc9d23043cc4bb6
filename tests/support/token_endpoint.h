// An OAuth 2.0 token introspection endpoint (RFC 7662) over plain HTTP on
// 127.0.0.1, for the test Dovecot's oauth2 passdb in its "get" mode: it
// knows the tokens a test issues, answers each with the user it belongs
// to while the token has uses left, and calls every other token inactive.
//
//   TokenEndpoint endpoint;
//   endpoint.Issue("token-1", "tessa", 1);  // expires after one use
//   DovecotOptions options;
//   options.oauth2_introspection_url = endpoint.IntrospectionUrl();
//
// One request per connection, answered in turn on one thread; every wait
// is bounded.
#ifndef TESSALINE_TESTS_SUPPORT_TOKEN_ENDPOINT_H_
#define TESSALINE_TESTS_SUPPORT_TOKEN_ENDPOINT_H_

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessaline::testing {

class TokenEndpoint {
 public:
  // Listens on a free port of 127.0.0.1; throws when it cannot.
  TokenEndpoint();
  ~TokenEndpoint();
  TokenEndpoint(const TokenEndpoint&) = delete;
  TokenEndpoint& operator=(const TokenEndpoint&) = delete;

  // The URL the token is appended to.
  std::string IntrospectionUrl() const;

  // Accepts `token` for `user` `uses` times, or without end when 0.
  void Issue(std::string token, std::string user, int uses = 0);
  // How often `token` was presented, accepted or not.
  int Presented(std::string_view token) const;
  // Every token presented, in order.
  std::vector<std::string> PresentedTokens() const;

 private:
  struct Grant {
    std::string user;
    int uses_left = 0;  // -1: without end
  };

  void AcceptLoop();
  void Serve(int fd);
  // The JSON body of the answer for `token`.
  std::string Introspect(const std::string& token);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Grant, std::less<>> grants_;
  std::vector<std::string> presented_;
  std::thread acceptor_;
};

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_TOKEN_ENDPOINT_H_
