// What a server's refusal says beyond its text: the status word of the
// completion line and its response code (RFC 5530), which tell whether
// another attempt could change the answer. Also the untagged alerts the
// user must see (RFC 3501 7.1).
#ifndef TESSALINE_IMAP_REFUSAL_H_
#define TESSALINE_IMAP_REFUSAL_H_

#include <string>
#include <string_view>
#include <vector>

#include "application/core/result.h"

namespace tessaline::imap {

// A completion line that did not say OK. Both empty when an attempt
// ended another way (a broken stream, a timeout).
struct Refusal {
  std::string status;  // the word after the tag: "NO", "BAD"
  std::string code;    // the response code's atom in upper case, or empty
};

// The refusal of a completion line's text after the tag and its space:
// "NO [NONEXISTENT] Unknown mailbox" gives {"NO", "NONEXISTENT"}.
Refusal ReadRefusal(std::string_view after_tag);

// The atom of a response code that opens `text` ("[ALERT] ..." gives
// "ALERT"), in upper case; empty when the text opens with none.
std::string ResponseCode(std::string_view text);

// What a refused attempt of a command means for the attempts after it.
enum class RefusalWeight {
  kRetry,        // another attempt may fare better
  kFinal,        // the server's answer: no attempt can change it
  kAccountGone,  // [OVERQUOTA]: nothing more will be served in this run
};

// A tagged NO with a code saying retrying is pointless is final; NO
// without a code, with another code, and BAD keep their retries.
RefusalWeight WeighCommandRefusal(const Refusal& refusal);

// A tagged NO to a sign-in command (LOGIN, AUTHENTICATE) is the server's
// answer about the credentials: repeating it only brings a lockout
// nearer. Only [UNAVAILABLE] and [INUSE] say to come back later.
bool IsSignInRefusedForGood(const Refusal& refusal);

// An untagged status line ("* NO [ALERT] ...", "* OK [WEBALERT <url>]
// ...") whose text the server wants shown to the user.
bool IsAlertLine(std::string_view line);

// Gathers the alert lines of a reply, a few and each cut short, so that a
// server cannot grow them without end.
class AlertLines {
 public:
  void Take(std::string_view line);
  // `error` with one line "server alert: <text>" per alert after it, the
  // text from the response code on, its controls escaped.
  core::Error AddTo(const core::Error& error) const;

 private:
  std::vector<std::string> alerts_;
};

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_REFUSAL_H_
