// How a connection behaves beyond what the server conversation fixes:
// time limits, retries, the conversation log, where its events go and
// the waits between attempts. The program uses the defaults and its own
// event sink; tests shorten the rest.
#ifndef TESSALINE_IMAP_CONNECTION_OPTIONS_H_
#define TESSALINE_IMAP_CONNECTION_OPTIONS_H_

#include <chrono>
#include <functional>
#include <string>

#include "application/core/result.h"
#include "application/core/secret.h"
#include "imap/connection_event.h"
#include "imap/retry_environment.h"
#include "imap/stream_opener.h"

namespace tessaline::imap {

// Retries after a failed attempt of an opening or a command: at most 11
// attempts.
inline constexpr int kCommandRetries = 10;

// Connecting and the TLS handshake together give up after this.
inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{30000};
// A read (or write) that moves no byte for this long fails the attempt.
inline constexpr std::chrono::milliseconds kDefaultReadTimeout{60000};
// No retry starts once this long has passed since a command's (or an
// opening's) first failed attempt; a reopening before a command's retry
// keeps to the command's budget. Eleven attempts that fail at once spend
// 29-44 s waiting and fit. Against a server that has gone silent, a
// command therefore fails within its first attempt's limits, this budget
// and one more attempt's connect and read limits: about two minutes with
// these defaults, and never more than 60 + 45 + 30 + 60 s.
inline constexpr std::chrono::milliseconds kDefaultRetryBudget{45000};

// How a connection signs in: LOGIN with a password, or AUTHENTICATE with
// an OAuth 2.0 access token (SASL XOAUTH2, or OAUTHBEARER of RFC 7628).
enum class SignInMechanism { kLogin, kXoauth2, kOauthBearer };

struct ConnectionOptions {
  std::chrono::milliseconds connect_timeout = kDefaultConnectTimeout;
  std::chrono::milliseconds read_timeout = kDefaultReadTimeout;
  int command_retries = kCommandRetries;
  std::chrono::milliseconds retry_budget = kDefaultRetryBudget;
  // The conversation log; off in the program.
  bool conversation_log_enabled = false;
  // With the log on, leaves the server's reply lines out of it.
  bool conversation_log_omit_replies = false;
  RetryEnvironment retry_environment = SystemRetryEnvironment();
  // Every event the connection has to show: the conversation log's when
  // it is on, and each failed FETCH attempt, log or no log. The library
  // writes no line itself; without a sink the events are dropped.
  ConnectionEventSink event_sink;

  // The certificates (a PEM file) the server's chain must verify against;
  // empty for the system's roots, as OpenSSL finds them (SSL_CERT_FILE,
  // SSL_CERT_DIR, the default store).
  std::string trust_file;
  // Opens each connection's stream; empty means TLS (OpenTlsStream).
  // Tests hand in a script in memory, so retries and reopenings run
  // without a server.
  StreamOpener open_stream;

  // Signing in.
  SignInMechanism sign_in = SignInMechanism::kLogin;
  // When set, asked for the password or token before every sign-in (the
  // first and each reopening) in place of the one OpenConnection was
  // given; the secret is wiped once that opening ends. An error ends the
  // opening at once, without a retry.
  std::function<core::Result<core::Secret>()> fetch_secret;
};

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_CONNECTION_OPTIONS_H_
