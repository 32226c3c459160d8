#ifndef MKRKS_CLI_OUTPUT_FILE_H_
#define MKRKS_CLI_OUTPUT_FILE_H_

#include <cstddef>
#include <string>

#include "platform/file_system.h"

namespace mkrks {

/// A file that replaces the file of its name whole or not at all. It is
/// created, written and committed; until the commit, the old file of that
/// name stays as it was, and an output destroyed without its commit leaves
/// nothing. Where the system lets the old file be written but not replaced,
/// it is rewritten in place, as a plain program would, and removed again
/// when the output is destroyed without its commit.
class OutputFile {
 public:
  explicit OutputFile(FileSystem& files) : files_(files) {}
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  ErrorCode Create(const std::string& name);
  /// One write request; `transferred` may come out short of `count`.
  ErrorCode Write(const void* data, std::size_t count,
                  std::size_t* transferred);
  /// Puts the complete file in place under its name.
  ErrorCode Commit();

 private:
  enum class State { kNone, kTemporary, kRewriting };

  FileSystem& files_;
  State state_ = State::kNone;
  std::string name_;
  FileHandle file_ = 0;
};

}  // namespace mkrks

#endif  // MKRKS_CLI_OUTPUT_FILE_H_
