// Runs the built program against real IMAP servers, Dovecot,
// hoodiecrow-imap and GNU Mailutils' imap4d, and checks the whole job
// against each: which mailboxes and attachments it files, what it logs,
// the files and directories it leaves, the error summary, and that the
// mailboxes are left as they were. The servers shape their replies
// differently (LIST order, attributes and NIL delimiters, FETCH item
// order, literals or quoted strings), and the results must not differ.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "application/core/format.h"
#include "support/imap_test_server.h"
#include "support/mail_builder.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"
#include "support/tls_test_client.h"
#include "tessaline/filing_program.h"

namespace tessaline {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FilesIn;
using testing::FilingProgram;
using ::testing::HasSubstr;
using testing::ImapServerKind;
using testing::ImapTestServer;
using ::testing::IsEmpty;
using testing::MailAttachment;
using testing::ModeOf;
using testing::MultipartMessage;
using ::testing::Not;
using testing::ProgramResult;
using testing::ProgressMessages;
using ::testing::StartsWith;
using testing::TempDir;
using Files = std::map<std::string, std::string>;

// Attachment contents: every byte value, so that a decoding or writing
// fault shows as a changed file.
std::string Content(const std::string& label) {
  std::string bytes = label + "\n";
  for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  return bytes;
}

const std::string kQuittung = "Quittung M\xC3\xA4rz.storereceipt";

// The account every test reads. "Faulty" and "Archive" exist as parents,
// so that no server lists a parent it made up (\NoSelect). Every message
// is one that each server serves byte for byte as given (imap4d rewrites
// a folded first line, for one).
struct Mailbox {
  std::string name;
  std::vector<std::string> messages;
  // The progress lines of a run with the default name filter.
  std::vector<std::string> lines;
};

std::vector<Mailbox> Account() {
  const std::string inbox_receipt = MultipartMessage(
      "Receipt 1", {{"filename=\"a.storereceipt\"", Content("a")},
                    {"filename=\"notes.pdf\"", "%PDF-1.4 notes"}});
  return {
      {"INBOX",
       {inbox_receipt, testing::PlainMessage("Hello")},
       {"Reading e-mail[T]: 2 attachments; \"Receipt 1\"",
        "Writing attachment: \"a.storereceipt\"",
        "New attachment: \"a.storereceipt\"",
        "Skipping filtered attachment: \"notes.pdf\"",
        "Reading e-mail[T]: 0 attachments; \"Hello\""}},
      {"Archive",
       {MultipartMessage("Receipt 2", {{"filename=\"archive.storereceipt\"",
                                        Content("archive")}})},
       {"Reading e-mail[T]: 1 attachments; \"Receipt 2\"",
        "Writing attachment: \"archive.storereceipt\"",
        "New attachment: \"archive.storereceipt\""}},
      {"Archive/2024",
       {MultipartMessage("Receipt 3",
                         {{"filename=\"2024.storereceipt\"", Content("2024")}}),
        MultipartMessage("=?utf-8?Q?Quittung_M=C3=A4rz?=",
                         {{"filename*=utf-8''Quittung%20M%C3%A4rz.storereceipt",
                           Content("maerz")}})},
       {"Reading e-mail[T]: 1 attachments; \"Receipt 3\"",
        "Writing attachment: \"2024.storereceipt\"",
        "New attachment: \"2024.storereceipt\"",
        "Reading e-mail[T]: 1 attachments; \"Quittung M\xC3\xA4rz\"",
        "Writing attachment: \"" + kQuittung + "\"",
        "New attachment: \"" + kQuittung + "\""}},
      {"Faulty", {}, {}},
      {"Faulty/Mail",
       // UID 1: a header that the decoder rejects; UID 2: one attachment
       // whose base64 is damaged beside one that is sound.
       {"Subject: broken\r\nBad(name): x\r\n\r\nbody\r\n",
        MultipartMessage(
            "Damaged", {{"filename=\"bad.storereceipt\"", "", "U=k=V\r\n"},
                        {"filename=\"good.storereceipt\"", Content("good")}})},
       {"Reading e-mail[T]: 2 attachments; \"Damaged\"",
        "Writing attachment: \"good.storereceipt\"",
        "New attachment: \"good.storereceipt\""}},
  };
}

const Files kInboxFiles = {{"a.storereceipt", Content("a")}};
const Files kArchiveFiles = {{"archive.storereceipt", Content("archive")}};
const Files k2024Files = {{"2024.storereceipt", Content("2024")},
                          {kQuittung, Content("maerz")}};
const Files kFaultyFiles = {{"good.storereceipt", Content("good")}};

Files Union(std::initializer_list<Files> parts) {
  Files all;
  for (const Files& part : parts) all.insert(part.begin(), part.end());
  return all;
}

// The summary of a run over the whole account with the default filters.
const char kSummary[] =
    "Encountered 2 errors:\n"
    "FetchMessages\\[\"Faulty/Mail\"/1\\]: message UID 1: .+\n"
    "WriteAttachment\\[\"Faulty/Mail\"/2/\"bad\\.storereceipt\"\\]: "
    "illegal base64 data at input byte [0-9]+";

// The command line of a unit's ExecStart as systemd runs it for
// `instance`: the built program in place of the installed one, %i, %E and
// %S filled in, and the machine's /etc, the user's configuration directory
// and the state directory moved below `root` (as etc/, config/ and
// state/). Empty when the unit has no ExecStart line.
std::vector<std::string> UnitCommand(const std::string& unit_file,
                                     const std::string& instance,
                                     const TempDir& root) {
  std::istringstream unit(testing::ReadFileOrEmpty(unit_file));
  std::string line;
  while (std::getline(unit, line) && !line.starts_with("ExecStart=")) {
  }
  if (!line.starts_with("ExecStart=")) return {};
  std::istringstream words(line.substr(std::strlen("ExecStart=")));
  std::vector<std::string> command;
  for (std::string word; words >> word;) {
    if (word == "@TESSALINE_BINARY@") word = TESSALINE_BINARY;
    for (const auto& [specifier, value] :
         {std::pair<std::string, std::string>{"%i", instance},
          {"%E", root.Join("config")},
          {"%S", root.Join("state")}}) {
      for (size_t at; (at = word.find(specifier)) != std::string::npos;) {
        word.replace(at, specifier.size(), value);
      }
    }
    if (word.starts_with("/etc/")) word = root.Join("etc") + word.substr(4);
    command.push_back(word);
  }
  return command;
}

// A started server of one kind with the program pointed at it and its
// LIST order, shared by the tests of that kind in one process; or why it
// could not be started.
struct Peer {
  std::unique_ptr<ImapTestServer> server;
  std::unique_ptr<FilingProgram> program;
  std::vector<std::string> listed;
  std::string failure;
};

class FilingTest : public ::testing::TestWithParam<ImapServerKind> {
 protected:
  static void TearDownTestSuite() {
    peers_.clear();  // each program removes its home, each server its files
  }

