/*
 * Builds raw messages by joining strings, with CR LF line ends and a fixed sender, recipient and
 * date, so equal arguments give equal bytes. Header writes the fields both kinds of message share
 * and leaves the header open; the callers add Content-Type and the empty line that ends it.
 */
#include "support/mail_builder.h"

#include <openssl/evp.h>

#include <algorithm>

namespace tessaline::testing {
namespace {

// Must not begin a line, after "--", inside a raw_body, or the part would end there.
constexpr char kBoundary[] = "tessaline-test-boundary";

// The subject goes in as it is, so a caller encodes non-ASCII text itself.
std::string Header(std::string_view subject) {
  std::string header =
      "From: Store <receipts@store.example>\r\n"
      "To: Tessa <tessa@example.org>\r\n"
      "Date: Fri, 5 Jan 2024 08:01:02 +0100\r\n"
      "Subject: ";
  header += subject;
  header += "\r\nMIME-Version: 1.0\r\n";
  return header;
}

}  // namespace

std::string Base64Lines(std::string_view bytes) {
  // 57 bytes are 19 groups of three and give 19 * 4 = 76 characters, so padding can occur in the
  // last line alone. EVP_EncodeBlock adds a NUL: 77 bytes, within the 80 of `line`.
  constexpr size_t kLineBytes = 57;  // 76 characters of base64
  std::string out;
  unsigned char line[80];
  for (size_t at = 0; at < bytes.size(); at += kLineBytes) {
    const size_t count = std::min(kLineBytes, bytes.size() - at);
    const int written = EVP_EncodeBlock(
        line, reinterpret_cast<const unsigned char*>(bytes.data() + at),
        static_cast<int>(count));
    out.append(reinterpret_cast<const char*>(line),
               static_cast<size_t>(written));
    out += "\r\n";
  }
  return out;
}

std::string MultipartMessage(std::string_view subject,
                             const std::vector<MailAttachment>& attachments) {
  std::string message = Header(subject);
  message += "Content-Type: multipart/mixed; boundary=\"";
  message += kBoundary;
  message += "\"\r\n\r\n--";
  message += kBoundary;
  message += "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
  message += "Thank you for your order.\r\n";
  for (const MailAttachment& attachment : attachments) {
    message += "--";
    message += kBoundary;
    message +=
        "\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; ";
    message += attachment.disposition_parameters;
    message += "\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    // The next boundary follows directly, so a raw_body has to bring its own final CR LF.
    message += attachment.raw_body.empty() ? Base64Lines(attachment.content)
                                           : attachment.raw_body;
  }
  message += "--";
  message += kBoundary;
  message += "--\r\n";
  return message;
}

std::string PlainMessage(std::string_view subject) {
  return Header(subject) +
         "Content-Type: text/plain; charset=utf-8\r\n\r\nHello.\r\n";
}

}  // namespace tessaline::testing
