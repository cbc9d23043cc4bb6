// Kills the built program with SIGKILL, again and again, while it files
// attachments of hundreds of kilobytes to a few megabytes, and checks
// after every kill that each file under an attachment's name is whole:
// byte for byte the attachment, never a prefix of it. A temporary
// ".tessaline-XXXXXX" file may be left behind by a kill; it carries no
// attachment's name. A last run without a kill completes the set and
// removes every temporary that killed runs left.
//
// Kills come at seeded random delays, while the program is seen holding
// a file of the destination open (so inside the write), and right after
// the n-th file takes its name, both with existing files skipped and
// with every file overwritten.
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "application/core/format.h"
#include "support/mail_builder.h"
#include "support/result_matchers.h"
#include "support/scripted_imap_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "tessaline/filing_program.h"

namespace tessaline {
namespace {

using testing::FilesIn;
using testing::FilingProgram;
using testing::ProgramResult;
using testing::ScriptedImapServer;
using testing::TempDir;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kOk[] = "$TAG OK done\r\n";
constexpr int kMessages = 8;
constexpr int kAttachmentsPerMessage = 2;
constexpr int kKills = 30;
// The kill campaign stops early rather than run past this.
constexpr auto kCampaignBudget = std::chrono::seconds(90);
constexpr char kTemporaryPrefix[] = ".tessaline-";

// Attachments by file name, with sizes spread evenly on a log scale from
// 256 KiB to 4 MiB.
std::map<std::string, std::string> MakeAttachments(std::mt19937_64& random) {
  std::map<std::string, std::string> attachments;
  std::uniform_real_distribution<double> log_size(std::log(256.0 * 1024),
                                                  std::log(4.0 * 1024 * 1024));
  for (int uid = 1; uid <= kMessages; ++uid) {
    for (int part = 1; part <= kAttachmentsPerMessage; ++part) {
      std::string content(static_cast<size_t>(std::exp(log_size(random))),
                          '\0');
      for (char& byte : content) byte = static_cast<char>(random());
      attachments[core::Format("r%d-%d.storereceipt", uid, part)] =
          std::move(content);
    }
  }
  return attachments;
}

// INBOX with one message per UID, each carrying its attachments.
void Serve(ScriptedImapServer& server,
           const std::map<std::string, std::string>& attachments) {
  server.On("LIST", {{"* LIST () \"/\" INBOX\r\n" + std::string(kOk)}});
  std::string search = "* SEARCH";
  for (int uid = 1; uid <= kMessages; ++uid) {
    const std::string number = std::to_string(uid);
    search += " " + number;
    std::vector<testing::MailAttachment> parts;
    for (const auto& [name, content] : attachments) {
      if (name.starts_with("r" + number + "-")) {
        parts.emplace_back("filename=\"" + name + "\"", content);
      }
    }
    const std::string raw =
        testing::MultipartMessage("Receipts " + number, parts);
    const std::string fetch = "UID FETCH " + number;
    server.On(
        fetch + " ALL",
        {{"* " + number + " FETCH (UID " + number +
          " FLAGS () INTERNALDATE \" 5-Jan-2024 08:01:02 +0100\" "
          "RFC822.SIZE " +
          std::to_string(raw.size()) +
          " ENVELOPE (NIL \"r\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n" + kOk}});
    server.On(fetch + " BODY",
              {{"* " + number + " FETCH (UID " + number + " BODY[] {" +
                std::to_string(raw.size()) + "}\r\n" + raw + ")\r\n" + kOk}});
  }
  server.On("UID SEARCH", {{search + "\r\n" + kOk}});
}

// The program started in the background, its output discarded; killed
// and reaped when it goes away, if still running.
class BackgroundRun {
 public:
  BackgroundRun(const std::vector<std::string>& command,
                const std::vector<std::string>& environment) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                     O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null",
                                     O_WRONLY, 0);
    std::vector<char*> argv = Pointers(command);
    std::vector<char*> envp = Pointers(environment);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(),
                    envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~BackgroundRun() { Kill(); }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The exit status once the program has ended by itself; -1 while it
  // runs, -2 after a signal.
  int Poll() {
    if (status_ != -1 || pid_ <= 0) return status_;
    int raw;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) Reap(raw);
    return status_;
  }

