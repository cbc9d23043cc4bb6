// Raw messages for tests that load a server: receipts with a short text
// part and attachments sent in base64, and plain messages.
//
//   std::string raw = MultipartMessage(
//       "Receipt", {{"filename=\"a.storereceipt\"", "bytes"}});
#ifndef TESSALINE_TESTS_SUPPORT_MAIL_BUILDER_H_
#define TESSALINE_TESTS_SUPPORT_MAIL_BUILDER_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaline::testing {

struct MailAttachment {
  MailAttachment(std::string disposition_parameters, std::string content,
                 std::string raw_body = "")
      : disposition_parameters(std::move(disposition_parameters)),
        content(std::move(content)),
        raw_body(std::move(raw_body)) {}

  // What follows "attachment; " in Content-Disposition, such as
  // filename="a.storereceipt" or filename*=utf-8''M%C3%A4rz.pdf.
  std::string disposition_parameters;
  // The attachment's bytes, sent in base64.
  std::string content;
  // When not empty, sent as the part's body in place of the encoded
  // content: damaged base64, for instance.
  std::string raw_body;
};

// `bytes` in base64, in lines of 76 characters that each end in CR LF.
std::string Base64Lines(std::string_view bytes);

// A multipart/mixed message: a text part, then each attachment as an
// application/octet-stream part with Content-Transfer-Encoding base64.
std::string MultipartMessage(std::string_view subject,
                             const std::vector<MailAttachment>& attachments);

// A message of one text/plain part.
std::string PlainMessage(std::string_view subject);

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_MAIL_BUILDER_H_
