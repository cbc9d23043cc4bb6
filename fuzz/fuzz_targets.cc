/*
 * Pairs target names with their functions in one constant table, which is both listed whole and
 * searched by name.
 */
#include <algorithm>

#include "fuzz_target.h"

namespace tessaline::fuzz {

namespace {

// A target without a row here still compiles but is neither listed nor found.
constexpr FuzzTarget kTargets[] = {
    {"address", FuzzAddress},
    {"config", FuzzConfig},
    {"content_field", FuzzContentField},
    {"encoded_words", FuzzEncodedWords},
    {"fetch_reply", FuzzFetchReply},
    {"glob", FuzzGlob},
    {"list_line", FuzzListLine},
    {"message", FuzzMessage},
    {"netrc", FuzzNetrc},
    {"options", FuzzOptions},
    {"part_content", FuzzPartContent},
    {"reply_reader", FuzzReplyReader},
    {"sasl_refusal", FuzzSaslRefusal},
    {"state_file", FuzzStateFile},
    {"token_store", FuzzTokenStore},
};

}  // namespace

std::span<const FuzzTarget> FuzzTargets() { return kTargets; }

const FuzzTarget* FindFuzzTarget(std::string_view name) {
  const auto* found = std::find_if(
      std::begin(kTargets), std::end(kTargets),
      [&](const FuzzTarget& target) { return target.name == name; });
  // A miss leaves `found` one past the last row, which must not be dereferenced; "Netrc" misses,
  // as case counts.
  return found == std::end(kTargets) ? nullptr : found;
}

}  // namespace tessaline::fuzz
