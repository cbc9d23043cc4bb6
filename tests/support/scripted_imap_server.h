// A small IMAP server over TLS on 127.0.0.1 whose replies each test
// scripts per command and attempt. It records what it received, so tests
// can check tags, quoting and the order of commands.
//
//   ScriptedImapServer server;
//   server.On("LIST", {{"* LIST () \"/\" INBOX\r\n$TAG OK done\r\n"}});
//   server.On("UID SEARCH", {{"* SEARCH 1\r\n", ScriptedReply::kDrop},
//                            {"* SEARCH 1 2\r\n$TAG OK done\r\n"}});
//
// Every command without a script gets "$TAG OK completed". A handler
// decides a reply from the command itself, such as a LOGIN that checks
// the password:
//
//   server.Handle("LOGIN", [](const ReceivedCommand& command) {
//     return ScriptedReply{command.text.ends_with("\"right\"")
//                              ? "$TAG OK welcome\r\n"
//                              : "$TAG NO [AUTHENTICATIONFAILED] no\r\n"};
//   });
//
// A reply whose last line is a continuation request ("+ ...") makes the
// client's next line part of the same command: it goes to the same script
// or handler, with the command's tag:
//
//   server.On("AUTHENTICATE", {{"+ \r\n"}, {"$TAG NO [ALERT] no\r\n"}});
//
// Each connection runs on its own thread; every wait is bounded.
#ifndef TESSALINE_TESTS_SUPPORT_SCRIPTED_IMAP_SERVER_H_
#define TESSALINE_TESTS_SUPPORT_SCRIPTED_IMAP_SERVER_H_

#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "imap/stream_opener.h"
#include "support/test_ca.h"

namespace tessaline::testing {

struct ScriptedReply {
  enum After {
    kContinue,  // wait for the next command
    // Close the socket at once, without a TLS close notification. Bytes
    // the client sent that were not read yet make it a TCP reset.
    kDrop,
    kSilence,  // answer nothing more until the client goes away
    // End the stream with a TCP FIN, without a TLS close notification,
    // and discard whatever the client still sends: the client reads a
    // plain end of stream, whatever it wrote meanwhile.
    kEndOfStream,
    kReset,  // abort the TCP connection with a reset
    // Send a TLS close notification, then end the stream as kEndOfStream
    // does: the orderly way for a server to hang up.
    kCloseNotify,
    // Send a fatal TLS alert (bad_record_mac, encrypted like any record),
    // then end the stream as kEndOfStream does.
    kAlert,
  };
  // Sent as it is, with every "$TAG" replaced by the command's tag.
  std::string text;
  After after = kContinue;
};

struct ReceivedCommand {
  int connection = 0;  // 0 for the first connection accepted, and so on
  std::string tag;
  // After the tag and one space, without CR LF; for a continuation, the
  // whole line the client sent.
  std::string text;
  // The line answers a continuation request of the command `tag`.
  bool continuation = false;
};

using CommandHandler = std::function<ScriptedReply(const ReceivedCommand&)>;

// The text with every "$TAG" replaced by `tag`.
std::string WithTag(std::string text, std::string_view tag);

class ScriptedImapServer {
 public:
  enum class GreetingTime { kOnConnect, kAfterFirstCommand };
  // kInMemory listens nowhere: each connection is a stream in memory that
  // Opener() hands out, answered by the same scripts on the client's own
  // thread, so a test of retries and reopenings takes milliseconds. What
  // the network would do there is played: a drop or an end reads as
  // "EOF", a reset as "read: connection reset by peer", silence as the
  // read timing out at once, a stalled handshake as the connect timing
  // out, a refused connection as "connect: Connection refused".
  enum class Transport { kTls, kInMemory };

  // Listens on a free port of 127.0.0.1 with the certificate and key.
  explicit ScriptedImapServer(
      const CertificatePair& certificate = GetTestCertificates().server);
  explicit ScriptedImapServer(Transport transport);
  ~ScriptedImapServer();
  ScriptedImapServer(const ScriptedImapServer&) = delete;
  ScriptedImapServer& operator=(const ScriptedImapServer&) = delete;

  int port() const { return port_; }
  // For ConnectionOptions::open_stream: the in-memory connections of
  // kInMemory (the TLS server's when kTls).
  imap::StreamOpener Opener();

