// The bodies of the fuzz targets as plain functions, so that the fuzzers
// and the regression test run every input the same way.
#ifndef TESSALINE_FUZZ_FUZZ_TARGET_H_
#define TESSALINE_FUZZ_FUZZ_TARGET_H_

#include <span>
#include <string_view>

#include "application/core/result.h"

namespace tessaline::fuzz {

// Runs one input through a parser the way its fuzz target does. Returns an
// error naming the property that failed to hold; memory faults and
// undefined behaviour are left to the sanitizers.
using FuzzEntry = core::Error (*)(std::string_view input);

struct FuzzTarget {
  std::string_view name;  // "netrc" for fuzz-netrc and fuzz/netrc_fuzz.cc
  FuzzEntry run;
};

// Every target, one per fuzz/<name>_fuzz.cc.
std::span<const FuzzTarget> FuzzTargets();
// The target called `name`, or nullptr.
const FuzzTarget* FindFuzzTarget(std::string_view name);

core::Error FuzzAddress(std::string_view input);
core::Error FuzzConfig(std::string_view input);
core::Error FuzzContentField(std::string_view input);
core::Error FuzzEncodedWords(std::string_view input);
core::Error FuzzFetchReply(std::string_view input);
core::Error FuzzGlob(std::string_view input);
core::Error FuzzListLine(std::string_view input);
core::Error FuzzMessage(std::string_view input);
core::Error FuzzNetrc(std::string_view input);
core::Error FuzzOptions(std::string_view input);
core::Error FuzzPartContent(std::string_view input);
core::Error FuzzReplyReader(std::string_view input);
core::Error FuzzSaslRefusal(std::string_view input);
core::Error FuzzStateFile(std::string_view input);
core::Error FuzzTokenStore(std::string_view input);

}  // namespace tessaline::fuzz

#endif  // TESSALINE_FUZZ_FUZZ_TARGET_H_
