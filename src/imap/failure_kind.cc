/*
 * Tells the failures that rule out later commands from the others.
 */
#include "imap/failure_kind.h"

namespace tessaline::imap {

bool IsAccountLost(FailureKind kind) {
  return kind == FailureKind::kUnreachable || kind == FailureKind::kOverQuota ||
         kind == FailureKind::kLoginRefused;
}

}  // namespace tessaline::imap
