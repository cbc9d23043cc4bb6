// The device authorization grant (RFC 8628): the provider hands out a code
// that the user enters on a page of theirs from any browser, while this
// program polls the token endpoint until the sign-in is done, declined or
// the code expires.
#ifndef TESSALINE_TOKEN_DEVICE_FLOW_H_
#define TESSALINE_TOKEN_DEVICE_FLOW_H_

#include "application/core/result.h"
#include "token/store.h"
#include "token/token_reply.h"

namespace tessaline::token {

// Asks the store's device endpoint for a code, shows the provider's
// instruction (the page and the code) on standard error, and polls at the
// provider's interval: "authorization_pending" waits, "slow_down" adds 5
// seconds to the interval, "authorization_declined" or "access_denied"
// and "expired_token" (or the code's lifetime running out) end with a
// line that says so.
core::Result<TokenAnswer> RunDeviceFlow(const TokenStore& store);

}  // namespace tessaline::token

#endif  // TESSALINE_TOKEN_DEVICE_FLOW_H_
