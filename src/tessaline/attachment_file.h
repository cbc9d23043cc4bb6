// Turning an attachment name into a path under the destination, and
// writing the file so that neither a reader nor a crash ever finds half of it.
#ifndef TESSALINE_TESSALINE_ATTACHMENT_FILE_H_
#define TESSALINE_TESSALINE_ATTACHMENT_FILE_H_

#include <string>
#include <string_view>
#include <vector>

#include "application/core/result.h"
#include "tessaline/file_system.h"

namespace tessaline {

// True when a name as FileNameFor gives it (no "/", no NUL) may become a
// file directly inside the destination: it is not "", "." or "..".
bool IsWritableAttachmentName(std::string_view name);

// The destination joined with the name and cleaned; with an empty
// destination, the cleaned name relative to the current directory.
std::string AttachmentTargetPath(std::string_view destination,
                                 std::string_view name);

// Creates `directory` and its missing parents with mode 0700 (before the
// umask). An existing directory is fine; anything else in the way fails.
core::Error CreateDirectories(FileSystem& files, const std::string& directory);

// The outcome of writing one file.
struct [[nodiscard]] WriteFailure {
  // The target name itself was refused by the file system (too long, bytes
  // it cannot store, a directory of that name in the way): a problem of
  // this attachment, not of the destination.
  bool name_refused = false;
  core::Error error;
};

// Writes attachment files so that a file under an attachment's name is
// always the whole attachment, after a crash or a power loss too: the
// bytes go to a file without a name (where the file system has none, a
// temporary ".tessaline-XXXXXX" beside the target), are synced to the
// disk, and only then does the file take the target's name. The new names
// are made durable by SyncDirectories.
class AttachmentWriter {
 public:
  explicit AttachmentWriter(FileSystem& files) : files_(files) {}
  AttachmentWriter(const AttachmentWriter&) = delete;
  AttachmentWriter& operator=(const AttachmentWriter&) = delete;

  // Writes `content` to `target`, replacing what is there. A new file has
  // mode 0600 less the umask; an existing file keeps its permission bits.
  // Returns an empty WriteFailure on success. On failure nothing of the
  // new content stands under the target's name and no temporary stays.
  WriteFailure Write(const std::string& target, std::string_view content);

  // Syncs each directory that got a new name since the last call.
  core::Error SyncDirectories();

 private:
  void NoteNewName(const std::string& directory);

  FileSystem& files_;
  bool unnamed_files_ = true;  // until the file system says otherwise
  std::vector<std::string> unsynced_directories_;
};

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_ATTACHMENT_FILE_H_
