// Reading back what a run printed and filed: the messages of its two
// logs and the files of a directory.
#ifndef TESSALINE_TESTS_TESSALINE_RUN_OUTPUT_H_
#define TESSALINE_TESTS_TESSALINE_RUN_OUTPUT_H_

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tessaline::testing {

// The messages of a log written with `prefix`: each line's date, time and
// prefix checked and removed, a line without them (the error summary's)
// joined to the message before it, and the time of "Reading e-mail[...]"
// checked and replaced by "T". A line that breaks the format is kept whole
// behind "unexpected: ".
inline std::vector<std::string> LogMessages(const std::string& output,
                                            const std::string& prefix) {
  const std::regex line_format(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )" +
                               prefix + "(.*)");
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
    if (std::regex_match(line, match, line_format)) {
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

// The messages of the progress log (standard output, "tessaline: ").
inline std::vector<std::string> ProgressMessages(const std::string& output) {
  return LogMessages(output, "tessaline: ");
}

// The messages of the standard logger (standard error, no prefix).
inline std::vector<std::string> StandardErrorMessages(
    const std::string& output) {
  return LogMessages(output, "");
}

// Moves the failed-fetch lines out of `output` into `reports`.
inline std::string SplitFetchReports(const std::string& output,
                                     std::vector<std::string>& reports) {
  static const std::regex kAttempt(
      "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6} "
      "\x1b\\[1;36mIMAP\\d+:[^\x1b]*\x1b\\[0m: \x1b\\[1;31m([^\x1b]*)"
      "\x1b\\[0m\n");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), kAttempt);
       it != std::sregex_iterator(); ++it) {
    reports.push_back((*it)[1].str());
  }
  return std::regex_replace(output, kAttempt, "");
}

// The messages of the standard logger's lines; a line without date and
// time is kept whole behind "unexpected: ".
inline std::vector<std::string> StandardMessages(const std::string& output) {
  static const std::regex kLine(
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([^\n]*)\n)");
  std::vector<std::string> messages;
  size_t start = 0;
  std::smatch match;
  while (start < output.size()) {
    const std::string rest = output.substr(start);
    if (std::regex_search(rest, match, kLine,
                          std::regex_constants::match_continuous)) {
      messages.push_back(match[1].str());
      start += match.length(0);
    } else {
      messages.push_back("unexpected: " + rest);
      break;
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

// The names of a directory's entries (not "." or ".."), sorted.
inline std::vector<std::string> EntryNames(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& [name, content] : FilesIn(path)) names.push_back(name);
  return names;
}

// Permission bits of a path; 0 when it cannot be queried.
inline mode_t ModeOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_TESSALINE_RUN_OUTPUT_H_
