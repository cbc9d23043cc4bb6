// Signing in on a freshly connected stream: LOGIN with a password, or
// AUTHENTICATE with an OAuth 2.0 access token, with the initial response
// of RFC 4959 where the server takes one and the continuation exchange
// otherwise.
#ifndef TESSALINE_IMAP_AUTHENTICATE_H_
#define TESSALINE_IMAP_AUTHENTICATE_H_

#include <string_view>

#include "application/core/result.h"
#include "imap/connection_options.h"
#include "imap/connection_state.h"

namespace tessaline::imap {

struct SignInResult {
  // With the alerts the server sent before a refusal, for the user.
  core::Error error;
  // Offering the same secret again cannot help: the server refused it
  // (see IsSignInRefusedForGood) or does not offer the mechanism at all.
  bool refused_for_good = false;
};

// "XOAUTH2" or "OAUTHBEARER"; "LOGIN" for LOGIN.
std::string_view MechanismName(SignInMechanism mechanism);

// Fails, before anything is sent, when the user name or the secret would
// break the framing of the mechanism's message. The secret never appears
// in the error.
core::Error CheckSignInCredentials(SignInMechanism mechanism,
                                   std::string_view user,
                                   std::string_view secret);

// Signs in as connection.LoginName with `secret`, the password or the
// access token, by the connection's mechanism. LOGIN is written at once,
// before the greeting, as it has always been. AUTHENTICATE reads the
// greeting first (PREAUTH needs no sign-in, BYE fails the attempt), asks
// for CAPABILITY unless the greeting carried it, and refuses to send a
// token to a server that does not offer the mechanism. A refused token is
// the tagged NO's error, wrapped with the JSON "status" of the server's
// refusal when it sent one; the alerts of the reply follow either
// mechanism's error. The secret reaches the conversation log as "****"
// only, and the buffers that held it are wiped.
SignInResult SignIn(ImapConnection& connection, std::string_view secret);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_AUTHENTICATE_H_
