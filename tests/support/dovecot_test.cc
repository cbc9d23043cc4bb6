/*
 * Gives each test its own Dovecot and TLS connections to it, adding the server's log to the
 * message when a connection fails.
 */
#include "support/dovecot_test.h"

#include <utility>

namespace tessaline::testing {

void DovecotServerTest::SetUp() {
  core::Result<std::unique_ptr<DovecotServer>> started = DovecotServer::Start();
  ASSERT_TRUE(started.ok()) << started.error().message();
  server_ = std::move(started).value();
}

std::unique_ptr<TlsTestClient> DovecotServerTest::Connect() const {
  core::Result<std::unique_ptr<TlsTestClient>> client = TlsTestClient::Connect(
      DovecotServer::kHost, server_->port(), server_->ca_file(), "localhost");
  EXPECT_TRUE(client.ok()) << client.error().message() << "\n"
                           << server_->Log();
  // EXPECT_TRUE does not return on failure, so an error result also reaches this line.
  return client.ok() ? std::move(client).value() : nullptr;
}

}  // namespace tessaline::testing
