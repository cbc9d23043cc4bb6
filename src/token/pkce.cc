/*
 * Makes the random and hashed texts of a PKCE sign-in. RandomToken and CodeChallenge both end in
 * Base64Url, so their results need no escaping in a URL. CodeChallenge hashes the verifier's
 * characters as given, not the random bytes they were encoded from.
 */
#include "token/pkce.h"

#include <errno.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include "application/core/system_error.h"

namespace tessaline::token {

std::string Base64Url(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  // This is 4/3 of the size, rounded up: 1, 2 and 3 bytes take 2, 3 and 4 digits.
  text.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts keep a byte above 0x7F from being sign-extended over its neighbours.
    const unsigned group = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) {
      text += kDigits[(group >> shift) & 63];
    }
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits and get no digit of their own: a lone 0xFF becomes
    // 0xFF0000, whose top groups 63 and 48 give "_w".
    unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    text += kDigits[(group >> 18) & 63];
    text += kDigits[(group >> 12) & 63];
    if (rest == 2) text += kDigits[(group >> 6) & 63];
  }
  return text;
}

core::Result<core::Secret> RandomToken(size_t bytes) {
  std::string random(bytes, '\0');
  size_t held = 0;
  while (held < bytes) {
    // getrandom may return fewer bytes than asked for, so the loop goes on from what is held.
    const ssize_t count = ::getrandom(random.data() + held, bytes - held, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return core::Error("getrandom: " + core::ErrnoText(errno));
    held += static_cast<size_t>(count);
  }
  core::Secret token(Base64Url(random));
  core::WipeString(random);
  return token;
}

std::string CodeChallenge(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(),
             nullptr);
  // The digest may contain zero bytes, so the view takes its length from size: 32 bytes give 43
  // digits.
  return Base64Url(
      std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace tessaline::token
