// A FileSystem that passes every call to the real one and makes the call
// of one step fail on demand with any errno value, in the manner of
// LevelDB's fault-injecting environment. It records the steps it saw.
#ifndef TESSALINE_TESTS_TESSALINE_FAULT_INJECTING_FILE_SYSTEM_H_
#define TESSALINE_TESTS_TESSALINE_FAULT_INJECTING_FILE_SYSTEM_H_

#include <errno.h>

#include <string>
#include <string_view>
#include <vector>

#include "tessaline/posix_file_system.h"

namespace tessaline::testing {

enum class FileStep {
  kStatus,
  kStatusFollowingLinks,
  kMakeDirectory,
  kOpenUnnamed,
  kCreateTemporary,
  kLinkTemporary,
  kReadFile,
  kWrite,
  kSetMode,
  kSyncData,
  kLink,
  kRename,
  kRemove,
  kSyncDirectory,
  kLockFile,
  kRemoveStaleTemporaries,
  kOpenForReading,
  kRead,
};

inline const char* StepName(FileStep step) {
  switch (step) {
    case FileStep::kStatus:
      return "Status";
    case FileStep::kStatusFollowingLinks:
      return "StatusFollowingLinks";
    case FileStep::kMakeDirectory:
      return "MakeDirectory";
    case FileStep::kOpenUnnamed:
      return "OpenUnnamed";
    case FileStep::kCreateTemporary:
      return "CreateTemporary";
    case FileStep::kLinkTemporary:
      return "LinkTemporary";
    case FileStep::kReadFile:
      return "ReadFile";
    case FileStep::kWrite:
      return "Write";
    case FileStep::kSetMode:
      return "SetMode";
    case FileStep::kSyncData:
      return "SyncData";
    case FileStep::kLink:
      return "Link";
    case FileStep::kRename:
      return "Rename";
    case FileStep::kRemove:
      return "Remove";
    case FileStep::kSyncDirectory:
      return "SyncDirectory";
    case FileStep::kLockFile:
      return "LockFile";
    case FileStep::kRemoveStaleTemporaries:
      return "RemoveStaleTemporaries";
    case FileStep::kOpenForReading:
      return "OpenForReading";
    case FileStep::kRead:
      return "Read";
  }
  return "?";
}

class FaultInjectingFileSystem : public FileSystem {
 public:
  // One step call as seen: the step and the path it named, if any.
  struct Call {
    FileStep step;
    std::string path;
  };

  // The `occurrence`-th call of `step` from now on fails with
  // `error_number`. A failed write writes half of its bytes first, as a
  // disk that fills up does.
  void FailAt(FileStep step, int error_number, int occurrence = 1) {
    faults_.push_back({step, error_number, occurrence, ""});
  }
  // The first call of `step` that names `path` fails with `error_number`.
  void FailAtPath(FileStep step, const std::string& path, int error_number) {
    faults_.push_back({step, error_number, 1, path});
  }
  // Makes the file system one without unnamed files.
  void RefuseUnnamedFiles() { refuse_unnamed_ = true; }

  bool fired() const { return fired_; }
  const std::vector<Call>& calls() const { return calls_; }
  int Count(FileStep step) const {
    int count = 0;
    for (const Call& call : calls_) count += call.step == step;
    return count;
  }