  // Starts this kind's server the first time; a server that failed to
  // start fails every test of its kind at once, without another wait.
  void SetUp() override {
    Peer& peer = peers_[GetParam()];
    if (peer.server == nullptr && peer.failure.empty()) Start(peer);
    ASSERT_TRUE(peer.failure.empty()) << peer.failure;
    peer_ = &peer;
  }

  void Start(Peer& peer) {
    std::vector<testing::TestMailbox> mailboxes;
    for (const Mailbox& mailbox : Account()) {
      mailboxes.push_back({mailbox.name, mailbox.messages});
    }
    core::Result<std::unique_ptr<ImapTestServer>> started =
        testing::StartImapTestServer(GetParam(), mailboxes);
    if (!started.ok()) {
      peer.failure = core::Format("%s did not start: %s",
                                  testing::ImapServerName(GetParam()),
                                  started.error().message());
      return;
    }
    peer.server = std::move(started).value();
    peer.program = std::make_unique<FilingProgram>(
        peer.server->port(), peer.server->user(), peer.server->password(),
        peer.server->ca_file());
    peer_ = &peer;
    peer.listed = ListWithTestClient();
    if (peer.listed.empty()) peer.failure = "LIST with the test client failed";
  }

  // Mailbox names in the server's LIST order, which the walk follows.
  std::vector<std::string> ListWithTestClient() const {
    std::unique_ptr<testing::TlsTestClient> client = Connect();
    if (client == nullptr) return {};
    core::Result<std::string> reply = client->Command("l", "LIST \"\" \"*\"");
    EXPECT_OK(reply);
    std::vector<std::string> names;
    size_t start = 0;
    for (size_t end;
         reply.ok() && (end = reply->find("\r\n", start)) != std::string::npos;
         start = end + 2) {
      const std::string line = reply->substr(start, end - start);
      if (!line.starts_with("* LIST ")) continue;
      // The attributes, then four bytes of delimiter and space: "/" in
      // quotes, or NIL (imap4d's INBOX).
      std::string name = line.substr(line.find(") ") + 2 + 4);
      if (name.starts_with('"')) name = name.substr(1, name.size() - 2);
      names.push_back(name);
    }
    return names;
  }