  // SIGKILL, then waits until the process is gone. True when the kill
  // ended it, false when it had already ended.
  bool Kill() {
    if (pid_ <= 0 || Poll() != -1) return false;
    ::kill(pid_, SIGKILL);
    int raw = 0;
    pid_t reaped;
    do {
      reaped = waitpid(pid_, &raw, 0);
    } while (reaped < 0 && errno == EINTR);
    Reap(raw);
    return true;
  }

 private:
  static std::vector<char*> Pointers(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (const std::string& text : texts) {
      pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
  }

  void Reap(int raw) { status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -2; }

  pid_t pid_ = -1;
  int status_ = -1;
};

// Counts the names files take in a directory: links of complete files
// and renames, temporaries left out.
class DirectoryWatch {
 public:
  explicit DirectoryWatch(const std::string& directory)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) {
      inotify_add_watch(fd_, directory.c_str(), IN_CREATE | IN_MOVED_TO);
    }
  }
  ~DirectoryWatch() {
    if (fd_ >= 0) close(fd_);
  }
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  bool ok() const { return fd_ >= 0; }
  int names() const { return names_; }

  // Takes in the events that have arrived, waiting up to a millisecond.
  void Update() {
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, 1) <= 0) return;
    alignas(inotify_event) char buffer[4096];
    const ssize_t size = read(fd_, buffer, sizeof buffer);
    for (ssize_t at = 0; at < size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const std::string name = event->len > 0 ? event->name : "";
      if ((event->mask & IN_MOVED_TO) ||
          ((event->mask & IN_CREATE) && !name.starts_with(kTemporaryPrefix))) {
        ++names_;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }

 private:
  int fd_;
  int names_ = 0;
};

// True when process `pid` holds a file below `directory` open: one being
// written, unnamed ("<directory>/#<inode> (deleted)") or a temporary.
bool WritesInto(pid_t pid, const std::string& directory) {
  namespace fs = std::filesystem;
  std::error_code error;
  const std::string below = directory + "/";
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error),
       end;
       !error && it != end; it.increment(error)) {
    std::error_code link_error;
    const fs::path target = fs::read_symlink(it->path(), link_error);
    if (!link_error && target.string().starts_with(below)) return true;
  }
  return false;
}

// When a kill comes.
struct KillPoint {
  enum Kind { kAfterDelay, kInsideWrite, kAtName } kind;
  milliseconds delay{0};  // kAfterDelay
  // kAtName: right after the n-th name; kInsideWrite: while a file is
  // written once n - 1 names are taken.
  int count = 0;
};

// How a run ended.
struct RunEnd {
  int status;         // the exit status; -2 after the kill
  bool inside_write;  // killed while it held a file of the destination
};

// Runs the program into `destination` and kills it at `point`.
RunEnd RunAndKill(const FilingProgram& program, const std::string& destination,
                  bool overwrite, const KillPoint& point) {
  DirectoryWatch watch(destination);
  EXPECT_OK(watch);
  std::vector<std::string> arguments = {"-destination", destination, "-quiet"};
  if (overwrite) arguments.push_back("-skip-existing=false");
  BackgroundRun run(program.Command(arguments), program.Environment());
  EXPECT_TRUE(run.started());
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    watch.Update();
    bool now = false;
    bool writing = false;
    switch (point.kind) {
      case KillPoint::kAfterDelay:
        now = Clock::now() - start >= point.delay;
        break;
      case KillPoint::kInsideWrite:
        now = watch.names() >= point.count - 1 &&
              (writing = WritesInto(run.pid(), destination));
        break;
      case KillPoint::kAtName:
        now = watch.names() >= point.count;
        break;
    }
    if (now) {
      if (point.kind != KillPoint::kInsideWrite) {
        writing = WritesInto(run.pid(), destination);
      }
      if (run.Kill()) return {-2, writing};
      return {run.Poll(), false};
    }
    if (run.Poll() != -1) return {run.Poll(), false};
  }
  ADD_FAILURE() << "the program neither ended nor reached the kill point";
  run.Kill();
  return {-2, false};
}

// Problems with the destination: a file under an attachment's name that
// is not exactly that attachment or is readable by others, or an entry
// that is neither. Adds the temporary files' names to `temporaries`.
std::vector<std::string> Problems(
    const std::string& destination,
    const std::map<std::string, std::string>& attachments,
    std::set<std::string>& temporaries) {
  std::vector<std::string> problems;
  for (const auto& [name, content] : FilesIn(destination)) {
    if (name.starts_with(kTemporaryPrefix)) {
      temporaries.insert(name);
      continue;
    }
    const auto expected = attachments.find(name);
    if (expected == attachments.end()) {
      problems.push_back(name + ": not an attachment");
    } else if (content != expected->second) {
      problems.push_back(name + ": " + std::to_string(content.size()) +
                         " bytes instead of " +
                         std::to_string(expected->second.size()));
    } else if ((testing::ModeOf(destination + "/" + name) & 077) != 0) {
      problems.push_back(name + ": readable by others");
    }
  }
  return problems;
}

