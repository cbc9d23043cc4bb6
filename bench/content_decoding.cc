// Throughput of content decoding against simple baselines, in one run:
//   base64 through the input filter vs a plain table-driven decoder,
//   quoted-printable through the repairs vs memcpy,
//   windows-1252 to UTF-8 vs memcpy,
//   text parts in plain ASCII decoded for their bytes alone vs with every
//   charset result (detection included).
// Prints MB/s for each and the ratios. Run: build/bench/bench-content_decoding
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "mime/charset/charset.h"
#include "mime/part_content.h"
#include "mime/transfer_encoding/base64.h"
#include "mime/transfer_encoding/quoted_printable.h"

namespace {

using tessaline::mime::ContentResults;
using tessaline::mime::ConvertToUtf8Text;
using tessaline::mime::DecodeBase64;
using tessaline::mime::DecodePartContent;
using tessaline::mime::DecodeQuotedPrintable;

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// CPU time of this thread: the machine is shared, and wall time would
// count other processes' turns.
double ThreadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// Best of a few runs, in MB/s over `bytes` input bytes.
double MegabytesPerSecond(size_t bytes, const std::function<void()>& run) {
  double best = 1e30;
  for (int i = 0; i < 7; ++i) {
    const double start = ThreadSeconds();
    run();
    best = std::min(best, ThreadSeconds() - start);
  }
  return bytes / best / 1e6;
}

std::string Base64Body(size_t decoded_size) {
  std::mt19937 random(1);
  std::string encoded;
  encoded.reserve(decoded_size / 3 * 4 + decoded_size / 57 * 2 + 8);
  int column = 0;
  for (size_t i = 0; i + 3 <= decoded_size; i += 3) {
    const uint32_t group = random() & 0xFFFFFF;
    for (int shift = 18; shift >= 0; shift -= 6) {
      encoded += kAlphabet[group >> shift & 63];
    }
    if ((column += 4) == 76) {
      encoded += "\r\n";
      column = 0;
    }
  }
  return encoded;
}

// The reference: four characters to three bytes through a table, stepping
// over line breaks between groups; no filtering and no repairs.
void PlainBase64Decode(const std::string& in, std::string* out) {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i;
    return t;
  }();
  out->resize(in.size() / 4 * 3);
  auto* dst = reinterpret_cast<uint8_t*>(out->data());
  const auto* src = reinterpret_cast<const uint8_t*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i + 4 <= n) {
    if (src[i] == '\r') {
      i += 2;
      continue;
    }
    const uint32_t group = table[src[i]] << 18 | table[src[i + 1]] << 12 |
                           table[src[i + 2]] << 6 | table[src[i + 3]];
    dst[0] = group >> 16;
    dst[1] = group >> 8;
    dst[2] = group;
    dst += 3;
    i += 4;
  }
  out->resize(dst - reinterpret_cast<uint8_t*>(out->data()));
}

// English prose with an escaped accented word now and then, a rare "=3D"
// and soft line breaks at 76 columns, as mail clients write it.
std::string QuotedPrintableBody(size_t size) {
  static const char* const kWords[] = {
      "your",  "receipt", "from", "the",  "store", "order", "total",
      "price", "item",    "and",  "for",  "with",  "this",  "payment",
      "thank", "you",     "date", "card", "was",   "sent",  "caf=E9",
      "to",    "a",       "of",   "in",   "on",    "it",    "r=E9sum=E9",
      "we",    "has",     "been", "paid", "x=3D1", "net",   "tax"};
  std::mt19937 random(2);
  std::string body;
  body.reserve(size + 100);
  size_t column = 0;
  while (body.size() < size) {
    const std::string word = kWords[random() % std::size(kWords)];
    if (column + word.size() + 1 > 75) {
      body += random() % 4 ? "=\r\n" : "\r\n";
      column = 0;
    }
    body += word;
    body += ' ';
    column += word.size() + 1;
  }
  return body;
}