  ErrorNumber Status(const std::string& path, struct stat& info) override {
    if (int error = Fails(FileStep::kStatus, path)) return error;
    return real_.Status(path, info);
  }
  ErrorNumber StatusFollowingLinks(const std::string& path,
                                   struct stat& info) override {
    if (int error = Fails(FileStep::kStatusFollowingLinks, path)) return error;
    return real_.StatusFollowingLinks(path, info);
  }
  ErrorNumber MakeDirectory(const std::string& path, mode_t mode) override {
    if (int error = Fails(FileStep::kMakeDirectory, path)) return error;
    return real_.MakeDirectory(path, mode);
  }
  ErrorNumber OpenUnnamed(const std::string& directory,
                          core::UniqueFd& file) override {
    if (int error = Fails(FileStep::kOpenUnnamed, directory)) return error;
    if (refuse_unnamed_) return EOPNOTSUPP;
    return real_.OpenUnnamed(directory, file);
  }
  ErrorNumber CreateTemporary(const std::string& directory, std::string& path,
                              core::UniqueFd& file) override {
    if (int error = Fails(FileStep::kCreateTemporary, directory)) return error;
    return real_.CreateTemporary(directory, path, file);
  }
  ErrorNumber LinkTemporary(int fd, const std::string& directory,
                            std::string& path) override {
    if (int error = Fails(FileStep::kLinkTemporary, directory)) return error;
    return real_.LinkTemporary(fd, directory, path);
  }
  ErrorNumber ReadFile(const std::string& path, size_t limit,
                       std::string& bytes) override {
    if (int error = Fails(FileStep::kReadFile, path)) return error;
    return real_.ReadFile(path, limit, bytes);
  }
  ErrorNumber Write(int fd, std::string_view bytes) override {
    if (int error = Fails(FileStep::kWrite, "")) {
      (void)real_.Write(fd, bytes.substr(0, bytes.size() / 2));
      return error;
    }
    return real_.Write(fd, bytes);
  }
  ErrorNumber SetMode(int fd, mode_t mode) override {
    if (int error = Fails(FileStep::kSetMode, "")) return error;
    return real_.SetMode(fd, mode);
  }
  ErrorNumber SyncData(int fd) override {
    if (int error = Fails(FileStep::kSyncData, "")) return error;
    return real_.SyncData(fd);
  }
  ErrorNumber Link(int fd, const std::string& path) override {
    if (int error = Fails(FileStep::kLink, path)) return error;
    return real_.Link(fd, path);
  }
  ErrorNumber Rename(const std::string& from, const std::string& to) override {
    if (int error = Fails(FileStep::kRename, to)) return error;
    return real_.Rename(from, to);
  }
  ErrorNumber Remove(const std::string& path) override {
    if (int error = Fails(FileStep::kRemove, path)) return error;
    return real_.Remove(path);
  }
  ErrorNumber SyncDirectory(const std::string& directory) override {
    if (int error = Fails(FileStep::kSyncDirectory, directory)) return error;
    return real_.SyncDirectory(directory);
  }
  ErrorNumber LockFile(const std::string& path, core::UniqueFd& lock) override {
    if (int error = Fails(FileStep::kLockFile, path)) return error;
    return real_.LockFile(path, lock);
  }
  void RemoveStaleTemporaries(const std::string& directory) override {
    if (Fails(FileStep::kRemoveStaleTemporaries, directory)) return;
    real_.RemoveStaleTemporaries(directory);
  }
  ErrorNumber OpenForReading(const std::string& path,
                             core::UniqueFd& file) override {
    if (int error = Fails(FileStep::kOpenForReading, path)) return error;
    return real_.OpenForReading(path, file);
  }
  ErrorNumber Read(int fd, char* buffer, size_t size, size_t& got) override {
    if (int error = Fails(FileStep::kRead, "")) return error;
    return real_.Read(fd, buffer, size, got);
  }

 private:
  struct Fault {
    FileStep step;
    int error_number;
    int calls_left;
    std::string path;  // empty: any
  };

  // Records the call; the errno value when it is one to fail.
  int Fails(FileStep step, const std::string& path) {
    calls_.push_back({step, path});
    for (Fault& fault : faults_) {
      if (fault.step != step || fault.calls_left <= 0) continue;
      if (!fault.path.empty() && fault.path != path) continue;
      if (--fault.calls_left > 0) continue;
      fired_ = true;
      return fault.error_number;
    }
    return 0;
  }

  PosixFileSystem real_;
  std::vector<Fault> faults_;
  std::vector<Call> calls_;
  bool fired_ = false;
  bool refuse_unnamed_ = false;
};

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_TESSALINE_FAULT_INJECTING_FILE_SYSTEM_H_
