// Message decoding speed and memory. Program bench-decode-folder:
//
//   bench-decode-folder FOLDER [REPEAT]
//       decodes every .eml file of FOLDER REPEAT times (default 5); the
//       last line reads "decode: <messages> messages, <megabytes> MB,
//       <MB/s> MB/s" (1 MB = 10^6 bytes, CPU time of this process). The
//       lines before it time the decoding a filing run does, the
//       attachments' contents alone ("attachments alone: ..."), and the
//       decoding of every part without the text bodies ("without text
//       bodies: ...").
//   bench-decode-folder --compare FOLDER [REPEAT]
//       the same, after the same run through GMime 3, and the ratios.
//   bench-decode-folder --make-receipts DIR COUNT
//       writes COUNT typical receipts (text and HTML alternatives, a
//       base64 PDF of 20 to 200 KB) into DIR as receipt-N.eml.
//   bench-decode-folder --make-mixed DIR COUNT
//       writes COUNT messages of a mixed mailbox (newsletters in plain
//       ASCII and in UTF-8, some with photos or an invitation, and every
//       tenth a receipt) into DIR as mixed-N.eml.
//   bench-decode-folder --many-attachments COUNT
//       time per attachment for one message with COUNT small attachments.
//   bench-decode-folder --peak-rss MEGABYTES
//       peak resident memory, in a child process, while decoding one
//       message with a base64 attachment of MEGABYTES * 10^6 bytes.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_messages.h"
#include "mime/mime.h"
#ifdef TESSALINE_BENCH_GMIME
#include "bench_gmime.h"
#endif

namespace {

namespace fs = std::filesystem;
using tessaline::mime::DecodeMessage;

// CPU time of this process: the machine is shared, wall time would count
// the others' work.
double CpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(fs::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::vector<std::string> ReadFolder(const std::string& folder) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".eml") {
      paths.push_back(entry.path());
    }
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> messages;
  for (const auto& path : paths) messages.push_back(ReadFile(path));
  return messages;
}

struct Throughput {
  long messages = 0;
  double megabytes = 0;
  double seconds = 0;
  double MegabytesPerSecond() const { return megabytes / seconds; }
};

// Runs `decode` over every message `repeat` times.
Throughput Measure(const std::vector<std::string>& messages, int repeat,
                   const std::function<bool(size_t)>& decode) {
  Throughput result;
  size_t bytes = 0;
  for (const auto& message : messages) bytes += message.size();
  long failed = 0;
  const double start = CpuSeconds();
  for (int pass = 0; pass < repeat; ++pass) {
    for (size_t i = 0; i < messages.size(); ++i) failed += decode(i) ? 0 : 1;
  }
  result.seconds = CpuSeconds() - start;
  result.messages = static_cast<long>(messages.size()) * repeat;
  result.megabytes = static_cast<double>(bytes) * repeat / 1e6;
  if (failed > 0) std::printf("(%ld decodes failed)\n", failed);
  return result;
}

void Print(const char* label, const Throughput& t) {
  std::printf("%s: %ld messages, %.1f MB, %.1f MB/s\n", label, t.messages,
              t.megabytes, t.MegabytesPerSecond());
}

bool DecodeOurs(const std::string& raw) {
  auto message = DecodeMessage(raw);
  return message.ok();
}

// Every part, not the text bodies.
bool DecodeParts(const std::string& raw) {
  auto message =
      DecodeMessage(raw, tessaline::mime::DecodeOptions{.text_bodies = false});
  return message.ok();
}

// As a filing run decodes: the attachments' contents alone.
bool DecodeAttachments(const std::string& raw) {
  auto message =
      DecodeMessage(raw, tessaline::mime::DecodeOptions{.text_bodies = false,
                                                        .all_contents = false});
  return message.ok();
}