std::string Windows1252Text(size_t size) {
  std::mt19937 random(3);
  std::string text(size, ' ');
  for (char& c : text) {
    const uint32_t r = random() % 100;
    c = r < 90   ? static_cast<char>('a' + r % 26)
        : r < 97 ? ' '
                 : static_cast<char>(0x80 + random() % 128);
  }
  return text;
}

// An HTML part of a newsletter in plain ASCII, about `size` bytes.
std::string PlainAsciiHtml(size_t size) {
  static const char* const kWords[] = {"the",  "and",    "our",    "new",
                                       "this", "week",   "offers", "read",
                                       "more", "garden", "recipes"};
  std::mt19937 random(4);
  std::string html = "<html><body><table>";
  while (html.size() < size) {
    html += "<tr><td style=\"padding:12px\"><p>";
    for (int i = 0; i < 40; ++i) {
      html += kWords[random() % std::size(kWords)];
      html += ' ';
    }
    html +=
        "&nbsp;<a href=\"https://news.example/r/1\">Read more</a></p>"
        "</td></tr>\r\n";
  }
  return html + "</table></body></html>";
}

// Like the decoders, memcpy writes into a freshly allocated buffer.
double MemcpySpeed(const std::string& input) {
  return MegabytesPerSecond(input.size(), [&] {
    std::unique_ptr<char[]> copy(new char[input.size()]);
    std::memcpy(copy.get(), input.data(), input.size());
    asm volatile("" : : "r"(copy.get()) : "memory");
  });
}

void Report(const char* name, double speed, const char* baseline_name,
            double baseline, double target) {
  std::printf(
      "%-44s %8.0f MB/s   %-24s %8.0f MB/s   ratio %.2f (target %.2f)\n", name,
      speed, baseline_name, baseline, speed / baseline, target);
}

}  // namespace

int main() {
  {
    const std::string body = Base64Body(75'000'000);  // about 100 MB encoded
    // Both decoders write into a fresh string each time.
    std::string out, reference;
    const double plain = MegabytesPerSecond(body.size(), [&] {
      reference = std::string();
      PlainBase64Decode(body, &reference);
    });
    const double filtered = MegabytesPerSecond(body.size(), [&] {
      out = std::string();
      DecodeBase64(body, &out);
    });
    if (out != reference) std::printf("base64 outputs differ!\n");
    Report("base64, 76-column CRLF lines, filtered", filtered,
           "plain table decoder", plain, 0.75);
  }
  {
    const std::string body = QuotedPrintableBody(10'000'000);
    const double speed = MegabytesPerSecond(body.size(), [&] {
      std::string out;
      DecodeQuotedPrintable(body, &out);
      asm volatile("" : : "r"(out.data()) : "memory");
    });
    Report("quoted-printable with repairs", speed, "memcpy", MemcpySpeed(body),
           0.10);
  }
  {
    const std::string text = Windows1252Text(10'000'000);
    const double speed = MegabytesPerSecond(text.size(), [&] {
      auto converted = ConvertToUtf8Text("windows-1252", text);
      asm volatile("" : : "r"(converted->data()) : "memory");
    });
    Report("windows-1252 to UTF-8", speed, "memcpy", MemcpySpeed(text), 0.05);
  }
  {
    // 250 parts of 40 KB: detection reads the first 8 KB of each.
    const std::string part = PlainAsciiHtml(40'000);
    constexpr int kParts = 250;
    auto decode = [&](ContentResults results) {
      return MegabytesPerSecond(part.size() * kParts, [&] {
        for (int i = 0; i < kParts; ++i) {
          auto decoded =
              DecodePartContent("", "text/html", "utf-8", "1", part, results);
          asm volatile("" : : "r"(decoded->decoded_content.data()) : "memory");
        }
      });
    };
    const double everything = decode(ContentResults::kEverything);
    const double bytes = decode(ContentResults::kContentBytes);
    std::printf("%-44s %8.0f MB/s   %-24s %8.0f MB/s   ratio %.2f\n",
                "plain ASCII HTML parts, bytes alone", bytes,
                "every charset result", everything, bytes / everything);
  }
  return 0;
}
