#ifndef MKRKS_CLI_OUTPUT_FILE_H_
#define MKRKS_CLI_OUTPUT_FILE_H_

#include <cstddef>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace mkrks {

/// A file that replaces the file of its name whole or not at all. It is
/// created, written and committed; until the commit, the old file of that
/// name stays as it was, and an output destroyed without its commit leaves
/// nothing. Where the system lets the old file be written but not replaced,
/// it is rewritten in place, as a plain program would: dated before the
/// input until it is complete, so that make never takes a part of it for
/// up to date, and emptied and removed when destroyed without its commit.
class OutputFile {
 public:
  explicit OutputFile(FileSystem& files) : files_(files) {}
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// Prepares the new content of `name`, made from the input `input`.
  /// Refuses with 5, before anything is written, a directory, a file that
  /// may not be written, and the input itself, under any of its names.
  ErrorCode Create(const std::string& name, const InputFacts& input);
  /// One write request; `transferred` may come out short of `count`.
  ErrorCode Write(const void* data, std::size_t count,
                  std::size_t* transferred);
  /// Puts the complete file in place under its name.
  ErrorCode Commit();

 private:
  FileSystem& files_;
  std::string name_;
  OutputFacts found_;
  std::unique_ptr<TemporaryFile> temporary_;
  bool rewriting_ = false;
  FileHandle rewritten_ = 0;
  FileTime dated_ = 0;
};

}  // namespace mkrks

#endif  // MKRKS_CLI_OUTPUT_FILE_H_
