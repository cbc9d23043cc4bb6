// GMime 3, for comparison only: parses a message held in memory and
// decodes every part the way DecodeMessage does (transfer decoding, and
// text parts converted to UTF-8).
#ifndef TESSALINE_BENCH_BENCH_GMIME_H_
#define TESSALINE_BENCH_BENCH_GMIME_H_

#include <gmime/gmime.h>
#include <string.h>

#include <memory>
#include <string_view>

namespace tessaline::bench {

class GmimeMessage {
 public:
  explicit GmimeMessage(std::string_view raw) : bytes_(g_byte_array_new()) {
    g_byte_array_append(bytes_, reinterpret_cast<const guint8*>(raw.data()),
                        static_cast<guint>(raw.size()));
  }
  // The message in file `path`, read into memory once.
  static std::unique_ptr<GmimeMessage> FromFile(const char* path) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path, &contents, &length, nullptr)) return {};
    return std::unique_ptr<GmimeMessage>(new GmimeMessage(
        g_byte_array_new_take(reinterpret_cast<guint8*>(contents), length)));
  }
  ~GmimeMessage() { g_byte_array_unref(bytes_); }
  GmimeMessage(const GmimeMessage&) = delete;
  GmimeMessage& operator=(const GmimeMessage&) = delete;

  // Parses and decodes; returns the number of decoded bytes, or -1 when
  // GMime found no message.
  long Decode() const {
    GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(bytes_);
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    long decoded = -1;
    if (message != nullptr) {
      decoded = 0;
      g_mime_message_foreach(message, &DecodePart, &decoded);
      g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return decoded;
  }

 private:
  explicit GmimeMessage(GByteArray* bytes) : bytes_(bytes) {}

  static void DecodePart(GMimeObject*, GMimeObject* part, gpointer data) {
    if (!GMIME_IS_PART(part)) return;
    long* decoded = static_cast<long*>(data);
    if (GMIME_IS_TEXT_PART(part)) {
      char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
      if (text != nullptr) *decoded += static_cast<long>(strlen(text));
      g_free(text);
      return;
    }
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    if (content == nullptr) return;
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, out);
    *decoded += static_cast<long>(g_mime_stream_length(out));
    g_object_unref(out);
  }

  GByteArray* bytes_;
};

}  // namespace tessaline::bench

#endif  // TESSALINE_BENCH_BENCH_GMIME_H_
