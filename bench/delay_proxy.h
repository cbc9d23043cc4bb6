// A loopback TCP proxy that delays every byte by half a round trip in
// each direction, for benchmarks that must show what a remote server's
// latency costs. Bytes pass through untouched (TLS included) and are
// counted each way: bytes_to_client() is what the client read from its
// socket. Header-only, so any benchmark can run one in-process; the
// program bench-delay-proxy (delay-proxy.cc) runs one on its own.
#ifndef TESSALINE_BENCH_DELAY_PROXY_H_
#define TESSALINE_BENCH_DELAY_PROXY_H_

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/core/result.h"
#include "application/core/system_error.h"
#include "application/core/unique_fd.h"

namespace tessaline::bench {

class DelayProxy {
 public:
  using Clock = std::chrono::steady_clock;

  // Listens on 127.0.0.1:listen_port (0: a free port) and forwards every
  // connection to 127.0.0.1:target_port, each direction `round_trip / 2`
  // late. Reads go on while earlier bytes wait, so the delay is latency,
  // not a cap on throughput.
  static core::Result<std::unique_ptr<DelayProxy>> Start(
      uint16_t target_port, std::chrono::microseconds round_trip,
      uint16_t listen_port = 0) {
    core::UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) return core::PathError("socket", "", errno);
    const int on = 1;
    setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = Loopback(listen_port);
    if (bind(listener.get(), reinterpret_cast<sockaddr*>(&address),
             sizeof address) != 0 ||
        listen(listener.get(), 64) != 0) {
      return core::PathError("listen", "127.0.0.1", errno);
    }
    socklen_t length = sizeof address;
    getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    std::unique_ptr<DelayProxy> proxy(new DelayProxy(
        std::move(listener), ntohs(address.sin_port), target_port,
        std::chrono::duration_cast<Clock::duration>(round_trip) / 2));
    proxy->acceptor_ = std::thread([p = proxy.get()] { p->AcceptLoop(); });
    return proxy;
  }

  ~DelayProxy() { Stop(); }
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  uint16_t port() const { return port_; }
  // Bytes read from clients (and sent on to the server).
  uint64_t bytes_to_server() const { return to_server_; }
  // Bytes read from the server (and sent on to clients).
  uint64_t bytes_to_client() const { return to_client_; }
  uint64_t connections() const { return connections_; }
  void ResetCounts() {
    to_server_ = 0;
    to_client_ = 0;
    connections_ = 0;
  }

  // Closes the listener and every connection; waits for all threads.
  void Stop() {
    if (stopping_.exchange(true)) return;
    if (acceptor_.joinable()) acceptor_.join();
    std::lock_guard<std::mutex> lock(connections_mutex_);
    for (auto& connection : live_) connection->Close();
    live_.clear();
  }

 private:
  // One direction of one connection: a reader queues each chunk with the
  // time it may leave, a writer sends it then.
  struct Pipe {
    struct Chunk {
      Clock::time_point due;
      std::string bytes;  // empty: the end of the stream
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Chunk> chunks;
  };

  class Connection {
   public:
    Connection(core::UniqueFd client, core::UniqueFd server, DelayProxy& proxy)
        : client_(std::move(client)), server_(std::move(server)) {
      threads_.emplace_back([this, &proxy] {
        Read(client_.get(), upstream_, proxy.delay_, proxy.to_server_);
      });
      threads_.emplace_back([this] { Write(server_.get(), upstream_); });
      threads_.emplace_back([this, &proxy] {
        Read(server_.get(), downstream_, proxy.delay_, proxy.to_client_);
      });
      threads_.emplace_back([this] { Write(client_.get(), downstream_); });
    }
    ~Connection() { Close(); }

    bool finished() const { return finished_threads_ == 4; }

