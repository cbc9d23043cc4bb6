#include "token/messages.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "application/core/output.h"

namespace tessaline::token {

void Say(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char header[64];
  std::strftime(header, sizeof header,
                "%Y/%m/%d %H:%M:%S tessaline-token: ", &local);
  std::string line(header);
  line += message;
  line += '\n';
  // Standard error is where a failure would be reported.
  (void)core::StandardErrorOutput().Write(line);
}

}  // namespace tessaline::token