  // A logged-in test client of our own, for looking at the mailboxes.
  std::unique_ptr<testing::TlsTestClient> Connect() const {
    core::Result<std::unique_ptr<testing::TlsTestClient>> client =
        testing::TlsTestClient::Connect(ImapTestServer::kHost, server().port(),
                                        server().ca_file(), "localhost");
    EXPECT_OK(client);
    if (!client.ok()) return nullptr;
    (void)(*client)->ReadLine();  // greeting
    core::Result<std::string> login = (*client)->Command(
        "a", "LOGIN " + server().user() + " " + server().password());
    EXPECT_TRUE(login.ok() && login->find("a OK") != std::string::npos);
    return std::move(client).value();
  }

  // The progress lines a run with `keeps` as its mailbox filter logs with
  // the default name filter, up to "Finished".
  std::vector<std::string> ExpectedWalk(
      const std::function<bool(const std::string&)>& keeps) const {
    std::vector<std::string> lines = program().StartLines(server().user());
    for (const std::string& name : peer_->listed) {
      if (!keeps(name)) {
        lines.push_back("Skipping filtered mailbox: \"" + name + "\"");
        continue;
      }
      for (const Mailbox& mailbox : Account()) {
        if (mailbox.name != name) continue;
        lines.insert(lines.end(), mailbox.lines.begin(), mailbox.lines.end());
      }
    }
    lines.push_back("Finished");
    return lines;
  }

  const ImapTestServer& server() const { return *peer_->server; }
  const FilingProgram& program() const { return *peer_->program; }
  const std::vector<std::string>& listed() const { return peer_->listed; }

  ProgramResult Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-destination", destination_});
    return program().Run(arguments);
  }

  // The files filed, with no temporary file left beside them.
  Files Filed() const { return FilesIn(destination_); }

  static std::map<ImapServerKind, Peer> peers_;
  Peer* peer_ = nullptr;
  TempDir temp_;
  // Two levels that do not exist yet: both are created.
  const std::string destination_ = temp_.Join("filed/receipts");
};

std::map<ImapServerKind, Peer> FilingTest::peers_;

TEST_P(FilingTest, StarKeepsTopLevelMailboxesAndFilesPrivately) {
  ASSERT_THAT(listed(),
              ::testing::IsSupersetOf({"INBOX", "Archive", "Archive/2024",
                                       "Faulty", "Faulty/Mail"}));
  ProgramResult result = Run({"-mailbox", "*"});
  EXPECT_EQ(result.exit_status, 0) << result.standard_error;
  EXPECT_EQ(result.standard_error, "");
  EXPECT_THAT(ProgressMessages(result.standard_output),
              ElementsAreArray(ExpectedWalk([](const std::string& name) {
                return name.find('/') == std::string::npos;
              })));
  EXPECT_EQ(Filed(), Union({kInboxFiles, kArchiveFiles}));
  EXPECT_EQ(ModeOf(temp_.Join("filed")), 0700u);
  EXPECT_EQ(ModeOf(destination_), 0700u);
  EXPECT_EQ(ModeOf(destination_ + "/a.storereceipt"), 0600u);
  EXPECT_EQ(ModeOf(destination_ + "/archive.storereceipt"), 0600u);
}

