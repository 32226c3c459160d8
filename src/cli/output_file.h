#ifndef MKRKS_CLI_OUTPUT_FILE_H_
#define MKRKS_CLI_OUTPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cli/directory.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace mkrks {

/// What stands at the output name `name`, looked at once.
ErrorCode LookAtOutput(FileSystem& files, const std::string& name, OutputFacts* facts);

/// An existing file written in place, as a plain program writes it: dated
/// before its input from before its first change until it is complete, so
/// that make never takes a part of it for up to date. Destroyed unfinished
/// after that change, it is left empty and so dated.
class Rewrite {
 public:
  explicit Rewrite(FileSystem& files) : files_(files) {}
  ~Rewrite();
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;

  /// Opens the file `name`, which must be the file `identity`, to be
  /// dated `dated` while it is written. Where its new `size` is known, the
  /// room for it is made first, and a failure there leaves it untouched.
  ErrorCode Open(FileHandle directory, const std::string& name,
                 const FileIdentity& identity, FileTime dated,
                 std::optional<std::uint64_t> size);
  /// One write request; `transferred` may come out short of `count`.
  ErrorCode Write(const void* data, std::size_t count, std::size_t* transferred);
  /// Dates the complete file now, and closes it.
  ErrorCode Finish();
  bool is_open() const { return open_; }
  /// Whether it was tried to be opened.
  bool tried() const { return tried_; }
  /// Whether it was left as it was, as nothing could guard it.
  bool unguarded() const { return unguarded_; }

 private:
  FileSystem& files_;
  FileHandle file_ = 0;
  FileTime dated_ = 0;
  bool tried_ = false;
  bool unguarded_ = false;
  bool open_ = false;
  bool guarded_ = false;
};

/// A file that replaces the file of its name whole or not at all. It is
/// created, written and committed; until the commit, the old file of that
/// name stays as it was, and an output destroyed without its commit leaves
/// nothing. Where the system lets the old file be written but not replaced,
/// or the new file cannot have its owner, it is rewritten in place.
///
/// Where another program holds what a step needs (kBusy), the step is tried
/// again after a pause, for a bounded time: the first pause is told on
/// standard error, in one line naming the file and what it waits for, and
/// a step still held then fails with 32 after a line that says so.
class OutputFile {
 public:
  OutputFile(FileSystem& files, Console& console)
      : files_(files), console_(console), rewrite_(files) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// Prepares the new content of `name`, made from the input `input`, in
  /// `directory` where that is the directory of `name` opened already (the
  /// input's); else opens it. Refuses with 5, before anything is written: a
  /// directory, a file that may not be written, a file planted where anyone
  /// may put one, a file the name reaches only as another name of it, and
  /// the input itself, under any of its names.
  /// Where not `replace`, only a new file is made: a file at the name, or
  /// one that appears there until the commit, is kept, and refused with 80.
  ErrorCode Create(const std::string& name, const InputFacts& input,
                   SharedDirectory directory = nullptr, bool replace = true);
  /// One write request; `transferred` may come out short of `count`.
  ErrorCode Write(const void* data, std::size_t count,
                  std::size_t* transferred);
  /// Puts the complete file in place under its name.
  ErrorCode Commit();

 private:
  /// Looks at what stands at the name and makes the new file, or opens
  /// the old one for a rewrite.
  ErrorCode Prepare(const InputFacts& input);
  ErrorCode StartRewrite(std::optional<std::uint64_t> size);
  /// Writes what the new file holds into the old one, in place.
  ErrorCode CopyIntoOld();
  /// Takes `step` again after a pause while it finds something held.
  template <typename Step>
  ErrorCode Patiently(Step step);
  /// What a held step of the output waits for.
  std::string HeldThing() const;

  FileSystem& files_;
  Console& console_;
  SharedDirectory directory_;
  std::string name_;
  bool replace_ = true;
  OutputFacts found_;
  bool output_held_ = false;  // by a program that lets it be neither written nor replaced
  FileTime dated_ = 0;
  std::unique_ptr<TemporaryFile> temporary_;
  std::uint64_t written_ = 0;
  Rewrite rewrite_;
};

/// An output written as a step of a run: a call of it that fails raises
/// EInOutError with its code, located at that call's own step.
class OutputStep {
 public:
  /// Creates the new content of `name`, made from the input `input`, in
  /// `directory` where that is its directory opened already.
  OutputStep(FileSystem& files, Console& console, const std::string& name,
             const InputFacts& input, SharedDirectory directory = nullptr,
             bool replace = true);
  /// Writes all `count` bytes of `data`: fewer is code 101.
  void Write(const unsigned char* data, std::size_t count);
  /// Puts the complete file in place under its name.
  void Commit();

 private:
  OutputFile file_;
};

}  // namespace mkrks

#endif  // MKRKS_CLI_OUTPUT_FILE_H_
