// Runs the built tessaline against a test server on 127.0.0.1 and reads
// back what it printed and filed.
#ifndef TESSALINE_TESTS_TESSALINE_FILING_PROGRAM_H_
#define TESSALINE_TESTS_TESSALINE_FILING_PROGRAM_H_

#include <chrono>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tessaline/run_output.h"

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
  std::vector<std::string> Command(
      const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = {TESSALINE_BINARY, "-server",
                                        "localhost", "-port",
                                        std::to_string(port_)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
  }

  // The whole environment the program runs with.
  std::vector<std::string> Environment() const {
    return {"HOME=" + home_.path(), "SSL_CERT_FILE=" + ca_file_, "TZ=UTC"};
  }

  // Runs Command(arguments); kills it after `timeout`.
  ProgramResult Run(
      const std::vector<std::string>& arguments,
      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return RunProgram(Command(arguments), Environment(), timeout);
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

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_TESSALINE_FILING_PROGRAM_H_