TEST_P(FilingTest, MailboxFilterPicksHierarchyLevelsAndExactNames) {
  const struct {
    std::string filter;
    Files files;
  } cases[] = {
      {"Archive/*", k2024Files},
      {"INBOX", kInboxFiles},
      {"inbox", {}},  // names compare with their case
      {"Archive*", kArchiveFiles},
      {"*/*", Union({k2024Files, kFaultyFiles})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    TempDir destination;
    ProgramResult result = program().Run(
        {"-destination", destination.path(), "-mailbox", c.filter});
    const bool faulty = c.filter == "*/*";
    EXPECT_EQ(result.exit_status, faulty ? 1 : 0) << result.standard_error;
    std::vector<std::string> messages =
        ProgressMessages(result.standard_output);
    if (faulty) messages.pop_back();  // the summary, tested below
    const std::string filter = c.filter;
    EXPECT_THAT(messages,
                ElementsAreArray(ExpectedWalk([&](const std::string& name) {
                  if (filter == "Archive/*") return name == "Archive/2024";
                  if (filter == "Archive*") return name == "Archive";
                  if (filter == "*/*") return name.find('/') != name.npos;
                  return name == filter;
                })));
    EXPECT_EQ(FilesIn(destination.path()), c.files);
  }
}

TEST_P(FilingTest, NameFilterEmptyDefaultAndCustom) {
  const struct {
    std::vector<std::string> name_option;
    Files files;
  } cases[] = {
      {{}, kInboxFiles},
      {{"-name", ""}, Union({kInboxFiles, {{"notes.pdf", "%PDF-1.4 notes"}}})},
      {{"-name", "*.pdf"}, {{"notes.pdf", "%PDF-1.4 notes"}}},
      {{"-name", "?.store[r]eceipt"}, kInboxFiles},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name_option.empty() ? "default" : c.name_option[1]);
    TempDir destination;
    std::vector<std::string> arguments = {"-destination", destination.path(),
                                          "-mailbox", "INBOX"};
    arguments.insert(arguments.end(), c.name_option.begin(),
                     c.name_option.end());
    ProgramResult result = program().Run(arguments);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(FilesIn(destination.path()), c.files);
    for (const auto& [name, content] : c.files) {
      EXPECT_THAT(ProgressMessages(result.standard_output),
                  ::testing::Contains("New attachment: \"" + name + "\""));
    }
  }
}

TEST_P(FilingTest, LeavesOtherFilesAloneUnlessToldToOverwrite) {
  ASSERT_EQ(Run({"-mailbox", "INBOX"}).exit_status, 0);
  const std::string filed = destination_ + "/a.storereceipt";
  temp_.WriteFile("filed/receipts/a.storereceipt", "edited by the user");
  ASSERT_EQ(chmod(filed.c_str(), 0640), 0);

  // The default run leaves the edited file alone and files the attachment
  // beside it under the next numbered name.
  std::vector<std::string> expected =
      ExpectedWalk([](const std::string& name) { return name == "INBOX"; });
  auto created = std::find(expected.begin(), expected.end(),
                           "New attachment: \"a.storereceipt\"");
  ASSERT_NE(created, expected.end());
  *created = "New attachment: \"a (2).storereceipt\"";
  ProgramResult again = Run({"-mailbox", "INBOX"});
  EXPECT_EQ(again.exit_status, 0);
  EXPECT_THAT(ProgressMessages(again.standard_output),
              ElementsAreArray(expected));
  const std::string content = kInboxFiles.at("a.storereceipt");
  EXPECT_EQ(Filed(), (Files{{"a.storereceipt", "edited by the user"},
                            {"a (2).storereceipt", content}}));

  // -skip-existing=false writes it again without asking whether it exists;
  // the file keeps the permission bits its owner gave it.
  expected.erase(created);
  ProgramResult overwrite = Run({"-mailbox", "INBOX", "-skip-existing=false"});
  EXPECT_EQ(overwrite.exit_status, 0);
  EXPECT_THAT(ProgressMessages(overwrite.standard_output),
              ElementsAreArray(expected));
  EXPECT_EQ(Filed(), (Files{{"a.storereceipt", content},
                            {"a (2).storereceipt", content}}));
  EXPECT_EQ(ModeOf(filed), 0640u);

  // The same bytes under the name are the attachment itself: skipped.
  ProgramResult skipped = Run({"-mailbox", "INBOX"});
  EXPECT_THAT(ProgressMessages(skipped.standard_output),
              Contains("Skipping existing attachment: \"a.storereceipt\""));
}

