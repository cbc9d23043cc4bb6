#include "support/scripted_imap_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "application/core/format.h"

namespace tessaline::testing {
namespace {

using Clock = std::chrono::steady_clock;

// No connection lives longer than this, whatever a test does.
constexpr auto kConnectionLifetime = std::chrono::seconds(60);
constexpr int kPollMilliseconds = 50;

SSL_CTX* ContextOf(const std::shared_ptr<void>& context) {
  return static_cast<SSL_CTX*>(context.get());
}

// True when the socket has bytes (or an end) to read within one poll.
bool Readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, kPollMilliseconds) > 0;
}

// One TLS record for the whole text, or one per byte when dripping.
void WriteAll(SSL* ssl, const std::string& text, bool drip) {
  if (!drip) {
    if (!text.empty()) {
      SSL_write(ssl, text.data(), static_cast<int>(text.size()));
    }
    return;
  }
  for (const char byte : text) {
    if (SSL_write(ssl, &byte, 1) != 1) return;
  }
}

// Makes OpenSSL send a fatal alert the way a real server's TLS layer
// would: it is handed a record that cannot be authenticated, answers it
// with bad_record_mac (encrypted under the session's keys) and gives up
// on the connection. Only the read side sees the forged record.
void SendFatalAlert(SSL* ssl) {
  // Application data of 32 bytes, all zero.
  static constexpr unsigned char kForgedRecord[5 + 32] = {0x17, 0x03, 0x03,
                                                          0x00, 0x20};
  BIO* forged = BIO_new_mem_buf(kForgedRecord, sizeof kForgedRecord);
  if (forged == nullptr) return;
  SSL_set0_rbio(ssl, forged);  // the socket stays the write side
  char byte;
  SSL_read(ssl, &byte, 1);
}

// The mailbox an EXAMINE or SELECT command names: a quoted name without
// its quotes and escapes; nullopt for other commands.
std::optional<std::string> SelectedMailbox(std::string_view text) {
  for (std::string_view command : {"EXAMINE ", "SELECT "}) {
    if (!text.starts_with(command)) continue;
    std::string_view name = text.substr(command.size());
    if (name.size() < 2 || name.front() != '"' || name.back() != '"') {
      return std::string(name);
    }
    std::string plain;
    for (size_t i = 1; i + 1 < name.size(); ++i) {
      if (name[i] == '\\' && i + 2 < name.size()) ++i;
      plain += name[i];
    }
    return plain;
  }
  return std::nullopt;
}

// Whether the last line of a reply is a continuation request.
bool AsksToContinue(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  const size_t line_start = text.rfind('\n');
  return text.substr(line_start == std::string_view::npos ? 0 : line_start + 1)
      .starts_with('+');
}

// Reads and drops raw bytes until the client closes (bounded).
void DiscardUntilClosed(int fd, const std::atomic<bool>& stopping) {
  const auto deadline = Clock::now() + kConnectionLifetime;
  char buffer[4096];
  while (!stopping && Clock::now() < deadline) {
    if (!Readable(fd)) continue;
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
  }
}

// Ends a connection the way its last reply asked.
void EndConnection(SSL* ssl, int fd, ScriptedReply::After after,
                   const std::atomic<bool>& stopping) {
  if (after == ScriptedReply::kAlert) SendFatalAlert(ssl);
  if (after == ScriptedReply::kCloseNotify) SSL_shutdown(ssl);
  ERR_clear_error();
  SSL_free(ssl);
  if (after == ScriptedReply::kReset) {
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  } else if (after == ScriptedReply::kEndOfStream ||
             after == ScriptedReply::kAlert ||
             after == ScriptedReply::kCloseNotify) {
    // A FIN now; reading on until the client closes keeps whatever it
    // sends meanwhile from turning the close into a reset.
    ::shutdown(fd, SHUT_WR);
    DiscardUntilClosed(fd, stopping);
  }
  ::close(fd);
}

}  // namespace

std::string WithTag(std::string text, std::string_view tag) {
  static constexpr std::string_view kMarker = "$TAG";
  for (size_t at = text.find(kMarker); at != std::string::npos;
       at = text.find(kMarker, at + tag.size())) {
    text.replace(at, kMarker.size(), tag);
  }
  return text;
}

