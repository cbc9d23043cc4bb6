#include "tessaline/attachment_name.h"

#include <algorithm>

#include "application/core/format.h"

namespace tessaline {
namespace {

// An extension longer than this is no extension worth keeping whole when
// a name must be cut: the name is then cut as a whole.
constexpr size_t kLongestKeptExtension = 64;

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// `text` cut to at most `size` bytes, not inside a UTF-8 character. Bytes
// that are no UTF-8 are cut where they fall once three continuation bytes
// have been passed over.
std::string_view CutAtCharacter(std::string_view text, size_t size) {
  if (text.size() <= size) return text;
  size_t end = size;
  for (int back = 0; back < 3 && end > 0 && IsContinuationByte(text[end]);
       ++back) {
    --end;
  }
  if (IsContinuationByte(text[end])) end = size;
  return text.substr(0, end);
}

// Where the last extension begins; the end when there is none. A leading
// dot belongs to the stem (".profile" has no extension).
size_t ExtensionStart(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name.size();
  return dot;
}

// stem + middle + extension, the stem cut so that the whole fits.
std::string Fit(std::string_view stem, std::string_view middle,
                std::string_view extension) {
  if (extension.size() > kLongestKeptExtension) {
    std::string whole(stem);
    whole += extension;
    const std::string_view cut =
        CutAtCharacter(whole, kLongestFileName - middle.size());
    return std::string(cut) + std::string(middle);
  }
  const size_t room = kLongestFileName - middle.size() - extension.size();
  std::string fitted(CutAtCharacter(stem, room));
  fitted += middle;
  fitted += extension;
  return fitted;
}

}  // namespace

std::string FileNameFor(std::string_view name) {
  std::string file_name(name);
  // A path separator would reach outside the name, a NUL end it early.
  std::replace(file_name.begin(), file_name.end(), '/', '_');
  std::replace(file_name.begin(), file_name.end(), '\0', '_');
  if (file_name.size() <= kLongestFileName) return file_name;
  const size_t extension = ExtensionStart(file_name);
  return Fit(std::string_view(file_name).substr(0, extension), "",
             std::string_view(file_name).substr(extension));
}

std::string NumberedName(std::string_view name, int number) {
  const size_t extension = ExtensionStart(name);
  const std::string middle = core::Format(" (%d)", number);
  return Fit(name.substr(0, extension), middle, name.substr(extension));
}

}  // namespace tessaline
