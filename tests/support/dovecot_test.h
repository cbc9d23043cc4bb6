// A test with a Dovecot of its own (see DovecotServer), started before
// each test and stopped after it:
//
//   class ArchiveTest : public DovecotServerTest {};
//   TEST_F(ArchiveTest, ListsTheArchive) {
//     ASSERT_OK(server_->AddMessage("Archive/2024", raw));
//     std::unique_ptr<TlsTestClient> client = Connect();
//     ASSERT_NE(client, nullptr);
//
// A fixture that sets up more calls DovecotServerTest::SetUp() first and
// returns if HasFatalFailure().
#ifndef TESSALINE_TESTS_SUPPORT_DOVECOT_TEST_H_
#define TESSALINE_TESTS_SUPPORT_DOVECOT_TEST_H_

#include <gtest/gtest.h>

#include <memory>

#include "support/dovecot_server.h"
#include "support/tls_test_client.h"

namespace tessaline::testing {

class DovecotServerTest : public ::testing::Test {
 protected:
  // Starts the server; a fatal failure, with the reason, if it does not.
  void SetUp() override;

  // A new TLS client of the server, its certificate verified for
  // "localhost", before the greeting; null, and a failure, if none.
  std::unique_ptr<TlsTestClient> Connect() const;

  std::unique_ptr<DovecotServer> server_;
};

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_DOVECOT_TEST_H_
