#include "tessaline/message_attachments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "application/core/format.h"
#include "mime/mime.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using ::testing::HasSubstr;

const std::string kReceipt =
    "From: Shop <Sales@Shop.Example>\r\n"
    "Subject: =?utf-8?Q?Receipt_=E2=84=96_7?=\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>Thanks.</p>\r\n"
    "--b\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment; filename=\"r.storereceipt\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "UkVDRUlQVA==\r\n"
    "--b\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment; filename=\"broken.storereceipt\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "U=k=V\r\n"
    "--b\r\n"
    "Content-Type: application/octet-stream; name=both.bin\r\n"
    "Content-Disposition: inline\r\n"
    "\r\n"
    "BOTH\r\n"
    "--b--\r\n";

TEST(MessageAttachmentsTest, TakesTheSubjectAndEveryAttachment) {
  core::Result<MessageAttachments> taken = ReadMessageAttachments(kReceipt);
  ASSERT_OK(taken);
  EXPECT_EQ(taken->SubjectLine, "Receipt \xe2\x84\x96 7");
  const std::vector<AttachmentRecord>& list = taken->AttachmentList;
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].AttachmentName, "r.storereceipt");
  EXPECT_EQ(list[0].ContentBytes, "RECEIPT");
  EXPECT_EQ(list[0].ContentError, "");
  // Corrupt base64 is never handed on as if it were the content.
  EXPECT_EQ(list[1].AttachmentName, "broken.storereceipt");
  EXPECT_EQ(list[1].ContentBytes, "");
  EXPECT_THAT(list[1].ContentError,
              HasSubstr("illegal base64 data at input byte"));
  // An inline octet-stream part is both an attachment and an inline part:
  // two records with the same bytes.
  for (const AttachmentRecord& both : {list[2], list[3]}) {
    EXPECT_EQ(both.AttachmentName, "both.bin");
    EXPECT_EQ(both.ContentBytes, "BOTH");
  }
}

// A forwarded message's records follow the forwarding message's own, in
// its order: attachments, then inline parts. The forwarded part itself is
// a record too, named as its sender named it.
TEST(MessageAttachmentsTest, ForwardedMessagesFollowTheirOwn) {
  const std::string forwarded =
      "Subject: Fwd\r\nContent-Type: multipart/mixed; boundary=f\r\n\r\n"
      "--f\r\nContent-Type: image/png; name=inline.png\r\n"
      "Content-Disposition: inline\r\n\r\nPNG\r\n"
      "--f\r\nContent-Type: message/rfc822\r\n\r\n" +
      kReceipt +
      "\r\n--f\r\nContent-Type: application/pdf; name=own.pdf\r\n\r\n"
      "OWN\r\n--f--\r\n";
  core::Result<MessageAttachments> taken = ReadMessageAttachments(forwarded);
  ASSERT_OK(taken);
  EXPECT_EQ(taken->SubjectLine, "Fwd");
  std::vector<std::string> names;
  for (const AttachmentRecord& record : taken->AttachmentList) {
    names.push_back(record.AttachmentName + "=" + record.ContentBytes);
  }
  EXPECT_THAT(names,
              ::testing::ElementsAre(
                  "own.pdf=OWN", "inline.png=PNG", "r.storereceipt=RECEIPT",
                  "broken.storereceipt=", "both.bin=BOTH", "both.bin=BOTH"));
  EXPECT_THAT(taken->AttachmentList[3].ContentError,
              HasSubstr("illegal base64 data at input byte"));
}

// A server that answers without the message hands over nothing: no
// subject, no attachment, no error.
TEST(MessageAttachmentsTest, NoMessageGivesNothing) {
  core::Result<MessageAttachments> taken = ReadMessageAttachments("");
  ASSERT_OK(taken);
  EXPECT_EQ(taken->SubjectLine, "");
  EXPECT_TRUE(taken->AttachmentList.empty());
}

// The decoder quotes the sender's header line; what a terminal would obey
// comes escaped, the rest as written.
TEST(MessageAttachmentsTest, RejectionQuotesTheMessageWithControlsEscaped) {
  EXPECT_EQ(ReadMessageAttachments(
                "Subject: \"a\x1b[31m\a\r\xc2\x9b\x9b\xe9\"\r\n\r\nx")
                .error()
                .message(),
            "Failed to ReadParts: malformed MIME header line: Subject: "
            "\"a\\x1b[31m\\a\\r\\u009b\\x9b\xe9\"");
  EXPECT_THAT(
      ReadMessageAttachments("no colon first\r\n\r\nx").error().message(),
      HasSubstr("malformed MIME header initial line"));
}

// The records as a full decoding of the message gives them: every part's
// content decoded, the text bodies too.
// The records of `message` and then of each message it encloses.
void AddFullyDecodedRecords(const mime::DecodedMessage& message,
                            std::vector<std::string>& records) {
  for (const auto* list : {&message.AttachmentParts, &message.InlineParts}) {
    for (const mime::PartNode* node : *list) {
      bool corrupt = false;
      for (const mime::ParseProblem& problem : node->ProblemList) {
        corrupt = corrupt || problem.IsCorruptContent();
      }
      records.push_back(node->SuggestedName + "|" + node->DecodedContent +
                        (corrupt ? "|corrupt" : ""));
    }
  }
}

std::vector<std::string> FullyDecodedRecords(std::string_view raw) {
  std::vector<std::string> records;
  core::Result<mime::DecodedMessage> message = mime::DecodeMessage(raw);
  if (!message.ok()) return {core::Format("error %v", message.error())};
  AddFullyDecodedRecords(*message, records);
  for (const mime::DecodedMessage& enclosed : message->EnclosedMessages) {
    AddFullyDecodedRecords(enclosed, records);
  }
  return records;
}

std::vector<std::string> TakenRecords(std::string_view raw) {
  core::Result<MessageAttachments> taken = ReadMessageAttachments(raw);
  if (!taken.ok()) return {core::Format("error %v", taken.error())};
  std::vector<std::string> records;
  for (const AttachmentRecord& record : taken->AttachmentList) {
    records.push_back(record.AttachmentName + "|" + record.ContentBytes +
                      (record.ContentError.empty() ? "" : "|corrupt"));
  }
  return records;
}

// Filing decodes only the attachments' contents; every record, and so
// every file, is the one a full decoding gives, and every rejection too.
TEST(MessageAttachmentsTest, RecordsAreThoseOfTheFullDecoding) {
  const std::filesystem::path fixtures =
      std::filesystem::path(TESSALINE_TEST_DATA_DIR) / "mime";
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(fixtures)) {
    const std::string raw = testing::ReadFileOrEmpty(entry.path().string());
    SCOPED_TRACE(entry.path().string());
    const std::vector<std::string> full = FullyDecodedRecords(raw);
    // Rejections are compared unescaped: no fixture quotes a control.
    EXPECT_EQ(TakenRecords(raw), full);
    ++compared;
  }
  EXPECT_GT(compared, 20);
  EXPECT_EQ(TakenRecords(kReceipt), FullyDecodedRecords(kReceipt));
}

}  // namespace
}  // namespace tessaline
