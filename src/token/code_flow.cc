/*
 * Signs a user in through a browser and trades the resulting code for tokens. RunCodeFlow opens
 * the loopback listener, prints the authorization address, blocks until the redirect arrives and
 * then posts the code. The verifier and the redirect URI made before the browser opens must reach
 * the exchange unchanged. The store is only read; the tokens go back to the caller.
 */
#include "token/code_flow.h"

#include <unistd.h>

#include "application/core/format.h"
#include "token/grants.h"
#include "token/http_client.h"
#include "token/loopback_listener.h"
#include "token/messages.h"
#include "token/pkce.h"

namespace tessaline::token {
namespace {

// The user's sign-in and the code exchange have separate limits, so a slow sign-in takes no time
// from the request.
constexpr std::chrono::minutes kRedirectWait{5};
constexpr std::chrono::seconds kExchangeTime{25};

std::string AuthorizationUrl(const TokenStore& store,
                             std::string_view redirect_uri,
                             std::string_view challenge,
                             std::string_view state) {
  std::string url = store.authorization_endpoint;
  // An endpoint that already carries a query is extended with & instead of a second question mark.
  url += url.find('?') == std::string::npos ? '?' : '&';
  const std::pair<std::string_view, std::string_view> query[] = {
      {"response_type", "code"},
      {"client_id", store.client_id},
      {"redirect_uri", redirect_uri},
      {"scope", store.scope},
      {"code_challenge", challenge},
      {"code_challenge_method", "S256"},
      {"state", state},
      // A refresh token, and one every time, not only at the first consent.
      {"access_type", "offline"},
      {"prompt", "consent"},
      {"login_hint", store.login},
  };
  bool first = true;
  for (const auto& [name, value] : query) {
    // Leaves out parameters without a value, such as login_hint when the store has no login.
    if (value.empty()) continue;
    if (!first) url += '&';
    first = false;
    url += name;
    url += '=';
    url += UrlEncode(value);
  }
  return url;
}

std::string HostName() {
  char name[256] = "";
  // One byte less than the zeroed array, so a name cut to fit still ends in a zero byte.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
    return "this-machine";
  }
  return name;
}

}  // namespace

core::Result<TokenAnswer> RunCodeFlow(const TokenStore& store, int port) {
  // Opened first because with port 0 the redirect URI is known only once a port has been taken.
  core::Result<LoopbackListener> listener = LoopbackListener::Open(port);
  if (!listener) return listener.error();
  // Only the challenge derived from it goes into the address; the verifier itself is first sent
  // with the exchange, which proves that both come from the same client.
  core::Result<core::Secret> verifier = RandomToken(32);
  if (!verifier) return verifier.error();
  // Sent in the address and given to WaitForCode, to tie the redirect to this sign-in.
  core::Result<core::Secret> state = RandomToken(16);
  if (!state) return state.error();
  const std::string redirect_uri = listener->RedirectUri();
  Say("Open this address in a browser and sign in as the mailbox's user: " +
      AuthorizationUrl(store, redirect_uri, CodeChallenge(verifier->view()),
                       state->view()));
  Say(core::Format(
      "The browser returns to %s. From a browser on another machine, forward "
      "the port first: ssh -L %d:127.0.0.1:%d %s",
      redirect_uri, listener->port(), listener->port(), HostName()));

  core::Result<core::Secret> code =
      listener->WaitForCode(state->view(), Clock::now() + kRedirectWait);
  if (!code) return code.error();
  // The redirect URI must equal the one in the authorization address, or the provider refuses the
  // code.
  core::Result<HttpReply> reply =
      RequestCodeExchange(store, code->view(), verifier->view(), redirect_uri,
                          Clock::now() + kExchangeTime);
  if (!reply) return reply.error().Wrap("code exchange");
  core::Result<TokenAnswer> answer = ParseTokenAnswer(*reply);
  if (!answer) return answer.error().Wrap("code exchange");
  // Caught here because TakeAnswer accepts an answer without a refresh token and silently keeps
  // the store's old one.
  if (answer->refresh_token.empty()) {
    return core::Error(
        "the provider granted an access token without a refresh token, so "
        "the sign-in would end within the hour: the client must ask for "
        "offline access, and the user must consent again (remove the app's "
        "earlier access from the account's permissions, then authorize "
        "again)");
  }
  return answer;
}

}  // namespace tessaline::token