// The names in the destination that are not temporary files.
std::set<std::string> NamesIn(const std::string& destination) {
  std::set<std::string> names;
  for (const auto& [name, content] : FilesIn(destination)) {
    if (!name.starts_with(kTemporaryPrefix)) names.insert(name);
  }
  return names;
}

std::set<std::string> NamesOf(
    const std::map<std::string, std::string>& attachments) {
  std::set<std::string> names;
  for (const auto& [name, content] : attachments) names.insert(name);
  return names;
}

TEST(CrashSafetyTest, KilledRunsLeaveOnlyWholeFilesAndARerunCompletesThem) {
  std::mt19937_64 random(20240105);
  const std::map<std::string, std::string> attachments =
      MakeAttachments(random);
  ScriptedImapServer server;
  Serve(server, attachments);
  const FilingProgram program(server.port(), "tessa", "secret",
                              testing::GetTestCertificates().ca_file);

  // One whole run, timed, gives the range of the random delays.
  milliseconds whole_run;
  {
    TempDir scratch;
    const auto start = Clock::now();
    const ProgramResult result =
        program.Run({"-destination", scratch.path(), "-quiet"});
    whole_run = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    std::set<std::string> temporaries;
    ASSERT_THAT(Problems(scratch.path(), attachments, temporaries),
                ::testing::IsEmpty());
    ASSERT_EQ(NamesIn(scratch.path()), NamesOf(attachments));
    ASSERT_THAT(temporaries, ::testing::IsEmpty());
  }

  TempDir temp;
  const std::string destination = temp.Join("filed");
  ASSERT_EQ(mkdir(destination.c_str(), 0700), 0);
  std::set<std::string> temporaries;
  int kills = 0;
  int kills_inside_a_write = 0;
  const int files = static_cast<int>(attachments.size());
  const auto campaign_end = Clock::now() + kCampaignBudget;
  for (int round = 0; round < kKills && Clock::now() < campaign_end; ++round) {
    // Existing files skipped in the first half, so the set fills up from
    // kills that land early; every file rewritten in the second half.
    const bool overwrite = round >= kKills / 2;
    const int missing = files - static_cast<int>(NamesIn(destination).size());
    const int writes = overwrite ? files : std::max(1, missing);
    KillPoint point{static_cast<KillPoint::Kind>(round % 3)};
    point.delay = milliseconds(
        std::uniform_int_distribution<int64_t>(0, whole_run.count())(random));
    point.count = std::uniform_int_distribution<int>(
        1, overwrite ? writes : std::min(writes, 3))(random);
    SCOPED_TRACE("round " + std::to_string(round));

    const RunEnd end = RunAndKill(program, destination, overwrite, point);
    EXPECT_THAT(Problems(destination, attachments, temporaries),
                ::testing::IsEmpty());
    if (end.status == -2) {
      ++kills;
      if (end.inside_write) ++kills_inside_a_write;
    } else {
      EXPECT_EQ(end.status, 0);
    }
  }
  EXPECT_GE(kills, 10);
  // The kills while a file was open came inside its write.
  EXPECT_GT(kills_inside_a_write, 0);

  // A half-written temporary, as a killed run leaves where the file
  // system has no unnamed files: the rerun removes it with the others.
  temp.WriteFile("filed/.tessaline-Killed", "half");
  const ProgramResult rerun = program.Run({"-destination", destination});
  EXPECT_EQ(rerun.exit_status, 0) << rerun.standard_error;
  EXPECT_EQ(rerun.standard_error, "");
  std::set<std::string> left;
  EXPECT_THAT(Problems(destination, attachments, left), ::testing::IsEmpty());
  EXPECT_THAT(left, ::testing::IsEmpty());
  EXPECT_EQ(NamesIn(destination), NamesOf(attachments));
  RecordProperty("kills", kills);
  RecordProperty("kills_inside_a_write", kills_inside_a_write);
  RecordProperty("stale_temporaries", static_cast<int>(temporaries.size()));
}

}  // namespace
}  // namespace tessaline
