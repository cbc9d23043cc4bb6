// What a connection reports as it works, for the program to show: the
// conversation log's events and each failed FETCH attempt. The library
// writes no line itself; it hands each event to the options' sink.
#ifndef TESSALINE_IMAP_CONNECTION_EVENT_H_
#define TESSALINE_IMAP_CONNECTION_EVENT_H_

#include <functional>
#include <string_view>

namespace tessaline::imap {

enum class ConnectionEventKind {
  // An opening's steps, before the connection has a mailbox.
  kConnecting,        // an attempt to connect starts
  kConnectFailed,     // text: why the attempt could not connect
  kConnectRetryWait,  // the attempt failed; another follows after a wait
  kConnectRetry,      // the wait is over
  kConnectGaveUp,     // every attempt of the opening failed
  kReopening,         // a failed attempt's connection is replaced
  kClosing,           // the connection is closed
  kCommandSent,       // text: the command line, password masked
  kReplyLine,         // text: a line of the server's reply
  kAttemptFailed,     // text: the error of a failed command attempt
  kAllRetriesFailed,  // a command failed every attempt
  // text: the error of a failed FETCH attempt; reported with the log on
  // or off.
  kFetchAttemptFailed,
};

struct ConnectionEvent {
  ConnectionEventKind kind;
  int connection_number = 0;
  // The mailbox examined on the connection; empty before the first.
  std::string_view mailbox;
  std::string_view text;
};

// Receives the events as they happen; the views last for the call only.
using ConnectionEventSink = std::function<void(const ConnectionEvent& event)>;

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_CONNECTION_EVENT_H_
