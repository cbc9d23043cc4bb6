// A connection whose stream is a script in memory: each command written
// gets the reply its responder returns. For tests of single attempts that
// need no TLS server.
#ifndef TESSALINE_TESTS_IMAP_FAKE_STREAM_H_
#define TESSALINE_TESTS_IMAP_FAKE_STREAM_H_

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imap/byte_stream.h"
#include "imap/connection.h"
#include "support/scripted_imap_server.h"

namespace tessaline::imap {

// Gets a command's text (after the tag, without CR LF) and returns what
// the server sends back, with "$TAG" standing for the command's tag.
using Responder = std::function<std::string(const std::string& text)>;

class FakeStream : public ByteStream {
 public:
  FakeStream(Responder responder,
             std::shared_ptr<std::vector<std::string>> written)
      : responder_(std::move(responder)), written_(std::move(written)) {}

  core::Result<size_t> Read(char* buffer, size_t capacity) override {
    if (pending_.empty()) return core::Error(std::string(kEndOfStream));
    const size_t count = std::min(capacity, pending_.size());
    std::memcpy(buffer, pending_.data(), count);
    pending_.erase(0, count);
    return count;
  }

  core::Error Write(std::string_view bytes) override {
    std::string line(bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.pop_back();
    }
    const size_t space = line.find(' ');
    const std::string tag = line.substr(0, space);
    const std::string text =
        space == std::string::npos ? "" : line.substr(space + 1);
    written_->push_back(text);
    pending_ += testing::WithTag(responder_(text), tag);
    return core::Ok();
  }

  core::Error Close() override { return core::Ok(); }

 private:
  Responder responder_;
  std::shared_ptr<std::vector<std::string>> written_;
  std::string pending_;
};

// An open connection over a FakeStream that makes one attempt per command
// (a retry would need a real server to reopen). `written` receives the
// texts of the commands sent.
inline std::unique_ptr<ImapConnection> FakeConnection(
    Responder responder, std::shared_ptr<std::vector<std::string>> written =
                             std::make_shared<std::vector<std::string>>()) {
  auto connection = std::make_unique<ImapConnection>();
  connection->Stream =
      std::make_unique<FakeStream>(std::move(responder), std::move(written));
  connection->IsOpen = true;
  connection->Options.command_retries = 0;
  return connection;
}

}  // namespace tessaline::imap

#endif  // TESSALINE_TESTS_IMAP_FAKE_STREAM_H_
