// The floor of a filing run: a client of the benchmarks' own that does
// only what any client must to move the same mail, run as a child
// process (kFloorSwitch, handed to RunFloorClient by the benchmark's
// main). It signs in with LOGIN, sends LIST and EXAMINE "INBOX", finds
// the UIDs to fetch, fetches each and writes bodies the way the program
// writes an attachment (a fresh temporary, fdatasync, rename, then a sync
// of the directory per message).
//
//   window 0   per UID the two commands the program sends one at a time
//              (UID FETCH <uid> ALL, then UID FETCH <uid> BODY.PEEK[]);
//   window N   one UID FETCH <uid> (UID INTERNALDATE BODY.PEEK[]) per UID,
//              up to N of them sent before their replies are read.
//
// With a state file it syncs: the file keeps "UIDVALIDITY UIDNEXT" of the
// last run; an unchanged pair means nothing to fetch and no search, a
// higher UIDNEXT a UID SEARCH UID <old UIDNEXT>:* (whose answer may hold
// the highest UID even when it is below the range), anything else a full
// walk with UID SEARCH ALL.
#ifndef TESSALINE_BENCH_FLOOR_CLIENT_H_
#define TESSALINE_BENCH_FLOOR_CLIENT_H_

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "application/core/format.h"
#include "child_process.h"
#include "support/dovecot_server.h"
#include "support/tls_test_client.h"

namespace tessaline::bench {

inline constexpr char kFloorSwitch[] = "--floor-client";

struct FloorOptions {
  int port = 0;
  std::string ca_file;
  std::string user;
  std::string password;
  std::string destination;
  bool sync = true;
  int window = 0;
  std::string state_file;  // empty: no state, every UID
  // Only bodies holding these bytes are written (empty: every body).
  std::string written_if;
};

// A floor client of the test user of `server`, reached at `port` (the
// server's or a proxy's), writing into `destination`.
inline FloorOptions FloorOf(const testing::DovecotServer& server, int port,
                            const std::string& destination) {
  FloorOptions options;
  options.port = port;
  options.ca_file = server.ca_file();
  options.user = server.user();
  options.password = server.password();
  options.destination = destination;
  return options;
}

// The arguments that start a floor client: the benchmark's own binary,
// kFloorSwitch and the options.
inline std::vector<std::string> FloorArguments(const std::string& self,
                                               const FloorOptions& options) {
  return {self,
          kFloorSwitch,
          std::to_string(options.port),
          options.ca_file,
          options.user,
          options.password,
          options.destination,
          options.sync ? "sync" : "nosync",
          std::to_string(options.window),
          options.state_file.empty() ? "-" : options.state_file,
          options.written_if.empty() ? "-" : options.written_if};
}

inline constexpr int kFloorArgc = 11;

inline FloorOptions ParseFloorArguments(char** argv) {
  FloorOptions options;
  options.port = std::atoi(argv[2]);
  options.ca_file = argv[3];
  options.user = argv[4];
  options.password = argv[5];
  options.destination = argv[6];
  options.sync = std::string_view(argv[7]) == "sync";
  options.window = std::atoi(argv[8]);
  if (std::string_view(argv[9]) != "-") options.state_file = argv[9];
  if (std::string_view(argv[10]) != "-") options.written_if = argv[10];
  return options;
}

// The UIDs of a "* SEARCH ..." reply.
inline std::vector<long> SearchedUids(const std::string& reply) {
  std::vector<long> uids;
  std::istringstream lines(reply);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("* SEARCH")) continue;
    std::istringstream words(line.substr(8));
    long uid;
    while (words >> uid) uids.push_back(uid);
  }
  return uids;
}

// The number after "[<code> " in a reply, or -1.
inline long ResponseCodeNumber(const std::string& reply,
                               std::string_view code) {
  const size_t at = reply.find("[" + std::string(code) + " ");
  if (at == std::string::npos) return -1;
  return std::strtol(reply.c_str() + at + code.size() + 2, nullptr, 10);
}

// The literal of a "* n FETCH (... BODY[] {size}\r\n<literal>)" reply.
inline std::string_view BodyLiteral(std::string_view reply) {
  const size_t open = reply.find("BODY[] {");
  if (open == std::string_view::npos) return {};
  const size_t start = reply.find("}\r\n", open);
  if (start == std::string_view::npos) return {};
  const size_t size = std::strtoul(reply.data() + open + 8, nullptr, 10);
  const size_t from = start + 3;
  return reply.substr(from, std::min(size, reply.size() - from));
}

// Writes `bytes` as `name` in `directory` the way tessaline writes an
// attachment: a fresh temporary, the bytes, fdatasync, rename.
inline bool WriteThroughTemporary(const std::string& directory,
                                  const std::string& name,
                                  std::string_view bytes, bool sync) {
  std::string temporary = directory + "/.floor-XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    ok = written > 0;
    if (ok) bytes.remove_prefix(static_cast<size_t>(written));
  }
  ok = ok && (!sync || fdatasync(fd) == 0);
  ok = ok && rename(temporary.c_str(), (directory + "/" + name).c_str()) == 0;
  close(fd);
  return ok;
}

