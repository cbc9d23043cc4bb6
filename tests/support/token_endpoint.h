// A provider's OAuth 2.0 endpoints on 127.0.0.1, in two halves.
//
// The token introspection endpoint (RFC 7662) over plain HTTP, for the
// test Dovecot's oauth2 passdb in its "get" mode: it knows the tokens a
// test issues, answers each with the user it belongs to while the token
// has uses left, and calls every other token inactive.
//
//   TokenEndpoint endpoint;
//   endpoint.Issue("token-1", "tessa", 1);  // expires after one use
//   DovecotOptions options;
//   options.oauth2_introspection_url = endpoint.IntrospectionUrl();
//
// The provider's side over HTTPS (the test CA's server certificate), as
// Microsoft's identity platform and Google shape it: a device
// authorization endpoint (RFC 8628) and a token endpoint that answers the
// device code, authorization code (with its PKCE verifier), refresh token
// and client credentials grants. Every access token it grants is issued
// for introspection too, so Dovecot takes it.
//
//   endpoint.SetBehaviour({.device_poll_errors = {"authorization_pending"}});
//   endpoint.AddRefreshToken("rt-0");
//   ... -token-endpoint endpoint.ProviderUrl("/token") ...
//
// Introspection answers one request per connection in turn on one
// thread; the provider's side a connection per thread. Every wait is
// bounded.
#ifndef TESSALINE_TESTS_SUPPORT_TOKEN_ENDPOINT_H_
#define TESSALINE_TESTS_SUPPORT_TOKEN_ENDPOINT_H_

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessaline::testing {

// How the provider's side answers.
struct ProviderBehaviour {
  // The device flow: the poll errors answered in turn before the token
  // ("authorization_pending", "slow_down", "authorization_declined",
  // "expired_token"), and the interval and lifetime of the code.
  std::vector<std::string> device_poll_errors{};
  int device_interval = 0;
  int device_expires_in = 600;
  // Every token answer.
  int expires_in = 3600;
  std::string granted_scope{};         // the answers' "scope"; empty: none sent
  int access_token_uses = 0;           // for introspection; 0: without end
  std::chrono::milliseconds delay{0};  // before each token answer
  int transient_failures = 0;          // 503 answers before the others
  // The authorization code answer carries a refresh token.
  bool refresh_token_with_code = true;
  // A refresh answer carries a new refresh token and the old one is
  // spent (Microsoft); else the old one stays good and none is sent
  // (Google).
  bool rotate_refresh_token = true;
  // A refresh without "scope" is refused, as Microsoft refuses it.
  bool scope_required_for_refresh = true;
  // The client secret the code, refresh and client credentials grants
  // must carry; empty: none.
  std::string client_secret{};
};

// One request to the provider's side: its path and its form.
struct ProviderRequest {
  std::string path;
  std::map<std::string, std::string> form;
  std::chrono::steady_clock::time_point time;
};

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

  // "https://127.0.0.1:PORT" and `path`.
  std::string ProviderUrl(std::string_view path) const;
  void SetBehaviour(ProviderBehaviour behaviour);
  // The user the granted access tokens belong to.
  void SetUser(std::string user);
  // A refresh token the token endpoint takes.
  void AddRefreshToken(std::string token);
  // Codes the loopback redirect may carry: a code is good once.
  void AddAuthorizationCode(std::string code);
  // Every request to the provider's side, in order.
  std::vector<ProviderRequest> ProviderRequests() const;
  // The access tokens granted, in order ("at-1", "at-2", ...); refresh
  // tokens are "rt-1", "rt-2", ...
  std::vector<std::string> GrantedTokens() const;

 private:
  struct Grant {
    std::string user;
    int uses_left = 0;  // -1: without end
  };

  void AcceptLoop();
  void Serve(int fd);
  // The JSON body of the answer for `token`.
  std::string Introspect(const std::string& token);

  void ProviderAcceptLoop();
  void ServeProvider(int fd);
  // The status line and the JSON body for one provider request.
  std::pair<int, std::string> Answer(const ProviderRequest& request);
  std::pair<int, std::string> AnswerGrant(const ProviderRequest& request);
  std::string GrantedAnswer(bool with_refresh_token);

  int listener_ = -1;
  int provider_listener_ = -1;
  int provider_port_ = 0;
  std::shared_ptr<void> tls_context_;
  ProviderBehaviour behaviour_;
  std::string user_ = "tessa";
  std::map<std::string, bool, std::less<>> refresh_tokens_;  // good or spent
  std::map<std::string, bool, std::less<>> codes_;
  std::vector<ProviderRequest> provider_requests_;
  std::vector<std::string> granted_;
  size_t device_polls_ = 0;
  int failures_sent_ = 0;
  int refresh_serial_ = 0;
  std::thread provider_acceptor_;
  std::vector<std::thread> provider_connections_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Grant, std::less<>> grants_;
  std::vector<std::string> presented_;
  std::thread acceptor_;
};

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_TOKEN_ENDPOINT_H_
