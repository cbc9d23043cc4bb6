// What a failed operation means beyond its text.
#ifndef TESSALINE_IMAP_FAILURE_KIND_H_
#define TESSALINE_IMAP_FAILURE_KIND_H_

namespace tessaline::imap {

// What a failed operation means beyond its text, for a caller deciding
// what to do next.
enum class FailureKind {
  kOrdinary,     // the operation failed (or succeeded); others may not
  kNonexistent,  // refused with [NONEXISTENT]: what it names does not exist
  // The account cannot be reached in this run; every later command fails
  // at once:
  kUnreachable,   // a reopening failed all its attempts
  kOverQuota,     // a command was refused with [OVERQUOTA]
  kLoginRefused,  // a reopening's LOGIN was refused for good
};

// kUnreachable, kOverQuota and kLoginRefused.
bool IsAccountLost(FailureKind kind);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_FAILURE_KIND_H_