int DecodeFolder(const std::string& folder, int repeat, bool compare) {
  const std::vector<std::string> messages = ReadFolder(folder);
  if (messages.empty()) {
    std::fprintf(stderr, "no .eml files in %s\n", folder.c_str());
    return 1;
  }
  if (compare) {
#ifdef TESSALINE_BENCH_GMIME
    g_mime_init();
    std::vector<std::unique_ptr<tessaline::bench::GmimeMessage>> gmime;
    for (const auto& raw : messages) {
      gmime.push_back(std::make_unique<tessaline::bench::GmimeMessage>(raw));
    }
    const Throughput theirs = Measure(
        messages, repeat, [&](size_t i) { return gmime[i]->Decode() >= 0; });
    const Throughput attachments = Measure(messages, repeat, [&](size_t i) {
      return DecodeAttachments(messages[i]);
    });
    const Throughput parts = Measure(
        messages, repeat, [&](size_t i) { return DecodeParts(messages[i]); });
    const Throughput ours = Measure(
        messages, repeat, [&](size_t i) { return DecodeOurs(messages[i]); });
    const double gmime_speed = theirs.MegabytesPerSecond();
    Print("gmime", theirs);
    Print("attachments alone", attachments);
    Print("without text bodies", parts);
    std::printf(
        "ratio: %.2f times GMime's throughput (attachments alone %.2f, "
        "without text bodies %.2f)\n",
        ours.MegabytesPerSecond() / gmime_speed,
        attachments.MegabytesPerSecond() / gmime_speed,
        parts.MegabytesPerSecond() / gmime_speed);
    Print("decode", ours);
    return 0;
#else
    std::fprintf(stderr, "built without GMime\n");
    return 1;
#endif
  }
  Print("attachments alone", Measure(messages, repeat, [&](size_t i) {
          return DecodeAttachments(messages[i]);
        }));
  Print("without text bodies", Measure(messages, repeat, [&](size_t i) {
          return DecodeParts(messages[i]);
        }));
  Print("decode", Measure(messages, repeat,
                          [&](size_t i) { return DecodeOurs(messages[i]); }));
  return 0;
}

// Writes `count` messages `make` builds into `dir` as <kind>-N.eml.
int MakeMessages(
    const std::string& dir, int count, const char* kind,
    const std::function<std::string(std::mt19937_64&, int)>& make) {
  fs::create_directories(dir);
  std::mt19937_64 rng(20240402);
  double bytes = 0;
  for (int i = 0; i < count; ++i) {
    const std::string message = make(rng, i);
    // Appended piece by piece: GCC 12 warns falsely on "-" + std::string.
    std::string name = kind;
    name += '-';
    name += std::to_string(i);
    name += ".eml";
    std::ofstream(fs::path(dir) / name, std::ios::binary) << message;
    bytes += message.size();
  }
  std::printf("wrote %d %s messages, %.1f MB, to %s\n", count, kind,
              bytes / 1e6, dir.c_str());
  return 0;
}

// Seconds per call of `decode`, over at least a second of CPU time.
double SecondsPerCall(const std::function<void()>& decode) {
  int calls = 0;
  const double start = CpuSeconds();
  double elapsed = 0;
  do {
    decode();
    ++calls;
    elapsed = CpuSeconds() - start;
  } while (elapsed < 1.0 || calls < 3);
  return elapsed / calls;
}

int ManyAttachments(int count) {
  const std::string raw = tessaline::bench::MakeManyAttachments(count);
  auto check = DecodeMessage(raw);
  if (!check.ok() ||
      check->AttachmentParts.size() != static_cast<size_t>(count)) {
    std::fprintf(stderr, "decoding the message failed\n");
    return 1;
  }
#ifdef TESSALINE_BENCH_GMIME
  g_mime_init();
  tessaline::bench::GmimeMessage gmime(raw);
  const double theirs = SecondsPerCall([&] { gmime.Decode(); });
  std::printf("gmime: %d attachments, %.1f us per attachment\n", count,
              theirs / count * 1e6);
#endif
  const double ours = SecondsPerCall([&] { DecodeOurs(raw); });
  std::printf(
      "many-attachments: %d attachments, %.2f MB, %.1f us per "
      "attachment\n",
      count, raw.size() / 1e6, ours / count * 1e6);
  return 0;
}

