// The mail of an ordinary inbox for the remote-link benchmark: HTML
// newsletters (text and HTML alternatives, some all ASCII, some with
// UTF-8 words, some with an inline photo) among the receipts of
// bench_messages.h.
#ifndef TESSALINE_BENCH_NEWSLETTER_MESSAGES_H_
#define TESSALINE_BENCH_NEWSLETTER_MESSAGES_H_

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bench_messages.h"

namespace tessaline::bench {

// Words of a newsletter in plain ASCII.
inline std::string AsciiWords(std::mt19937_64& rng, size_t count) {
  static const char* const kWords[] = {
      "This",    "week",   "new",      "offers",  "read",    "more",
      "our",     "team",   "event",    "update",  "members", "free",
      "spring",  "garden", "travel",   "recipes", "tips",    "story",
      "sign up", "today",  "discount", "the",     "and",     "with"};
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += i % 12 == 0 ? "\r\n" : " ";
    text += kWords[rng() % (sizeof(kWords) / sizeof(*kWords))];
  }
  return text;
}

// A newsletter of about 15 to 40 KB of text and HTML, in UTF-8 when
// `utf8` (else all ASCII); with `photo_bytes` > 0 the HTML sits in a
// multipart/related beside an inline JPEG of that many bytes.
inline std::string MakeNewsletter(std::mt19937_64& rng, int number, bool utf8,
                                  size_t photo_bytes) {
  const std::string id = std::to_string(number);
  auto words = [&](size_t count) {
    return utf8 ? Words(rng, count) : AsciiWords(rng, count);
  };
  const std::string text = words(400 + rng() % 600);
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
      "body{font-family:sans-serif}td{padding:8px}.button{color:#fff}"
      "</style></head><body><table width=\"600\" align=\"center\">";
  for (int row = 0, rows = 10 + static_cast<int>(rng() % 30); row < rows;
       ++row) {
    html += "<tr><td><h2>" + words(5) + "</h2><p>" + words(40 + rng() % 60) +
            "</p><a class=\"button\" href=\"https://news.example/" + id + "/" +
            std::to_string(row) + "?utm_source=newsletter\">" + words(3) +
            "</a></td></tr>\r\n";
  }
  if (photo_bytes > 0) {
    html += "<tr><td><img src=\"cid:photo-" + id + "@news.example\"></td></tr>";
  }
  html += "</table></body></html>";

  const std::string alternative =
      "Content-Type: multipart/alternative; boundary=\"alt-" + id +
      "\"\r\n\r\n--alt-" + id +
      "\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
      QuotedPrintable(text) + "\r\n--alt-" + id +
      "\r\nContent-Type: text/html; charset=utf-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
      QuotedPrintable(html) + "\r\n--alt-" + id + "--\r\n";
  std::string body;
  if (photo_bytes == 0) {
    body = alternative;
  } else {
    const std::string jpeg =
        "\xFF\xD8\xFF\xE0" + RandomBytes(rng, photo_bytes) + "\xFF\xD9";
    body = "Content-Type: multipart/related; boundary=\"rel-" + id +
           "\"\r\n\r\n--rel-" + id + "\r\n" + alternative + "\r\n--rel-" + id +
           "\r\nContent-Type: image/jpeg; name=\"photo-" + id +
           ".jpg\"\r\nContent-Disposition: inline; filename=\"photo-" + id +
           ".jpg\"\r\nContent-ID: <photo-" + id +
           "@news.example>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           Base64Lines(jpeg) + "--rel-" + id + "--\r\n";
  }
  return "Return-Path: <bounce-" + id +
         "@news.example>\r\n"
         "From: News <news@news.example>\r\n"
         "To: Reader <reader@example.org>\r\n"
         "Subject: This week's news, issue " +
         id +
         "\r\n"
         "Date: Wed, 3 Apr 2024 08:00:00 +0000\r\n"
         "Message-ID: <" +
         id +
         ".news@news.example>\r\n"
         "List-Unsubscribe: <https://news.example/unsubscribe/" +
         id +
         ">\r\n"
         "MIME-Version: 1.0\r\n" +
         body;
}

// The inbox of the remote-link benchmark: `messages` messages of about
// `bytes` in all, every tenth (up to `receipts`) a receipt of
// bench_messages.h, the rest newsletters, every third of them with a
// photo sized so that the whole comes to `bytes`; half the newsletters
// are all ASCII. The same arguments give the same mail.
inline std::vector<std::string> MakeRemoteInbox(int messages, int receipts,
                                                double bytes) {
  auto is_receipt = [&](int i) {
    const int every = receipts > 0 ? std::max(1, messages / receipts) : 0;
    return every > 0 && i % every == 0 && i / every <= receipts;
  };
  auto has_photo = [](int i) { return i % 3 == 1; };
  // One pass without photos finds what the photos must add.
  auto make = [&](size_t photo_bytes) {
    std::mt19937_64 rng(2024), photo_rng(7);
    std::vector<std::string> inbox;
    for (int i = 1; i <= messages; ++i) {
      if (is_receipt(i)) {
        inbox.push_back(MakeReceipt(rng, i));
      } else {
        const size_t photo =
            has_photo(i) && photo_bytes > 0
                ? photo_bytes / 2 + photo_rng() % (photo_bytes + 1)
                : 0;
        inbox.push_back(MakeNewsletter(rng, i, i % 2 == 0, photo));
      }
    }
    return inbox;
  };
  std::vector<std::string> inbox = make(0);
  double without = 0;
  int photos = 0;
  for (int i = 1; i <= messages; ++i) {
    without += static_cast<double>(inbox[i - 1].size());
    photos += !is_receipt(i) && has_photo(i);
  }
  if (photos == 0 || without >= bytes) return inbox;
  // Base64 in lines of 76 and CR LF: 78 bytes for every 57.
  const double per_photo = (bytes - without) / photos * 57 / 78;
  return make(static_cast<size_t>(per_photo));
}

}  // namespace tessaline::bench

#endif  // TESSALINE_BENCH_NEWSLETTER_MESSAGES_H_