ScriptedImapServer::ScriptedImapServer(const CertificatePair& certificate) {
  Listen(certificate);
}

void ScriptedImapServer::Listen(const CertificatePair& certificate) {
  context_ = ServerTlsContext(certificate);

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) !=
          0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedImapServer::ScriptedImapServer(Transport transport)
    : ScriptedImapServer(
          transport == Transport::kTls
              ? std::optional<CertificatePair>(GetTestCertificates().server)
              : std::nullopt) {}

ScriptedImapServer::ScriptedImapServer(
    const std::optional<CertificatePair>& certificate) {
  if (certificate) {
    Listen(*certificate);
  } else {
    port_ = 993;  // only for the texts; nothing listens
  }
}

// One connection of the in-memory transport: each complete line the
// client writes is answered at once into `pending_`, which reads drain.
class ScriptedImapServer::MemoryConnection final : public imap::ByteStream {
 public:
  MemoryConnection(ScriptedImapServer& server, int number,
                   std::chrono::milliseconds read_timeout)
      : server_(server), number_(number), read_timeout_(read_timeout) {
    state_.connection = number;
    greeting_ = server_.Greeting(number_);
    std::lock_guard lock(server_.mutex_);
    if (server_.greeting_time_ == GreetingTime::kOnConnect) Greet();
  }

  core::Result<size_t> Read(char* buffer, size_t capacity) override {
    if (closed_) return core::Error("read: connection is closed");
    if (pending_.empty()) {
      switch (after_) {
        case ScriptedReply::kContinue:
        case ScriptedReply::kSilence:
          return core::Errorf("read: timed out after %d ms",
                              read_timeout_.count());
        case ScriptedReply::kReset:
          return core::Error("read: connection reset by peer");
        case ScriptedReply::kAlert:
          return core::Error("read: sslv3 alert bad record mac");
        default:
          return core::Error(std::string(imap::kEndOfStream));
      }
    }
    const size_t count = std::min(
        {capacity, pending_.size(), server_.drip_ ? size_t{1} : ~size_t{0}});
    std::memcpy(buffer, pending_.data(), count);
    pending_.erase(0, count);
    return count;
  }

  core::Error Write(std::string_view bytes) override {
    if (closed_) return core::Error("write: connection is closed");
    // A server that went away reads nothing more; the client learns of it
    // when it reads.
    if (after_ != ScriptedReply::kContinue) return core::Ok();
    written_.append(bytes);
    for (size_t end = written_.find('\n');
         end != std::string::npos && after_ == ScriptedReply::kContinue;
         end = written_.find('\n')) {
      std::string line = written_.substr(0, end);
      written_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Answer(std::move(line));
    }
    return core::Ok();
  }

  core::Error Close() override {
    if (closed_) return core::Ok();
    closed_ = true;
    // The notification reaches a server that still reads.
    if (after_ == ScriptedReply::kContinue ||
        after_ == ScriptedReply::kSilence) {
      ++server_.close_notifications_;
    }
    return core::Ok();
  }

 private:
  // Caller holds the server's lock.
  void Greet() {
    greeted_ = true;
    pending_ += greeting_.text;
    after_ = greeting_.after;
  }

  void Answer(std::string line) {
    const auto [command, key] = server_.TakeCommand(state_, std::move(line));
    {
      std::lock_guard lock(server_.mutex_);
      if (!greeted_) {
        Greet();
        if (after_ != ScriptedReply::kContinue) return;
      }
    }
    const ScriptedReply reply = server_.NextReply(key, command);
    pending_ += WithTag(reply.text, command.tag);
    after_ = reply.after;
    if (AsksToContinue(reply.text)) {
      state_.continued = command;
      state_.continued_key = key;
    }
  }

  ScriptedImapServer& server_;
  const int number_;
  const std::chrono::milliseconds read_timeout_;
  ScriptedReply greeting_;
  bool greeted_ = false;
  bool closed_ = false;
  ScriptedReply::After after_ = ScriptedReply::kContinue;
  std::string pending_;  // what the server sent and the client has not read
  std::string written_;  // what the client sent after its last full line
  LineState state_;
};