    void Close() {
      closing_ = true;
      shutdown(client_.get(), SHUT_RDWR);
      shutdown(server_.get(), SHUT_RDWR);
      for (Pipe* pipe : {&upstream_, &downstream_}) {
        std::lock_guard<std::mutex> lock(pipe->mutex);
        pipe->wake.notify_all();
      }
      for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
      }
    }

   private:
    void Read(int from, Pipe& pipe, Clock::duration delay,
              std::atomic<uint64_t>& count) {
      std::vector<char> buffer(65536);
      while (true) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        const Clock::time_point due = Clock::now() + delay;
        std::lock_guard<std::mutex> lock(pipe.mutex);
        if (got <= 0) {
          pipe.chunks.push_back({due, ""});
          pipe.wake.notify_all();
          break;
        }
        count += static_cast<uint64_t>(got);
        pipe.chunks.push_back({due, std::string(buffer.data(), got)});
        pipe.wake.notify_all();
      }
      ++finished_threads_;
    }

    void Write(int to, Pipe& pipe) {
      while (true) {
        Pipe::Chunk chunk;
        {
          std::unique_lock<std::mutex> lock(pipe.mutex);
          pipe.wake.wait(lock,
                         [&] { return closing_ || !pipe.chunks.empty(); });
          if (closing_) break;
          const Clock::time_point due = pipe.chunks.front().due;
          if (pipe.wake.wait_until(lock, due, [&] { return closing_.load(); }))
            break;
          chunk = std::move(pipe.chunks.front());
          pipe.chunks.pop_front();
        }
        if (chunk.bytes.empty()) {
          shutdown(to, SHUT_WR);
          break;
        }
        if (!SendAll(to, chunk.bytes)) {
          // The peer is gone: end both directions.
          shutdown(client_.get(), SHUT_RDWR);
          shutdown(server_.get(), SHUT_RDWR);
          break;
        }
      }
      ++finished_threads_;
    }

    static bool SendAll(int fd, std::string_view bytes) {
      while (!bytes.empty()) {
        const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
          if (errno == EINTR) continue;
          return false;
        }
        bytes.remove_prefix(static_cast<size_t>(sent));
      }
      return true;
    }

    core::UniqueFd client_;
    core::UniqueFd server_;
    Pipe upstream_;    // client to server
    Pipe downstream_;  // server to client
    std::atomic<bool> closing_{false};
    std::atomic<int> finished_threads_{0};
    std::vector<std::thread> threads_;
  };

  DelayProxy(core::UniqueFd listener, uint16_t port, uint16_t target_port,
             Clock::duration delay)
      : listener_(std::move(listener)),
        port_(port),
        target_port_(target_port),
        delay_(delay) {}

  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  void AcceptLoop() {
    while (!stopping_) {
      pollfd ready{listener_.get(), POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      core::UniqueFd client(
          accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client.valid()) continue;
      core::UniqueFd server(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in target = Loopback(target_port_);
      if (!server.valid() ||
          connect(server.get(), reinterpret_cast<sockaddr*>(&target),
                  sizeof target) != 0) {
        continue;  // the client sees its connection closed
      }
      // The delay is the proxy's; Nagle would add its own.
      const int on = 1;
      setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      setsockopt(server.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ++connections_;
      std::lock_guard<std::mutex> lock(connections_mutex_);
      live_.remove_if([](const std::unique_ptr<Connection>& connection) {
        return connection->finished();
      });
      live_.push_back(std::make_unique<Connection>(std::move(client),
                                                   std::move(server), *this));
    }
  }

  core::UniqueFd listener_;
  uint16_t port_;
  uint16_t target_port_;
  Clock::duration delay_;
  std::atomic<uint64_t> to_server_{0};
  std::atomic<uint64_t> to_client_{0};
  std::atomic<uint64_t> connections_{0};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex connections_mutex_;
  std::list<std::unique_ptr<Connection>> live_;
};

}  // namespace tessaline::bench

#endif  // TESSALINE_BENCH_DELAY_PROXY_H_