// Writes a message with one base64 attachment of `size` random bytes,
// a piece at a time, so that the writer never holds it whole.
void WriteLargeMessage(const std::string& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out << "From: a@example.org\r\nSubject: large\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"large\"\r\n\r\n"
         "--large\r\nContent-Type: text/plain\r\n\r\nThe file.\r\n"
         "--large\r\nContent-Type: application/pdf; name=\"large.pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"large.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n";
  std::mt19937_64 rng(1);
  constexpr size_t kPiece = 57 * 1024;  // whole base64 lines
  for (size_t done = 0; done < size; done += kPiece) {
    out << tessaline::bench::Base64Lines(
        tessaline::bench::RandomBytes(rng, std::min(kPiece, size - done)));
  }
  out << "--large--\r\n";
}

// Runs `work` in a child process and returns its peak resident memory in
// bytes, or -1.
long PeakRssOfChild(const std::function<bool()>& work) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_maxrss * 1024L;
}

int PeakRss(long megabytes) {
  const size_t size = static_cast<size_t>(megabytes) * 1000000;
  const std::string path =
      (fs::temp_directory_path() /
       ("tessaline-peak-rss-" + std::to_string(getpid()) + ".eml"))
          .string();
  WriteLargeMessage(path, size);
  const double raw_size = static_cast<double>(fs::file_size(path));
  std::printf("message: %.1f MB with a %.1f MB attachment\n", raw_size / 1e6,
              size / 1e6);
#ifdef TESSALINE_BENCH_GMIME
  const long theirs = PeakRssOfChild([&] {
    g_mime_init();
    auto gmime = tessaline::bench::GmimeMessage::FromFile(path.c_str());
    return gmime && gmime->Decode() >= static_cast<long>(size);
  });
  std::printf("gmime peak-rss: %.1f MB, %.2f times the message\n", theirs / 1e6,
              theirs / raw_size);
#endif
  const long ours = PeakRssOfChild([&] {
    const std::string raw = ReadFile(path);
    auto message = DecodeMessage(raw);
    return message.ok() && message->AttachmentParts.size() == 1 &&
           message->AttachmentParts[0]->DecodedContent.size() == size;
  });
  fs::remove(path);
  if (ours < 0) {
    std::fprintf(stderr, "decoding the message failed\n");
    return 1;
  }
  std::printf("peak-rss: %.1f MB, %.2f times the message\n", ours / 1e6,
              ours / raw_size);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench-decode-folder FOLDER [REPEAT]\n"
               "       bench-decode-folder --compare FOLDER [REPEAT]\n"
               "       bench-decode-folder --make-receipts DIR COUNT\n"
               "       bench-decode-folder --make-mixed DIR COUNT\n"
               "       bench-decode-folder --many-attachments COUNT\n"
               "       bench-decode-folder --peak-rss MEGABYTES\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto number = [&](size_t i, long fallback) {
    return i < args.size() ? std::atol(args[i].c_str()) : fallback;
  };
  if (args.empty()) return Usage();
  if (args[0] == "--make-receipts" && args.size() == 3) {
    return MakeMessages(args[1], static_cast<int>(number(2, 0)), "receipt",
                        [](std::mt19937_64& rng, int i) {
                          return tessaline::bench::MakeReceipt(rng, i);
                        });
  }
  if (args[0] == "--make-mixed" && args.size() == 3) {
    return MakeMessages(args[1], static_cast<int>(number(2, 0)), "mixed",
                        tessaline::bench::MakeMixedMessage);
  }
  if (args[0] == "--many-attachments" && args.size() == 2) {
    return ManyAttachments(static_cast<int>(number(1, 2000)));
  }
  if (args[0] == "--peak-rss" && args.size() == 2) {
    return PeakRss(number(1, 100));
  }
  if (args[0] == "--compare" && (args.size() == 2 || args.size() == 3)) {
    return DecodeFolder(args[1], static_cast<int>(number(2, 5)), true);
  }
  if (args[0].starts_with("--") || args.size() > 2) return Usage();
  return DecodeFolder(args[0], static_cast<int>(number(1, 5)), false);
}
