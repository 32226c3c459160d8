#ifndef MKRKS_CLI_INPUT_FILE_H_
#define MKRKS_CLI_INPUT_FILE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "cli/directory.h"
#include "platform/file_system.h"
#include "report/io_result.h"

namespace mkrks {

/// An input that is closed, if still open, when it goes out of scope. It is
/// opened through its directory, which outputs beside it share.
class InputFile {
 public:
  InputFile(FileSystem& files, const std::string& name)
      : InputFile(files, nullptr, name) {}
  /// Opens the input `name` in `directory`, where that is its directory
  /// opened already; else opens its directory first.
  InputFile(FileSystem& files, SharedDirectory directory, const std::string& name)
      : files_(files), directory_(std::move(directory)) {
    if (directory_ == nullptr) directory_ = OpenDirectoryStep(files_, name);
    SetIoResult(files_.OpenInput(directory_->handle(), name, &file_, &facts_));
    TestIoResult();
    open_ = true;
  }
  ~InputFile() {
    if (open_) files_.Close(file_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::uint64_t Size() const { return facts_.size; }

  /// Reads exactly `count` bytes into `data` in one request: fewer is code
  /// 100.
  void Read(unsigned char* data, std::size_t count) {
    std::size_t transferred = 0;
    ErrorCode code = files_.Read(file_, data, count, &transferred);
    if (code == 0 && transferred != count) code = kIoReadBeyondEnd;
    SetIoResult(code);
    TestIoResult();
  }

  /// Reads all `size` bytes of the file into `buffer`, in pieces of at
  /// most `capacity` bytes, and hands each piece to `use`.
  template <typename Use>
  void ReadPieces(std::uint64_t size, unsigned char* buffer,
                  std::size_t capacity, Use use) {
    for (std::uint64_t left = size; left > 0;) {
      const auto piece =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, capacity));
      Read(buffer, piece);
      use(buffer, piece);
      left -= piece;
    }
  }

  const InputFacts& facts() const { return facts_; }
  /// Its directory, which stays open while it is shared.
  const SharedDirectory& directory() const { return directory_; }

  void Close() {
    open_ = false;
    SetIoResult(files_.Close(file_));
    TestIoResult();
  }

 private:
  FileSystem& files_;
  SharedDirectory directory_;
  FileHandle file_ = 0;
  InputFacts facts_;
  bool open_ = false;
};

}  // namespace mkrks

#endif  // MKRKS_CLI_INPUT_FILE_H_