TEST_P(FilingTest, ErrorsAreSummedUpAndTheMailboxesStayUnread) {
  ProgramResult result = Run({});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_error, "");
  std::vector<std::string> messages = ProgressMessages(result.standard_output);
  ASSERT_FALSE(messages.empty());
  const std::string summary = messages.back();
  messages.pop_back();
  EXPECT_THAT(
      messages,
      ElementsAreArray(ExpectedWalk([](const std::string&) { return true; })));
  EXPECT_THAT(summary, ::testing::MatchesRegex(kSummary));
  // Everything sound was filed, nothing half-written was left.
  EXPECT_EQ(Filed(),
            Union({kInboxFiles, kArchiveFiles, k2024Files, kFaultyFiles}));

  // Quiet: the same files and status, nothing on standard output, and the
  // summary, line for line, on standard error as the one entry there.
  TempDir quiet_destination;
  ProgramResult quiet =
      program().Run({"-destination", quiet_destination.path(), "-quiet"});
  EXPECT_EQ(quiet.exit_status, 1);
  EXPECT_EQ(quiet.standard_output, "");
  EXPECT_THAT(testing::StandardErrorMessages(quiet.standard_error),
              ElementsAre(summary));
  EXPECT_EQ(FilesIn(quiet_destination.path()), Filed());

  // EXAMINE and BODY.PEEK[] left every message unseen.
  std::unique_ptr<testing::TlsTestClient> client = Connect();
  ASSERT_NE(client, nullptr);
  for (const Mailbox& mailbox : Account()) {
    SCOPED_TRACE(mailbox.name);
    core::Result<std::string> examined =
        client->Command("e", "EXAMINE \"" + mailbox.name + "\"");
    ASSERT_OK(examined);
    core::Result<std::string> flags = client->Command("f", "FETCH 1:* (FLAGS)");
    ASSERT_OK(flags);
    if (mailbox.messages.empty()) continue;
    EXPECT_THAT(*flags, HasSubstr("FLAGS ("));
    EXPECT_THAT(*flags, Not(HasSubstr("\\Seen")));
  }
}

// The packaged units run the program from a timer, quietly, where only
// standard error reaches the journal. Each unit's own command line, with
// the instance's configuration where the unit would read it: a run with
// errors leaves its summary on standard error.
TEST_P(FilingTest, PackagedUnitsLeaveTheSummaryOnStandardError) {
  const std::string instance = "shop";
  for (const char* kind : {"system", "user"}) {
    SCOPED_TRACE(kind);
    TempDir root;
    std::vector<std::string> command =
        UnitCommand(std::string(TESSALINE_SOURCE_DIR) + "/dist/systemd/" +
                        kind + "/tessaline@.service.in",
                    instance, root);
    ASSERT_FALSE(command.empty());
    // Where the unit looks for the instance's configuration: below /etc or
    // the user's configuration directory.
    const std::string config = std::string(kind) == "system"
                                   ? "etc/tessaline/" + instance
                                   : "config/tessaline/" + instance;
    std::filesystem::create_directories(
        std::filesystem::path(root.Join(config)).parent_path());
    // The unit's StateDirectory=, which systemd makes before the run.
    std::filesystem::create_directories(
        root.Join("state/tessaline/" + instance));
    const std::string netrc = root.WriteFile(
        config + ".netrc", "machine localhost login " + server().user() +
                               " password " + server().password() + "\n");
    const std::string destination = root.Join("receipts");
    root.WriteFile(
        config + ".conf",
        "server = localhost\nport = " + std::to_string(server().port()) +
            "\nnetrc = " + netrc + "\ndestination = " + destination + "\n");

    ProgramResult result =
        testing::RunProgram(command, program().Environment());
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_output, "");
    const std::vector<std::string> messages =
        testing::StandardErrorMessages(result.standard_error);
    ASSERT_EQ(messages.size(), 1u) << result.standard_error;
    EXPECT_THAT(messages[0], ::testing::MatchesRegex(kSummary));
    EXPECT_EQ(FilesIn(destination),
              Union({kInboxFiles, kArchiveFiles, k2024Files, kFaultyFiles}));
    // One state per account, in the state directory.
    const std::string state = std::string(kind) == "system"
                                  ? "state/tessaline/" + instance + "/state"
                                  : "state/tessaline/" + instance + ".state";
    EXPECT_THAT(testing::ReadFileOrEmpty(root.Join(state)),
                ::testing::StartsWith("tessaline-state 1\n"));
  }
}

TEST_P(FilingTest, QuietRunPrintsNothingAndSucceeds) {
  ProgramResult result = Run({"-mailbox", "Archive/2024", "-quiet"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(result.standard_error, "");
  EXPECT_EQ(Filed(), k2024Files);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FilingTest,
    ::testing::Values(ImapServerKind::kDovecot, ImapServerKind::kHoodiecrow,
                      ImapServerKind::kImap4d),
    [](const ::testing::TestParamInfo<ImapServerKind>& info) {
      return std::string(testing::ImapServerName(info.param));
    });

}  // namespace
}  // namespace tessaline