imap::StreamOpener ScriptedImapServer::Opener() {
  if (context_) return imap::OpenTlsStream;
  return [this](const imap::StreamRequest& request)
             -> core::Result<std::unique_ptr<imap::ByteStream>> {
    if (accepted_ >= refuse_after_) {
      return core::Error("connect: Connection refused");
    }
    const int number = accepted_++;
    if (number < stalled_handshakes_ || number >= stall_from_) {
      return core::Errorf("tls handshake: timed out after %d ms",
                          request.connect_timeout.count());
    }
    ++handshakes_;
    return std::unique_ptr<imap::ByteStream>(
        new MemoryConnection(*this, number, request.read_timeout));
  };
}

ScriptedImapServer::~ScriptedImapServer() {
  stopping_ = true;
  if (!acceptor_.joinable()) return;  // in memory
  acceptor_.join();
  // The acceptor has stopped, so no thread is added any more.
  for (std::thread& connection : connections_) connection.join();
  if (listener_ >= 0) ::close(listener_);
}

void ScriptedImapServer::On(std::string_view prefix,
                            std::vector<ScriptedReply> replies,
                            std::string_view mailbox) {
  std::lock_guard lock(mutex_);
  scripts_[{std::string(mailbox), std::string(prefix)}] =
      Script{std::move(replies), 0, nullptr};
}

void ScriptedImapServer::Handle(std::string_view prefix, CommandHandler handler,
                                std::string_view mailbox) {
  std::lock_guard lock(mutex_);
  scripts_[{std::string(mailbox), std::string(prefix)}] =
      Script{{}, 0, std::move(handler)};
}

void ScriptedImapServer::SetGreeting(std::string text, GreetingTime when) {
  std::lock_guard lock(mutex_);
  greetings_ = {{std::move(text)}};
  greeting_time_ = when;
}

void ScriptedImapServer::OnConnect(std::vector<ScriptedReply> greetings) {
  std::lock_guard lock(mutex_);
  if (!greetings.empty()) greetings_ = std::move(greetings);
}

ScriptedReply ScriptedImapServer::Greeting(int connection) const {
  std::lock_guard lock(mutex_);
  const size_t index =
      std::min(static_cast<size_t>(connection), greetings_.size() - 1);
  return greetings_[index];
}

std::vector<ReceivedCommand> ScriptedImapServer::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> ScriptedImapServer::ReceivedTexts() const {
  std::vector<std::string> texts;
  for (const ReceivedCommand& command : Received()) {
    texts.push_back(command.text);
  }
  return texts;
}

std::optional<ScriptedImapServer::ScriptKey> ScriptedImapServer::FindScript(
    const std::string& text, const std::string& mailbox) const {
  std::lock_guard lock(mutex_);
  std::optional<ScriptKey> best;
  // A longer prefix wins; for the same prefix, one scoped to the mailbox.
  std::pair<size_t, bool> best_rank;
  for (const auto& [key, script] : scripts_) {
    const auto& [scope, prefix] = key;
    if (!scope.empty() && scope != mailbox) continue;
    if (!script.handler && script.replies.empty()) continue;
    const std::pair<size_t, bool> rank(prefix.size(), !scope.empty());
    if (text.compare(0, prefix.size(), prefix) == 0 &&
        (!best || rank > best_rank)) {
      best = key;
      best_rank = rank;
    }
  }
  return best;
}

ScriptedReply ScriptedImapServer::NextReply(const std::optional<ScriptKey>& key,
                                            const ReceivedCommand& command) {
  CommandHandler handler;
  {
    std::lock_guard lock(mutex_);
    const auto found = key ? scripts_.find(*key) : scripts_.end();
    if (found == scripts_.end()) return {"$TAG OK completed\r\n"};
    Script& script = found->second;
    if (!script.handler) {
      const size_t index = std::min(script.used++, script.replies.size() - 1);
      return script.replies[index];
    }
    handler = script.handler;
  }
  return handler(command);
}

ScriptedReply ScriptedImapServer::AnswerAs(const ReceivedCommand& command,
                                           std::string text,
                                           const std::string& mailbox) {
  ReceivedCommand as = command;
  as.text = std::move(text);
  return NextReply(FindScript(as.text, mailbox), as);
}

