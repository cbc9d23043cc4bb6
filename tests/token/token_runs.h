// Runs the built tessaline-token against the test token endpoint: to its
// end, or in the background for the flows a browser takes part in.
#ifndef TESSALINE_TESTS_TOKEN_TOKEN_RUNS_H_
#define TESSALINE_TESTS_TOKEN_TOKEN_RUNS_H_

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/token_endpoint.h"
#include "token/store_file.h"

namespace tessaline::testing {

// The environment the program runs with: the test CA trusted, UTC.
inline std::vector<std::string> TokenEnvironment() {
  return {"SSL_CERT_FILE=" + GetTestCertificates().ca_file, "TZ=UTC",
          "PATH=/usr/bin:/bin"};
}

inline ProgramResult RunTokenProgram(
    const std::vector<std::string>& arguments,
    std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  std::vector<std::string> command = {TESSALINE_TOKEN_BINARY};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command, TokenEnvironment(), timeout);
}

// The program in the background, its standard output and error in
// `log_file`.
inline core::Result<ServerProcess> StartTokenProgram(
    const std::vector<std::string>& arguments, const std::string& log_file) {
  std::vector<std::string> command = {"/usr/bin/env", "-i"};
  for (const std::string& variable : TokenEnvironment()) {
    command.push_back(variable);
  }
  command.push_back(TESSALINE_TOKEN_BINARY);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return ServerProcess::Spawn("tessaline-token", command, log_file);
}

// Waits up to `limit` for the process to end; its wait status, or -1.
inline int WaitForEnd(ServerProcess& process, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::optional<int> status = process.Ended()) return *status;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

// A store of `provider` whose access token "at-0" has expired and whose
// refresh token is "rt-0", pointing at the endpoint.
inline token::TokenStore ExpiredStore(const TokenEndpoint& endpoint,
                                      const std::string& provider) {
  token::TokenStore store;
  store.provider = provider;
  store.client_id = "client-1";
  store.token_endpoint = endpoint.ProviderUrl("/token");
  if (provider == "google") {
    store.client_secret = core::Secret(std::string("g-secret-7f3"));
    store.scope = "https://mail.google.com/";
    store.authorization_endpoint = endpoint.ProviderUrl("/auth");
  } else {
    store.tenant = "common";
    store.scope =
        "https://outlook.office.com/IMAP.AccessAsUser.All offline_access";
    store.device_endpoint = endpoint.ProviderUrl("/devicecode");
  }
  store.access_token = core::Secret(std::string("at-0"));
  store.expires_at = std::time(nullptr) - 10;
  store.refresh_token = core::Secret(std::string("rt-0"));
  return store;
}

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_TOKEN_TOKEN_RUNS_H_
