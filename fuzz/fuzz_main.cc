// The libFuzzer entry of one target; TESSALINE_FUZZ_TARGET names it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_target.h"

namespace {

// The lookup runs on the first call only; the static keeps its result for later inputs. An unknown
// name aborts before any input reaches a parser.
const tessaline::fuzz::FuzzTarget& Target() {
  static const tessaline::fuzz::FuzzTarget* target =
      tessaline::fuzz::FindFuzzTarget(TESSALINE_FUZZ_TARGET);
  if (target == nullptr) {
    std::fprintf(stderr, "no fuzz target named %s\n", TESSALINE_FUZZ_TARGET);
    std::abort();
  }
  return *target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tessaline::core::Error error =
      Target().run({reinterpret_cast<const char*>(data), size});
  // libFuzzer records a crash as a finding, so a broken property must end in abort(); returning 0
  // would count the input as passed.
  if (error) {
    std::fprintf(stderr, "fuzz-%s: %s\n", TESSALINE_FUZZ_TARGET,
                 error.message().c_str());
    std::abort();
  }
  return 0;
}
