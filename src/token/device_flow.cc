/*
 * Signs a user in when the browser may be on another machine. One request to the device endpoint
 * yields a code, the user is told where to enter it, and a loop then polls the token endpoint
 * until it gets an answer other than a request to wait, or the code runs out. The caller's thread
 * blocks throughout, sleeping between polls. The store is only read; the granted token goes back
 * to the caller.
 */
#include "token/device_flow.h"

#include <algorithm>
#include <thread>

#include "application/core/format.h"
#include "token/grants.h"
#include "token/messages.h"

namespace tessaline::token {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// RFC 8628 section 3.5: 5 seconds when the provider names no interval,
// and 5 more at every slow_down.
constexpr seconds kDefaultInterval{5};
constexpr seconds kSlowDown{5};
// An interval of 0 still leaves a pause between requests.
constexpr milliseconds kLeastInterval{200};
// However long a code is said to live, the wait ends after this.
constexpr seconds kLongestWait{30 * 60};
// Each request of the poll.
constexpr seconds kRequestTime{25};

}  // namespace

core::Result<TokenAnswer> RunDeviceFlow(const TokenStore& store) {
  const FormFields request = {{"client_id", store.client_id},
                              {"scope", store.scope}};
  core::Result<HttpReply> reply = PostFormRetrying(
      store.device_endpoint, request, Clock::now() + kRequestTime);
  if (!reply) return reply.error().Wrap("device code");
  core::Result<DeviceAnswer> device = ParseDeviceAnswer(*reply);
  if (!device) return device.error().Wrap("device code");

  // The provider's own text takes precedence; the line below is built only when there is none.
  if (!device->message.empty()) {
    Say(device->message);
  } else {
    Say(core::Format("To sign in, open %s in a browser and enter the code %s",
                     device->verification_uri, device->user_code));
  }
  // Counted from the arrival of the answer. A code said to live 3600 s is given up after 1800 s.
  const Clock::time_point expiry =
      Clock::now() +
      std::min<seconds>(seconds(device->expires_in), kLongestWait);
  milliseconds interval = kDefaultInterval;
  if (device->interval) {
    // The clamp comes first so that a huge number of seconds cannot overflow as milliseconds. An
    // interval of 0 becomes 200 ms, one of 7 becomes 7000 ms.
    interval = std::max<milliseconds>(
        seconds(std::clamp<int64_t>(*device->interval, 0, 3600)),
        kLeastInterval);
  }
  const core::Error expired(
      "the code expired before the sign-in was completed: run the same "
      "command again and enter the new code in time");
  for (;;) {
    // Checked before the sleep: with 4 s left and an interval of 5 s, the next poll would come too
    // late, so the wait ends now.
    if (Clock::now() + interval >= expiry) return expired;
    std::this_thread::sleep_for(interval);
    // PostFormRetrying has already repeated passing failures inside this call, so one that remains
    // ends the sign-in. No request runs past the code's expiry.
    core::Result<HttpReply> poll =
        RequestDeviceToken(store, device->device_code.view(),
                           std::min(expiry, Clock::now() + kRequestTime));
    if (!poll) return poll.error().Wrap("device sign-in");
    const std::optional<ProviderError> error = ErrorOf(*poll);
    // Status 200 goes to the parser even if ErrorOf found something in the body.
    if (!error || poll->status == 200) {
      core::Result<TokenAnswer> answer = ParseTokenAnswer(*poll);
      if (!answer) return answer.error().Wrap("device sign-in");
      return answer;
    }
    if (error->code == "authorization_pending") continue;
    if (error->code == "slow_down") {
      // The longer interval stays for all later polls: 5 s, then 10, then 15.
      interval += kSlowDown;
      continue;
    }
    if (error->code == "authorization_declined" ||
        error->code == "access_denied") {
      return core::Error("the sign-in was declined in the browser");
    }
    if (error->code == "expired_token") return expired;
    // Any other code is final, since polling again would not change it.
    return RefusalError(*poll).Wrap("device sign-in");
  }
}

}  // namespace tessaline::token