std::pair<ReceivedCommand, std::optional<ScriptedImapServer::ScriptKey>>
ScriptedImapServer::TakeCommand(LineState& state, std::string line) {
  ReceivedCommand command;
  std::optional<ScriptKey> key;
  if (state.continued) {
    command = {state.connection, state.continued->tag, std::move(line), true};
    key = state.continued_key;
    state.continued.reset();
  } else {
    const size_t space = line.find(' ');
    command = {
        state.connection, line.substr(0, space),
        space == std::string::npos ? std::string() : line.substr(space + 1)};
    if (std::optional<std::string> selected = SelectedMailbox(command.text)) {
      state.mailbox = *selected;
    }
    key = FindScript(command.text, state.mailbox);
  }
  std::lock_guard lock(mutex_);
  received_.push_back(command);
  return {command, key};
}

void ScriptedImapServer::AcceptLoop() {
  // A client that goes away while the server writes must not end the test
  // process; connection threads inherit this mask. The client under test
  // gets no such help.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  while (!stopping_) {
    if (listener_ >= 0 && accepted_ >= refuse_after_) {
      ::close(listener_);
      listener_ = -1;
    }
    if (listener_ < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds));
      continue;
    }
    if (!Readable(listener_)) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int number = accepted_++;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd, number] { Serve(fd, number); });
  }
}

void ScriptedImapServer::Serve(int fd, int connection) {
  // Bounds every blocking TLS read and write.
  const timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const int on = 1;  // a greeting and a reply must not wait on each other
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (connection < stalled_handshakes_ || connection >= stall_from_) {
    DiscardUntilClosed(fd, stopping_);
    ::close(fd);
    return;
  }
  SSL* ssl = SSL_new(ContextOf(context_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
    return;
  }
  ++handshakes_;

  const ScriptedReply greeting = Greeting(connection);
  bool greeted;
  {
    std::lock_guard lock(mutex_);
    greeted = greeting_time_ == GreetingTime::kOnConnect;
  }
  ScriptedReply::After after = ScriptedReply::kContinue;
  if (greeted) {
    WriteAll(ssl, greeting.text, drip_);
    after = greeting.after;
  }

  const auto deadline = Clock::now() + kConnectionLifetime;
  std::string pending;
  LineState state;
  state.connection = connection;
  while (
      !stopping_ && Clock::now() < deadline &&
      (after == ScriptedReply::kContinue || after == ScriptedReply::kSilence)) {
    const bool silent = after == ScriptedReply::kSilence;
    const size_t line_end = pending.find('\n');
    if (line_end == std::string::npos || silent) {
      if (SSL_pending(ssl) == 0 && !Readable(fd)) continue;
      char buffer[4096];
      const int count = SSL_read(ssl, buffer, sizeof buffer);
      if (count <= 0) {
        if (SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) {
          ++close_notifications_;
        }
        break;
      }
      if (!silent) pending.append(buffer, count);
      continue;
    }
    std::string line = pending.substr(0, line_end);
    pending.erase(0, line_end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto [command, key] = TakeCommand(state, std::move(line));
    if (!greeted) {
      WriteAll(ssl, greeting.text, drip_);
      greeted = true;
      after = greeting.after;
      if (after != ScriptedReply::kContinue) continue;
    }
    const ScriptedReply reply = NextReply(key, command);
    WriteAll(ssl, WithTag(reply.text, command.tag), drip_);
    after = reply.after;
    if (AsksToContinue(reply.text)) {
      state.continued = command;
      state.continued_key = key;
    }
  }
  EndConnection(ssl, fd, after, stopping_);
}

CommandHandler OverviewThenBody(ScriptedImapServer& server, std::string fetch,
                                std::string mailbox) {
  return [&server, fetch = std::move(fetch),
          mailbox = std::move(mailbox)](const ReceivedCommand& command) {
    ScriptedReply overview = server.AnswerAs(command, fetch + " ALL", mailbox);
    const size_t done = overview.text.rfind("$TAG OK");
    if (done == std::string::npos) return overview;  // refused
    if (overview.after != ScriptedReply::kContinue) {
      // The server went away after the overview: the body command would
      // have found the connection gone, so no completion comes.
      overview.text.erase(done);
      return overview;
    }
    ScriptedReply body =
        server.AnswerAs(command, fetch + " BODY.PEEK[]", mailbox);
    body.text.insert(0, overview.text.substr(0, done));
    return body;
  };
}

}  // namespace tessaline::testing
