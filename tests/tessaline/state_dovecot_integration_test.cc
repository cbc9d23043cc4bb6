// The state against a real Dovecot: a second run with nothing new sends no
// UID FETCH at all, and with one new message exactly that message's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "application/core/format.h"
#include "application/core/output.h"
#include "imap/imap.h"
#include "support/dovecot_test.h"
#include "support/mail_builder.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"
#include "tessaline/logger.h"
#include "tessaline/posix_file_system.h"
#include "tessaline/run.h"
#include "tessaline/run_options.h"
#include "tessaline/run_output.h"

namespace tessaline {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Runs the walk inside the test process, so that the connection's event sink can record each
// command sent. The two directories last as long as one test: the runs of a test share their
// state, and no test sees another's.
class DovecotStateTest : public testing::DovecotServerTest {
 protected:
  void SetUp() override {
    DovecotServerTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // next line could use a server that never started.
    if (HasFatalFailure()) return;
    // OpenSSL takes its default CA file from this variable. It is set for the whole process,
    // replacing an earlier value.
    setenv("SSL_CERT_FILE", server_->ca_file().c_str(), 1);
  }

  // A run in this process with -state; returns its status and keeps the
  // commands it sent.
  int Run() {
    commands_.clear();
    imap::ConnectionOptions connection;
    // Retries go ahead at once instead of waiting.
    connection.retry_environment.sleep = [](std::chrono::milliseconds) {};
    connection.conversation_log_enabled = true;
    connection.conversation_log_omit_replies = true;
    connection.event_sink = [this](const imap::ConnectionEvent& event) {
      if (event.kind != imap::ConnectionEventKind::kCommandSent) return;
      // After the tag.
      const size_t space = event.text.find(' ');
      // Skips one past the space, so a tagged "LIST" is kept without its tag; text with no space
      // is kept whole. The text is a view, so it is copied into a string here.
      commands_.emplace_back(
          event.text.substr(space == std::string_view::npos ? 0 : space + 1));
    };
    RunOptions options;
    options.server = "localhost";
    options.port = server_->port();
    options.destination = destination_.path();
    options.state = state_dir_.Join("state");
    options.quiet = true;
    PosixFileSystem files;
    StateOpening opening = OpenRunState(files, options, server_->user());
    EXPECT_EQ(opening.failure, StateOpening::Failure::kNone)
        << opening.error.message();
    // EXPECT lets the function go on, and ASSERT cannot be used in one that returns int; hence the
    // explicit -1, which fails the caller's check for 0.
    if (opening.store == nullptr) return -1;
    core::Result<imap::Session> session =
        imap::OpenSession(server_->user(), server_->password(), "localhost",
                          server_->port(), connection);
    EXPECT_OK(session);
    if (!session.ok()) return -1;
    Logger progress = Logger::Discarding();
    // The store still belongs to opening, which therefore has to live until the walk is over.
    return RunWalk(*session, options, progress, opening.store.get());
  }

  // The UID FETCH commands of the last run.
  std::vector<std::string> Fetches() const {
    std::vector<std::string> fetches;
    for (const std::string& command : commands_) {
      if (command.starts_with("UID FETCH")) fetches.push_back(command);
    }
    return fetches;
  }

  // The label names the subject, the file and its content. Labels must differ across mailboxes
  // too, because all receipts are filed into one directory.
  static std::string Receipt(const std::string& label) {
    return testing::MultipartMessage(
        core::Format("Receipt %s", label),
        {{core::Format("filename=\"%s.storereceipt\"", label),
          core::Format("receipt %s", label)}});
  }

  testing::TempDir destination_;
  testing::TempDir state_dir_;
  std::vector<std::string> commands_;
};

TEST_F(DovecotStateTest, SecondRunFetchesNothingAndThenOnlyTheNewMessage) {
  ASSERT_OK(server_->AddMessage("INBOX", Receipt("a")));
  ASSERT_OK(server_->AddMessage("INBOX", Receipt("b")));
  ASSERT_OK(server_->AddMessage("Archive/2024", Receipt("c")));
  ASSERT_EQ(Run(), 0) << server_->Log();
  // Two commands for each of the three messages: one for the overview, one for the body.
  EXPECT_EQ(Fetches().size(), 6u);
  EXPECT_EQ(testing::EntryNames(destination_.path()).size(), 3u);

  ASSERT_EQ(Run(), 0);
  EXPECT_THAT(Fetches(), IsEmpty());
  // A handful of commands: per mailbox one EXAMINE and no search.
  EXPECT_THAT(commands_,
              ElementsAre(StartsWith("LOGIN "), "LIST \"\" \"*\"",
                          "EXAMINE \"Archive\"", "EXAMINE \"Archive/2024\"",
                          "EXAMINE \"INBOX\""));

  // The mailbox already holds "c" as UID 1, so "d" becomes UID 2. INBOX has a UID 2 as well, so
  // only the file checked at the end shows that the right mailbox was read.
  ASSERT_OK(server_->AddMessage("Archive/2024", Receipt("d")));
  ASSERT_EQ(Run(), 0);
  EXPECT_THAT(Fetches(),
              ElementsAre("UID FETCH 2 ALL", "UID FETCH 2 BODY.PEEK[]"));
  EXPECT_EQ(testing::ReadFileOrEmpty(destination_.path() + "/d.storereceipt"),
            "receipt d");
}

}  // namespace
}  // namespace tessaline
