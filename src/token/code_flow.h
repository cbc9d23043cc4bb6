// The authorization code grant of a native app (RFC 8252) with PKCE S256
// and a loopback redirect: the user opens the provider's page, signs in,
// and the browser brings the code back to 127.0.0.1.
#ifndef TESSALINE_TOKEN_CODE_FLOW_H_
#define TESSALINE_TOKEN_CODE_FLOW_H_

#include "application/core/result.h"
#include "token/store.h"
#include "token/token_reply.h"

namespace tessaline::token {

// Listens on 127.0.0.1:`port` (0: any free port), shows the address to
// open on standard error (and how to reach it through ssh -L from a
// machine with a browser), waits at most five minutes for the redirect,
// and exchanges the code. An answer without a refresh token is an error.
core::Result<TokenAnswer> RunCodeFlow(const TokenStore& store, int port);

}  // namespace tessaline::token

#endif  // TESSALINE_TOKEN_CODE_FLOW_H_
