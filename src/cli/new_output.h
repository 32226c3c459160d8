#ifndef MKRKS_CLI_NEW_OUTPUT_H_
#define MKRKS_CLI_NEW_OUTPUT_H_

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

/// The new content of an output, from the first look at its name to its
/// commit or its cleanup: one life cycle, its steps in order.
///
/// 1. Look: what stands at the name decides what is made, and whether
///    anything may be replaced: without `replace`, a file at the name, or
///    one that appears there until the commit, is kept (80).
/// 2. Make: a new file beside the old one, which takes the old one's
///    permissions and then its owner; or, where the old file may be written
///    but not replaced, or the new file cannot have its owner, the old file
///    itself, locked, its room made, and guarded by a watcher against the
///    run's death, dated before its input until it is complete.
/// 3. Write.
/// 4. Commit: the new file put in place whole, or the rewrite dated now.
/// 5. Cleanup, where the life ends without its commit: the new file leaves
///    nothing; a rewrite that changed the old file leaves it empty and dated
///    before its input, so that make builds it again.
///
/// Where another program holds the lock a step needs (kBusy), the step is
/// tried again after a pause, for a bounded time: the first pause is told on
/// standard error, in one line naming the file and what it waits for, and a
/// step still held then fails with 32 after a line that says so.
class NewOutput {
 public:
  NewOutput(FileSystem& files, Console& console) : files_(files), console_(console) {}
  ~NewOutput();
  NewOutput(const NewOutput&) = delete;
  NewOutput& operator=(const NewOutput&) = delete;

  /// Looks at `name` and makes its new content, made from the input
  /// `input`, in `directory` where that is the directory of `name` opened
  /// already (the input's); else opens it. Refuses with 5, before anything
  /// is written: a directory, a file that may not be written, a file planted
  /// where anyone may put one, a file the name reaches only as another name
  /// of it, and the input itself, under any of its names.
  ErrorCode Create(const std::string& name, const InputFacts& input,
                   SharedDirectory directory = nullptr, bool replace = true);
  /// One write request; `transferred` may come out short of `count`.
  ErrorCode Write(const void* data, std::size_t count, std::size_t* transferred);
  /// Puts the complete file in place under its name.
  ErrorCode Commit();

 private:
  /// Steps 1 and 2, once.
  ErrorCode LookAndMake(const InputFacts& input);
  /// Step 2 beside the old file: what killed runs left goes first.
  ErrorCode MakeBeside();
  /// Step 2 in place: the old file, its new `size` made room for where it
  /// is known (a failure there leaves it untouched), told on standard error
  /// where no watcher can guard it.
  ErrorCode OpenInPlace(std::optional<std::uint64_t> size);
  ErrorCode OpenInPlaceOnce(std::optional<std::uint64_t> size);
  ErrorCode WriteInPlace(const void* data, std::size_t count, std::size_t* transferred);
  /// Step 5 of a rewrite that changed the old file.
  void EmptyInPlace();
  ErrorCode FinishInPlace();
  /// Step 4 where the system refused the replace: what the new file holds
  /// is written into the old one, in place.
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
  FileTime dated_ = 0;        // of a rewrite, until it is complete
  std::unique_ptr<TemporaryFile> beside_;
  std::uint64_t written_ = 0;
  // The old file, where it is rewritten in place.
  FileHandle in_place_ = 0;
  bool in_place_tried_ = false;
  bool in_place_open_ = false;
  bool guarded_ = false;
  bool unguarded_ = false;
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
  NewOutput file_;
};

}  // namespace mkrks

#endif  // MKRKS_CLI_NEW_OUTPUT_H_
