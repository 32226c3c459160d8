#ifndef MKRKS_PLATFORM_FILE_SYSTEM_H_
#define MKRKS_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/error_code.h"

namespace mkrks {

/// An open file, as the platform knows it.
using FileHandle = std::intptr_t;

/// How an output name can be given its new content.
enum class OutputWay {
  kReplace,  ///< through a temporary file put in place when complete
  kRewrite,  ///< in place: the file may be written, but not replaced
};

/// The system's files. Abstract so that the run can be driven against
/// files kept in memory in the tests.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  /// The test of whether a byte opens a double-byte character in names.
  virtual LeadByteTest AnsiLeadByteTest() const = 0;
  /// Whether names that differ only in letter case name different files.
  virtual bool NamesTellCaseApart() const = 0;

  /// Opens an existing regular file for reading, without blocking on
  /// anything else; anything else is refused with 5.
  virtual ErrorCode OpenInput(const std::string& name, FileHandle* file) = 0;
  virtual ErrorCode FileSize(FileHandle file, std::uint64_t* size) = 0;
  /// One read request; `transferred` may come out short of `count`.
  virtual ErrorCode Read(FileHandle file, void* data, std::size_t count,
                         std::size_t* transferred) = 0;
  /// One write request; `transferred` may come out short of `count`.
  virtual ErrorCode Write(FileHandle file, const void* data, std::size_t count,
                          std::size_t* transferred) = 0;
  virtual ErrorCode Close(FileHandle file) = 0;

  /// Whether the file `name`, if it exists, can take new content and in
  /// which way; refuses, before anything is written, one that cannot.
  virtual ErrorCode CheckOutput(const std::string& name, OutputWay* way) = 0;
  /// Creates the file that is to become `name`, beside it, where no other
  /// program finds it and, as far as the system allows, where no death of
  /// the process leaves it behind. It takes the permissions, owner and
  /// group of an existing `name` where the process may set them. One at a
  /// time.
  virtual ErrorCode CreateTemporary(const std::string& name,
                                    FileHandle* file) = 0;
  /// Closes the temporary file and puts it in place as `name`, replacing
  /// what was there.
  virtual ErrorCode CommitTemporary(FileHandle file,
                                    const std::string& name) = 0;
  /// Closes the temporary file and removes it. Asks for no memory.
  virtual void DiscardTemporary(FileHandle file) = 0;
  /// Opens the existing file `name` for writing, emptied.
  virtual ErrorCode OpenForRewrite(const std::string& name,
                                   FileHandle* file) = 0;
  virtual void Remove(const std::string& name) = 0;
};

/// The files of the system this program was built for.
std::unique_ptr<FileSystem> CreateSystemFileSystem();

}  // namespace mkrks

#endif  // MKRKS_PLATFORM_FILE_SYSTEM_H_
