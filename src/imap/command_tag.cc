/*
 * Builds command tags from the time, the machine, the process and a counter, packed into twelve
 * bytes and then written as text in two steps. Machine and process bytes are worked out on the
 * first call and kept, so within one second the counter alone tells a process's tags apart.
 * Sources that cannot be read are replaced by others or by random bytes, so making a tag reports
 * no error.
 */
#include "imap/command_tag.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <iterator>
#include <random>

#include "application/core/read_file.h"

namespace tessaline::imap {
namespace {

// The file's bytes, or nothing when it cannot be read.
std::string ReadFileOrNothing(const char* path) {
  core::Result<std::string> content = core::ReadWholeFile(path);
  return content.ok() ? std::move(content).value() : std::string();
}

// Random bytes that cannot fail: the cryptographic source, or the
// standard library's device should OpenSSL refuse.
void FillRandom(uint8_t* bytes, size_t count) {
  if (RAND_bytes(bytes, static_cast<int>(count)) == 1) return;
  std::random_device device;
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(device());
}

std::string HostName() {
  char name[256] = {};
  // The last byte of the zeroed array is withheld from gethostname, so a name cut off without a
  // terminator still ends there.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// Tries each source only when the one before gave nothing. Random bytes come last; NewCommandTag
// keeps the result, so even these stay the same for the life of the process.
std::array<uint8_t, 3> ReadMachineBytes() {
  std::string identifier = ReadFileOrNothing("/etc/machine-id");
  if (identifier.empty()) {
    identifier = ReadFileOrNothing("/sys/class/dmi/id/product_uuid");
  }
  if (identifier.empty()) identifier = HostName();
  if (identifier.empty()) {
    std::array<uint8_t, 3> random{};
    FillRandom(random.data(), random.size());
    return random;
  }
  return MachineBytes(identifier);
}

uint16_t ReadProcessBytes() {
  uint32_t process = static_cast<uint32_t>(getpid());
  // Processes in different containers can share a process number; mixing in the checksum of the
  // cpuset path can tell them apart. A file of one byte or none leaves the number as it is.
  const std::string cpuset = ReadFileOrNothing("/proc/self/cpuset");
  if (cpuset.size() > 1) {
    process ^= crc32(0L, reinterpret_cast<const Bytef*>(cpuset.data()),
                     static_cast<uInt>(cpuset.size()));
  }
  return static_cast<uint16_t>(process & 0xFFFF);
}

// Starts at a random value once per process; shared by every connection.
std::atomic<uint32_t>& TagCounter() {
  static std::atomic<uint32_t> counter = [] {
    uint8_t start[3];
    FillRandom(start, sizeof start);
    return static_cast<uint32_t>(start[0] << 16 | start[1] << 8 | start[2]);
  }();
  return counter;
}

}  // namespace

std::array<uint8_t, 3> MachineBytes(std::string_view machine_identifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  std::array<uint8_t, 3> bytes{};
  if (EVP_Digest(machine_identifier.data(), machine_identifier.size(), digest,
                 &size, EVP_md5(), nullptr) == 1 &&
      size >= bytes.size()) {
    std::copy(digest, digest + bytes.size(), bytes.begin());
  } else {
    // MD5 can be unavailable (a FIPS-only provider); a tag must still be
    // made.
    FillRandom(bytes.data(), bytes.size());
  }
  return bytes;
}

std::string Base32HexText(const TagIdentifier& identifier) {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuv";
  std::string text;
  text.reserve(20);
  uint32_t bits = 0;
  int pending = 0;
  for (uint8_t byte : identifier) {
    // At most 4 bits are pending before a byte is added, so at most 12 matter afterwards; older
    // bits above them are removed by the mask.
    bits = (bits << 8) | byte;
    pending += 8;
    while (pending >= 5) {
      pending -= 5;
      text += kAlphabet[(bits >> pending) & 0x1F];
    }
  }
  // 96 bits leave one: it is padded with four zero bits.
  if (pending > 0) text += kAlphabet[(bits << (5 - pending)) & 0x1F];
  return text;
}

std::string EncodeCommandTag(const TagIdentifier& identifier) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string tag;
  tag.reserve(40);
  for (char c : Base32HexText(identifier)) {
    // 'v' has the code 0x76 and becomes "76", so 20 characters give 40.
    const auto code = static_cast<uint8_t>(c);
    tag += kHex[code >> 4];
    tag += kHex[code & 0x0F];
  }
  return tag;
}

std::string NewCommandTag() {
  static const std::array<uint8_t, 3> machine = ReadMachineBytes();
  static const uint16_t process = ReadProcessBytes();
  // fetch_add returns the value before the addition, hence the + 1. The mask keeps the three bytes
  // that fit the identifier: after 0xFFFFFF comes 0.
  const uint32_t count = (TagCounter().fetch_add(1) + 1) & 0xFFFFFF;
  const auto now = static_cast<uint32_t>(std::time(nullptr));

  TagIdentifier id{};
  id[0] = static_cast<uint8_t>(now >> 24);
  id[1] = static_cast<uint8_t>(now >> 16);
  id[2] = static_cast<uint8_t>(now >> 8);
  id[3] = static_cast<uint8_t>(now);
  id[4] = machine[0];
  id[5] = machine[1];
  id[6] = machine[2];
  id[7] = static_cast<uint8_t>(process >> 8);
  id[8] = static_cast<uint8_t>(process);
  // The casts keep the low byte of each shift: a count of 0x012345 is stored as 01, 23, 45.
  id[9] = static_cast<uint8_t>(count >> 16);
  id[10] = static_cast<uint8_t>(count >> 8);
  id[11] = static_cast<uint8_t>(count);
  return EncodeCommandTag(id);
}

}  // namespace tessaline::imap
