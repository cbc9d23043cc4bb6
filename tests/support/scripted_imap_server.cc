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

#include <chrono>
#include <stdexcept>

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

void WriteAll(SSL* ssl, const std::string& text) {
  if (!text.empty()) SSL_write(ssl, text.data(), static_cast<int>(text.size()));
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
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) throw std::runtime_error("SSL_CTX_new failed");
  context_ = std::shared_ptr<void>(
      context, [](void* c) { SSL_CTX_free(static_cast<SSL_CTX*>(c)); });
  if (SSL_CTX_use_certificate_file(context, certificate.cert_file.c_str(),
                                   SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, certificate.key_file.c_str(),
                                  SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("cannot load the server certificate");
  }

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

ScriptedImapServer::~ScriptedImapServer() {
  stopping_ = true;
  acceptor_.join();
  // The acceptor has stopped, so no thread is added any more.
  for (std::thread& connection : connections_) connection.join();
  ::close(listener_);
}

void ScriptedImapServer::On(std::string_view prefix,
                            std::vector<ScriptedReply> replies) {
  std::lock_guard lock(mutex_);
  scripts_[std::string(prefix)] = Script{std::move(replies), 0};
}

void ScriptedImapServer::SetGreeting(std::string text, GreetingTime when) {
  std::lock_guard lock(mutex_);
  greeting_ = std::move(text);
  greeting_time_ = when;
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

ScriptedReply ScriptedImapServer::NextReply(const std::string& text) {
  std::lock_guard lock(mutex_);
  Script* best = nullptr;
  size_t best_length = 0;
  for (auto& [prefix, script] : scripts_) {
    if (text.compare(0, prefix.size(), prefix) == 0 &&
        (best == nullptr || prefix.size() > best_length) &&
        !script.replies.empty()) {
      best = &script;
      best_length = prefix.size();
    }
  }
  if (best == nullptr) return {"$TAG OK completed\r\n"};
  const size_t index = std::min(best->used++, best->replies.size() - 1);
  return best->replies[index];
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
  SSL* ssl = SSL_new(ContextOf(context_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
    return;
  }
  ++handshakes_;

  std::string greeting;
  bool greeted;
  {
    std::lock_guard lock(mutex_);
    greeting = greeting_;
    greeted = greeting_time_ == GreetingTime::kOnConnect;
  }
  if (greeted) WriteAll(ssl, greeting);

  const auto deadline = Clock::now() + kConnectionLifetime;
  std::string pending;
  bool silent = false;
  while (!stopping_ && Clock::now() < deadline) {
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
    const size_t space = line.find(' ');
    ReceivedCommand command{
        connection, line.substr(0, space),
        space == std::string::npos ? std::string() : line.substr(space + 1)};
    {
      std::lock_guard lock(mutex_);
      received_.push_back(command);
    }
    if (!greeted) {
      WriteAll(ssl, greeting);
      greeted = true;
    }
    const ScriptedReply reply = NextReply(command.text);
    WriteAll(ssl, WithTag(reply.text, command.tag));
    if (reply.after == ScriptedReply::kDrop) break;
    silent = reply.after == ScriptedReply::kSilence;
  }
  // A drop ends here too: the socket closes without a close notification.
  ERR_clear_error();
  SSL_free(ssl);
  ::close(fd);
}

}  // namespace tessaline::testing
