// Tags for command attempts: 40 upper-case hexadecimal characters, fresh
// on every call.
#ifndef TESSALINE_IMAP_COMMAND_TAG_H_
#define TESSALINE_IMAP_COMMAND_TAG_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaline::imap {

// Time (4 bytes), machine (3), process (2) and counter (3), big-endian.
using TagIdentifier = std::array<uint8_t, 12>;

// A fresh tag: the identifier of this instant, machine, process and the
// next value of the process's counter, encoded by EncodeCommandTag.
std::string NewCommandTag();

// The identifier in lower-case base32hex without fill (20 characters),
// each character then written as the two upper-case hex digits of its
// ASCII code.
std::string EncodeCommandTag(const TagIdentifier& identifier);

// The 20-character base32hex text of an identifier.
std::string Base32HexText(const TagIdentifier& identifier);

// The first three bytes of the MD5 digest of a machine identifier (random
// bytes if MD5 is unavailable).
std::array<uint8_t, 3> MachineBytes(std::string_view machine_identifier);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_COMMAND_TAG_H_