inline bool SyncDirectory(const std::string& directory) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// The UIDs a syncing floor fetches, from EXAMINE's reply and the state
// file; sends the search it needs. Sets `uid_validity` and `uid_next`.
inline core::Result<std::vector<long>> UidsToFetch(
    const FloorOptions& options, const std::string& examined,
    const std::function<core::Result<std::string>(const std::string&)>& command,
    long& uid_validity, long& uid_next) {
  uid_validity = ResponseCodeNumber(examined, "UIDVALIDITY");
  uid_next = ResponseCodeNumber(examined, "UIDNEXT");
  long kept_validity = -1, kept_next = -1;
  if (!options.state_file.empty()) {
    std::ifstream(options.state_file) >> kept_validity >> kept_next;
  }
  const bool same = kept_validity == uid_validity && kept_validity > 0;
  if (same && kept_next == uid_next) return std::vector<long>();
  const bool newer = same && kept_next > 0 && uid_next > kept_next;
  core::Result<std::string> found =
      command(newer ? core::Format("UID SEARCH UID %d:*", kept_next)
                    : std::string("UID SEARCH ALL"));
  if (!found.ok()) return found.error();
  std::vector<long> uids = SearchedUids(*found);
  if (newer) {
    std::erase_if(uids, [&](long uid) { return uid < kept_next; });
  }
  return uids;
}

inline int RunFloorClient(const FloorOptions& options) {
  using testing::TlsTestClient;
  core::Result<std::unique_ptr<TlsTestClient>> client = TlsTestClient::Connect(
      testing::DovecotServer::kHost, options.port, options.ca_file, "localhost",
      std::chrono::seconds(60));
  if (!client.ok()) {
    std::fprintf(stderr, "floor: %s\n", client.error().message().c_str());
    return 1;
  }
  TlsTestClient& imap = **client;
  int tag = 0;
  auto command = [&](const std::string& text) -> core::Result<std::string> {
    return imap.Command(core::Format("f%d", ++tag), text);
  };
  auto fail = [](const core::Error& error) {
    std::fprintf(stderr, "floor: %s\n", error.message().c_str());
    return 1;
  };
  core::Result<std::string> reply = imap.ReadLine();  // greeting
  for (const std::string& text :
       {"LOGIN \"" + options.user + "\" \"" + options.password + "\"",
        std::string("LIST \"\" \"*\""), std::string("EXAMINE \"INBOX\"")}) {
    if (!reply.ok()) break;
    reply = command(text);
  }
  if (!reply.ok()) return fail(reply.error());
  long uid_validity = 0, uid_next = 0;
  core::Result<std::vector<long>> uids =
      UidsToFetch(options, *reply, command, uid_validity, uid_next);
  if (!uids.ok()) return fail(uids.error());

  auto file = [&](long uid, const std::string& fetched) {
    const std::string_view body = BodyLiteral(fetched);
    if (body.empty()) {
      std::fprintf(stderr, "floor: no body for UID %ld\n", uid);
      return false;
    }
    if (!options.written_if.empty() &&
        body.find(options.written_if) == std::string_view::npos) {
      return true;
    }
    const std::string& directory = options.destination;
    if (!WriteThroughTemporary(directory, std::to_string(uid) + ".eml", body,
                               options.sync) ||
        (options.sync && !SyncDirectory(directory))) {
      std::fprintf(stderr, "floor: writing %ld: %s\n", uid,
                   std::strerror(errno));
      return false;
    }
    return true;
  };

  if (options.window <= 0) {
    for (long uid : *uids) {
      for (const char* items : {" ALL", " BODY.PEEK[]"}) {
        core::Result<std::string> fetched =
            command(core::Format("UID FETCH %d%s", uid, items));
        if (!fetched.ok()) return fail(fetched.error());
        if (items[1] == 'B' && !file(uid, *fetched)) return 1;
      }
    }
  } else {
    // A sliding window: a command goes out as each one completes. The
    // server may answer commands in flight together, so a FETCH response
    // is known by its UID, not by the command that follows it.
    std::deque<std::string> in_flight;  // tags, oldest first
    size_t next = 0;
    while (next < uids->size() || !in_flight.empty()) {
      std::string commands;
      while (next < uids->size() &&
             in_flight.size() < static_cast<size_t>(options.window)) {
        const std::string name = core::Format("f%d", ++tag);
        commands +=
            core::Format("%s UID FETCH %d (UID INTERNALDATE BODY.PEEK[])\r\n",
                         name, (*uids)[next++]);
        in_flight.push_back(name);
      }
      if (!commands.empty()) {
        if (core::Error error = imap.Write(commands)) return fail(error);
      }
      core::Result<std::string> response = imap.ReadResponse();
      if (!response.ok()) return fail(response.error());
      if (response->starts_with("* ")) {
        const size_t line_end = response->find('\n');
        const size_t uid_at = response->find("UID ");
        if (uid_at < line_end && response->find(" FETCH ") < line_end &&
            !file(std::strtol(response->c_str() + uid_at + 4, nullptr, 10),
                  *response)) {
          return 1;
        }
        continue;
      }
      const std::string completion = in_flight.front() + " OK";
      if (!response->starts_with(completion)) {
        std::fprintf(stderr, "floor: %s", response->c_str());
        return 1;
      }
      in_flight.pop_front();
    }
  }
  if (!options.state_file.empty()) {
    std::ofstream(options.state_file)
        << uid_validity << " " << uid_next << "\n";
  }
  return 0;
}

// The main of a benchmark that runs floors and measured children: the
// child sides of kFloorSwitch and kMeasureSwitch, else `bench`.
inline int FloorBenchMain(int argc, char** argv, int (*bench)(int, char**)) {
  if (argc == kFloorArgc && std::string_view(argv[1]) == kFloorSwitch) {
    return RunFloorClient(ParseFloorArguments(argv));
  }
  if (argc >= 4 && std::string_view(argv[1]) == kMeasureSwitch) {
    return MeasureChild(argv[2], argv + 3);
  }
  return bench(argc, argv);
}

}  // namespace tessaline::bench

#endif  // TESSALINE_BENCH_FLOOR_CLIENT_H_
