// The built program against a server that streams a reply line without
// end: the line is cut off at its cap, the attempt fails and is retried,
// and the process never holds much more than the cap, however much the
// server sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <memory>
#include <string>

#include "support/scripted_imap_server.h"
#include "support/temp_dir.h"
#include "tessaline/program_outcome.h"

namespace tessaline {
namespace {

using ::testing::Contains;
using testing::ScriptedImapServer;
using testing::ScriptedReply;
using testing::TempDir;

constexpr long kMiB = 1024 * 1024;
// The cap of a reply line outside its literals.
constexpr long kLineCap = 32 * kMiB;
// What the program holds besides the line: code, TLS buffers, the heap's
// slack. Generous, and still far below what the server sends.
constexpr long kOverhead = 40 * kMiB;

TEST(BoundedReplyProgramTest, EndlessSearchLineKeepsThePeakUnderTheCap) {
  ScriptedImapServer server;
  server.On("LIST", {{"* LIST () \"/\" INBOX\r\n$TAG OK done\r\n"}});
  // 300 MB of UIDs without a line end, then the server waits; the retry
  // is answered properly. The line is made when the command comes, after
  // the program has started: a child forked from a test process that held
  // it would count it in its own peak.
  auto searches = std::make_shared<std::atomic<int>>(0);
  server.Handle("UID SEARCH", [searches](const testing::ReceivedCommand&) {
    if (searches->fetch_add(1) > 0) {
      return ScriptedReply{"* SEARCH\r\n$TAG OK done\r\n"};
    }
    std::string endless = "* SEARCH";
    endless.reserve(300 * 1000 * 1000 + 16);
    while (endless.size() < 300 * 1000 * 1000) endless += " 12345";
    return ScriptedReply{std::move(endless), ScriptedReply::kSilence};
  });
  TempDir temp;

  const testing::RunOutcome outcome = testing::RunTessaline(
      server, temp.Join("filed"), std::chrono::seconds(120));
  rusage after{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &after), 0);

  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_THAT(outcome.progress, Contains("Finished"));
  // ru_maxrss is in KiB: the largest child this test process waited for,
  // which is the program (the server runs on this process's threads).
  const long peak = after.ru_maxrss * 1024L;
  EXPECT_LT(peak, kLineCap + kOverhead) << "peak RSS " << peak / kMiB << " MiB";
  EXPECT_GT(peak, kLineCap / 2) << "the line was not read up to its cap";
}

}  // namespace
}  // namespace tessaline