  // Replies to commands whose text starts with `prefix` (the longest
  // matching prefix wins): the first reply to the first such command
  // received on any connection, the second to the next, and so on; the
  // last reply repeats. With a `mailbox`, the script answers only on a
  // connection whose last EXAMINE or SELECT named that mailbox (its
  // argument without the surrounding quotes), and wins over a script of
  // the same prefix without one.
  void On(std::string_view prefix, std::vector<ScriptedReply> replies,
          std::string_view mailbox = {});
  // Like On, with the reply decided by `handler` for each command (and
  // each continuation line) it answers. It runs on the connection's
  // thread, without the server's lock held.
  void Handle(std::string_view prefix, CommandHandler handler,
              std::string_view mailbox = {});
  // The reply `command` would get, as the next command of its connection
  // in `mailbox`, had its text been `text` (the script's turn is taken).
  // For a handler that answers one command as several would be.
  ScriptedReply AnswerAs(const ReceivedCommand& command, std::string text,
                         const std::string& mailbox);
  // "* OK ready\r\n" on connect unless changed.
  void SetGreeting(std::string text, GreetingTime when);
  // The greeting per connection: the first to the first connection
  // accepted, and so on, the last repeating; each one's `after` applies
  // once it is sent, so {"* OK ready\r\n", kEndOfStream} hangs up right
  // after the greeting.
  void OnConnect(std::vector<ScriptedReply> greetings);
  // The first `count` connections accepted never get their TLS handshake:
  // the server says nothing until the client goes away.
  void StallHandshakes(int count) { stalled_handshakes_ = count; }
  // So does every connection from the `first`-th accepted on (0 counts
  // from the first).
  void StallHandshakesFrom(int first) { stall_from_ = first; }
  // Once `count` connections have been accepted the server stops
  // listening, so every later connection is refused, as by a host whose
  // server has gone away.
  void RefuseConnectionsAfter(int count) { refuse_after_ = count; }
  // Sends every greeting and reply one byte per TLS record.
  void SetDripFeed(bool drip) { drip_ = drip; }

  std::vector<ReceivedCommand> Received() const;
  // The texts received, in order, over all connections.
  std::vector<std::string> ReceivedTexts() const;
  int connections_accepted() const { return accepted_; }
  int handshakes_completed() const { return handshakes_; }
  // Connections on which the client sent a TLS close notification.
  int close_notifications() const { return close_notifications_; }

 private:
  struct Script {
    std::vector<ScriptedReply> replies;
    size_t used = 0;
    CommandHandler handler;  // when set, answers in place of `replies`
  };
  // (mailbox, prefix); an empty mailbox answers in any mailbox.
  using ScriptKey = std::pair<std::string, std::string>;

  class MemoryConnection;
  // What one connection keeps between the lines it reads.
  struct LineState {
    int connection = 0;
    std::string mailbox;  // as the last EXAMINE or SELECT named it
    // The command whose continuation the client's next line is.
    std::optional<ReceivedCommand> continued;
    std::optional<std::pair<std::string, std::string>> continued_key;
  };

  explicit ScriptedImapServer(
      const std::optional<CertificatePair>& certificate);
  void Listen(const CertificatePair& certificate);

  // Reads one line of the client as a command or a continuation, records
  // it and finds its script.
  std::pair<ReceivedCommand, std::optional<ScriptKey>> TakeCommand(
      LineState& state, std::string line);
  void AcceptLoop();
  void Serve(int fd, int connection);
  // The script that answers `text` in `mailbox`, if any.
  std::optional<ScriptKey> FindScript(const std::string& text,
                                      const std::string& mailbox) const;
  // The reply of the script under `key` (the default reply without one).
  ScriptedReply NextReply(const std::optional<ScriptKey>& key,
                          const ReceivedCommand& command);
  ScriptedReply Greeting(int connection) const;

  std::shared_ptr<void> context_;  // SSL_CTX, kept opaque here
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> drip_{false};
  std::atomic<int> stalled_handshakes_{0};
  std::atomic<int> stall_from_{std::numeric_limits<int>::max()};
  std::atomic<int> refuse_after_{std::numeric_limits<int>::max()};
  std::atomic<int> accepted_{0};
  std::atomic<int> handshakes_{0};
  std::atomic<int> close_notifications_{0};

  mutable std::mutex mutex_;
  std::map<ScriptKey, Script> scripts_;
  std::vector<ScriptedReply> greetings_ = {{"* OK ready\r\n"}};
  GreetingTime greeting_time_ = GreetingTime::kOnConnect;
  std::vector<ReceivedCommand> received_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// Answers "<fetch> (UID INTERNALDATE BODY.PEEK[])", the one command of
// -pipeline, as "<fetch> ALL" and then "<fetch> BODY.PEEK[]" would be
// answered in `mailbox` (`fetch` is "UID FETCH <uid>"): the overview's
// lines, then the body reply; a fault of the first (a refusal, a drop)
// alone. Each takes its script's turn, so a fault scripted for either
// command applies.
CommandHandler OverviewThenBody(ScriptedImapServer& server, std::string fetch,
                                std::string mailbox);

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_SCRIPTED_IMAP_SERVER_H_
