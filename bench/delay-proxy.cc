// A delaying loopback proxy between a client and a local server, so that
// a benchmark sees what a remote server's round trips cost. Program
// bench-delay-proxy:
//
//   bench-delay-proxy --target PORT [--rtt-ms MS] [--port PORT]
//       listens on 127.0.0.1 (--port, default any free port), prints
//       "listening on 127.0.0.1:PORT", and forwards every connection to
//       127.0.0.1:--target, each direction delayed by half of --rtt-ms
//       (default 20). Bytes pass untouched, TLS included. On SIGINT,
//       SIGTERM or the end of standard input it prints
//       "connections N, bytes to server B, bytes to client B" and exits.
//   bench-delay-proxy --self-test
//       checks itself against an echo server: the bytes come back whole,
//       are counted each way, and each exchange takes at least a round
//       trip. Exit status 0 when all holds.
//
// Benchmarks can also run the proxy in-process: bench/delay_proxy.h.
#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "delay_proxy.h"

namespace {

using tessaline::bench::DelayProxy;
using Clock = std::chrono::steady_clock;

// Waits for SIGINT, SIGTERM or the end of standard input.
void WaitForTheEnd() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  while (true) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 100) > 0) {
      char byte[256];
      if (read(STDIN_FILENO, byte, sizeof byte) <= 0) return;
    }
    timespec none{0, 0};
    if (sigtimedwait(&signals, nullptr, &none) >= 0) return;
  }
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "bench-delay-proxy: %s\n", what.c_str());
  return 1;
}

int SelfTest() {
  // An echo server on a free port.
  tessaline::core::UniqueFd listener(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener.get(), reinterpret_cast<sockaddr*>(&address),
           sizeof address) != 0 ||
      listen(listener.get(), 4) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address),
                  &length) != 0) {
    return Fail("echo server: " + std::string(std::strerror(errno)));
  }
  std::thread echo([&] {
    tessaline::core::UniqueFd peer(accept(listener.get(), nullptr, nullptr));
    char buffer[65536];
    ssize_t got;
    while ((got = read(peer.get(), buffer, sizeof buffer)) > 0) {
      if (send(peer.get(), buffer, got, MSG_NOSIGNAL) != got) break;
    }
  });

  const auto round_trip = std::chrono::milliseconds(20);
  auto started = DelayProxy::Start(ntohs(address.sin_port), round_trip);
  if (!started.ok()) return Fail(started.error().message());
  DelayProxy& proxy = **started;

  tessaline::core::UniqueFd client(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in target = address;
  target.sin_port = htons(proxy.port());
  if (connect(client.get(), reinterpret_cast<sockaddr*>(&target),
              sizeof target) != 0) {
    return Fail("connect: " + std::string(std::strerror(errno)));
  }
  int status = 0;
  // Three exchanges of growing size, the last larger than any buffer.
  const size_t sizes[] = {1, 4096, 3 << 20};
  uint64_t total = 0;
  for (size_t size : sizes) {
    std::string sent(size, '\0');
    for (size_t i = 0; i < size; ++i) sent[i] = static_cast<char>(i * 7 + 3);
    const Clock::time_point start = Clock::now();
    std::thread writer([&] {
      (void)!send(client.get(), sent.data(), sent.size(), MSG_NOSIGNAL);
    });
    std::string received;
    char buffer[65536];
    while (received.size() < size) {
      const ssize_t got = read(client.get(), buffer, sizeof buffer);
      if (got <= 0) break;
      received.append(buffer, got);
    }
    writer.join();
    const auto took = Clock::now() - start;
    total += size;
    if (received != sent) status = Fail("bytes changed on the way");
    if (took < round_trip) status = Fail("an exchange took less than 20 ms");
    if (size == 1 && took > 10 * round_trip) {
      status = Fail("one byte took more than ten round trips");
    }
    std::printf("%zu bytes echoed in %.1f ms\n", size,
                std::chrono::duration<double, std::milli>(took).count());
  }
  // The counts run a little behind the bytes the client has seen.
  for (int i = 0; i < 100 && proxy.bytes_to_client() < total; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (proxy.bytes_to_server() != total || proxy.bytes_to_client() != total ||
      proxy.connections() != 1) {
    status = Fail("counts are not the bytes sent");
  }
  client.reset();
  echo.join();
  proxy.Stop();
  if (status == 0) std::printf("self-test passed\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  long target = 0, port = 0, rtt_ms = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--self-test") return SelfTest();
    if (i + 1 >= argc) return Fail("usage: see the head of delay-proxy.cc");
    const long value = std::strtol(argv[++i], nullptr, 10);
    if (argument == "--target") {
      target = value;
    } else if (argument == "--port") {
      port = value;
    } else if (argument == "--rtt-ms") {
      rtt_ms = value;
    } else {
      return Fail("unknown option " + argument);
    }
  }
  if (target <= 0 || target > 65535 || port < 0 || port > 65535 || rtt_ms < 0) {
    return Fail(
        "usage: bench-delay-proxy --target PORT [--rtt-ms MS] [--port PORT]");
  }
  // Blocked in every thread, taken by WaitForTheEnd.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  auto started = DelayProxy::Start(static_cast<uint16_t>(target),
                                   std::chrono::milliseconds(rtt_ms),
                                   static_cast<uint16_t>(port));
  if (!started.ok()) return Fail(started.error().message());
  std::printf("listening on 127.0.0.1:%u\n", (*started)->port());
  std::fflush(stdout);
  WaitForTheEnd();
  (*started)->Stop();
  std::printf("connections %llu, bytes to server %llu, bytes to client %llu\n",
              static_cast<unsigned long long>((*started)->connections()),
              static_cast<unsigned long long>((*started)->bytes_to_server()),
              static_cast<unsigned long long>((*started)->bytes_to_client()));
  return 0;
}
