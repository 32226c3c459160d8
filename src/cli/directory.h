#ifndef MKRKS_CLI_DIRECTORY_H_
#define MKRKS_CLI_DIRECTORY_H_

#include <memory>
#include <string>

#include "platform/file_system.h"
#include "report/io_result.h"

namespace mkrks {

/// The directory of an input and the outputs made beside it, open while it
/// lives: they are all opened through it, so that they are in the one
/// directory whatever its path comes to lead to.
class Directory {
 public:
  explicit Directory(FileSystem& files) : files_(files) {}
  ~Directory() {
    if (open_) files_.CloseDirectory(handle_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  /// Opens the directory that holds the file `name`.
  ErrorCode Open(const std::string& name) {
    const ErrorCode code = files_.OpenOutputDirectory(name, &handle_);
    open_ = code == 0;
    return code;
  }
  FileHandle handle() const { return handle_; }

 private:
  FileSystem& files_;
  FileHandle handle_ = 0;
  bool open_ = false;
};

/// A directory shared by the input and the outputs beside it.
using SharedDirectory = std::shared_ptr<const Directory>;

/// The directory that holds the file `name`, opened as a step of a run: a
/// failure raises EInOutError with its code, located at this step.
inline SharedDirectory OpenDirectoryStep(FileSystem& files, const std::string& name) {
  auto directory = std::make_shared<Directory>(files);
  SetIoResult(directory->Open(name));
  TestIoResult();
  return directory;
}

}  // namespace mkrks

#endif  // MKRKS_CLI_DIRECTORY_H_
