// Runs the built tessaline against a test server on 127.0.0.1 and reads
// back what it printed and filed.
#ifndef TESSALINE_TESTS_TESSALINE_FILING_PROGRAM_H_
#define TESSALINE_TESTS_TESSALINE_FILING_PROGRAM_H_

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tessaline::testing {

// The program with HOME in a fresh directory whose ~/.netrc holds the
// credentials for "localhost", SSL_CERT_FILE naming the test CA and TZ
// set to UTC.
class FilingProgram {
 public:
  FilingProgram(int port, const std::string& user, const std::string& password,
                const std::string& ca_file)
      : port_(port), ca_file_(ca_file) {
    home_.WriteFile(".netrc", "machine localhost login " + user + " password " +
                                  password + "\n");
  }

  // tessaline -server localhost -port <port>, then `arguments`.
  ProgramResult Run(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = {TESSALINE_BINARY, "-server",
                                        "localhost", "-port",
                                        std::to_string(port_)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProgram(command, {"HOME=" + home_.path(),
                                "SSL_CERT_FILE=" + ca_file_, "TZ=UTC"});
  }

  // The lines a run logs before its walk.
  std::vector<std::string> StartLines(const std::string& user) const {
    return {"Reading netrc: \"~/.netrc\"",
            "Looking for credentials for: \"localhost\"",
            "Connecting to: " + user + "@localhost:" + std::to_string(port_)};
  }

 private:
  TempDir home_;
  int port_;
  std::string ca_file_;
};

// The messages of the progress log: each line's date, time and prefix
// checked and removed, a line without them (the error summary's) joined to
// the message before it, and the time of "Reading e-mail[...]" checked
// and replaced by "T". A line that breaks the format is kept whole behind
// "unexpected: ".
inline std::vector<std::string> ProgressMessages(const std::string& output) {
  static const std::regex kLine(
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} tessaline: (.*))");
  static const std::regex kReceived(
      R"(^Reading e-mail\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z\])");
  std::vector<std::string> messages;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    std::smatch match;
    if (std::regex_match(line, match, kLine)) {
      messages.push_back(
          std::regex_replace(match[1].str(), kReceived, "Reading e-mail[T]"));
    } else if (!messages.empty() &&
               messages.back().starts_with("Encountered ")) {
      messages.back() += "\n" + line;
    } else {
      messages.push_back("unexpected: " + line);
    }
  }
  return messages;
}

// Every entry of a directory (not "." or ".."), by name, with its content
// for regular files.
inline std::map<std::string, std::string> FilesIn(const std::string& path) {
  std::map<std::string, std::string> files;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      files[name] = ReadFileOrEmpty(path + "/" + name);
    }
    closedir(dir);
  }
  return files;
}

// Permission bits of a path; 0 when it cannot be queried.
inline mode_t ModeOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_TESSALINE_FILING_PROGRAM_H_
