// The state file's contents and its text format (docs/state-format.md):
// which account and filing parameters it belongs to, and per mailbox the
// UIDs that are done and those that failed.
#ifndef TESSALINE_TESSALINE_STATE_FORMAT_H_
#define TESSALINE_TESSALINE_STATE_FORMAT_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "application/core/result.h"
#include "tessaline/uid_set.h"

namespace tessaline {

inline constexpr std::string_view kStateMagic = "tessaline-state";
inline constexpr uint32_t kStateVersion = 1;

// The account a state belongs to.
struct StateAccount {
  std::string server;
  uint32_t port = 0;  // 1 to 65535
  std::string login;
  bool operator==(const StateAccount&) const = default;
};

// What decides which files a message yields. When any of them differs from
// a run's, the state's done sets do not hold for that run.
struct FilingParameters {
  std::string name_pattern;  // the attachment name glob
  std::string destination;   // as given
  uint32_t decoder_generation = 0;
  bool operator==(const FilingParameters&) const = default;
};

// What a state remembers of one mailbox.
struct MailboxState {
  std::string name;           // as listed; any bytes but CR, LF and NUL
  uint32_t uidvalidity = 0;   // 1 to 4294967295
  uint32_t uidnext = 0;       // the UIDNEXT last seen; 0 when none was given
  int64_t last_seen_day = 0;  // days since 1970-01-01 (UTC) it was listed
  UidSet done;
  std::map<Uid, uint32_t> failed;  // UID -> how often it failed, >= 1
  bool operator==(const MailboxState&) const = default;
};

struct State {
  StateAccount account;
  FilingParameters filing;
  std::vector<MailboxState> mailboxes;  // names unique
  bool operator==(const State&) const = default;
};

// The file's bytes, checksum line included.
std::string SerializeState(const State& state);

// The last line of a file whose other lines are `body`: "checksum " and the
// CRC-32 (zlib's, of ISO 3309) of `body` as eight lower-case hex digits.
std::string StateChecksumLine(std::string_view body);

enum class StateFileStatus {
  kOk,
  kCorrupt,       // zero bytes, wrong magic or checksum, a grammar error
  kNewerVersion,  // written by a later program: left alone
  kOtherAccount,  // sound, but of another server, port or login
};

struct StateFileRead {
  StateFileStatus status = StateFileStatus::kCorrupt;
  State state;         // with kOk (and kOtherAccount: the other one's)
  core::Error reason;  // why, unless kOk
};

// Reads a state file's bytes. Nothing is taken from a file that does not
// end in the checksum of everything before it, so a truncated file is
// corrupt however sound its beginning looks.
StateFileRead ParseState(std::string_view bytes);

// ParseState, and kOtherAccount for a sound state of another account.
StateFileRead ReadStateFor(std::string_view bytes, const StateAccount& account);

// Days since 1970-01-01 and back, for the "seen" dates (proleptic
// Gregorian). Parse fails unless `text` is a real date YYYY-MM-DD of the
// years 1970 to 9999.
std::string FormatDay(int64_t day);
bool ParseDay(std::string_view text, int64_t& day);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_STATE_FORMAT_H_
