// The inbox of the remote-link benchmark: the mixed mailbox of
// bench_messages.h (receipts among newsletters, half of them all ASCII,
// some with photos, a few with an invitation) at a given count and size.
#ifndef TESSALINE_BENCH_REMOTE_INBOX_H_
#define TESSALINE_BENCH_REMOTE_INBOX_H_

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bench_messages.h"

namespace tessaline::bench {

// `messages` messages of about `bytes` in all: `receipts` of them spread
// evenly, the rest newsletters. A newsletter gets photos (up to three,
// 20 to 100 KB each) while the inbox so far is short of its share of
// `bytes`. The same arguments give the same mail.
inline std::vector<std::string> MakeRemoteInbox(int messages, int receipts,
                                                double bytes) {
  constexpr double kNewsletter = 45e3;  // a newsletter without photos
  constexpr double kPhoto = 82e3;       // a photo in base64, on average
  const int every = receipts > 0 ? std::max(1, messages / receipts) : 0;
  std::mt19937_64 rng(2024);
  std::vector<std::string> inbox;
  double total = 0;
  for (int i = 1; i <= messages; ++i) {
    if (every > 0 && i % every == 0 && i / every <= receipts) {
      inbox.push_back(MakeReceipt(rng, i));
    } else {
      const double short_by = bytes * i / messages - total - kNewsletter;
      const int photos = std::clamp(static_cast<int>(short_by / kPhoto), 0, 3);
      inbox.push_back(MakeNewsletter(rng, i, i % 2 == 0, photos, i % 7 == 3));
    }
    total += static_cast<double>(inbox.back().size());
  }
  return inbox;
}

}  // namespace tessaline::bench

#endif  // TESSALINE_BENCH_REMOTE_INBOX_H_
