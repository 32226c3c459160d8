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

/// What tells one file from every other: device and inode number, or
/// volume serial number and file index.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// A time of last modification, in nanoseconds since 1970 began (UTC).
using FileTime = std::int64_t;
inline constexpr FileTime kOneSecond = 1'000'000'000;

/// What an opened input is.
struct InputFacts {
  FileIdentity identity;
  FileTime modified = 0;
  std::uint64_t size = 0;
};

/// What stands at an output's name. A link is never followed.
enum class OutputKind {
  kNone,       ///< nothing
  kFile,       ///< a regular file
  kDirectory,
  kOther,      ///< a link, a device, a FIFO or a socket
};

struct OutputFacts {
  OutputKind kind = OutputKind::kNone;
  FileIdentity identity;     ///< of a kFile
  bool writable = false;     ///< a kFile that the process may write
  /// Whether the process may put another file in place of what stands
  /// there: not where it may not write the directory, nor others' files in
  /// a sticky one, nor in an append-only directory, nor over a mount point.
  bool replaceable = true;
  /// Of a kFile on POSIX systems: the permission bits, owner and group that
  /// a file put in its place takes, and whether the system gives a new file
  /// beside it that owner and group by itself.
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  bool owner_given = false;
};

/// A new file that is to take an output's name once complete. Destroyed
/// without its commit, it leaves nothing behind.
class TemporaryFile {
 public:
  virtual ~TemporaryFile() = default;
  /// One write request; `transferred` may come out short of `count`.
  virtual ErrorCode Write(const void* data, std::size_t count,
                          std::size_t* transferred) = 0;
  /// Puts the file in place as `name`, where `found` stood when it was
  /// looked at: what stands there now is replaced, as a rename replaces
  /// it, unless it is a directory, which is refused with 5, untouched.
  virtual ErrorCode Commit(const std::string& name,
                           const OutputFacts& found) = 0;
};

/// The system's files. Abstract so that the run can be driven against
/// files kept in memory in the tests. Each operation is complete in itself.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  /// The test of whether a byte opens a double-byte character in names.
  virtual LeadByteTest AnsiLeadByteTest() const = 0;
  /// Whether names that differ only in letter case name different files.
  virtual bool NamesTellCaseApart() const = 0;

  /// Opens an existing regular file for reading, without blocking on
  /// anything else; anything else is refused with 5.
  virtual ErrorCode OpenInput(const std::string& name, FileHandle* file,
                              InputFacts* facts) = 0;
  /// One read request; `transferred` may come out short of `count`.
  virtual ErrorCode Read(FileHandle file, void* data, std::size_t count,
                         std::size_t* transferred) = 0;
  /// One write request; `transferred` may come out short of `count`.
  virtual ErrorCode Write(FileHandle file, const void* data, std::size_t count,
                          std::size_t* transferred) = 0;
  virtual ErrorCode Close(FileHandle file) = 0;

  /// What stands at the output name `name`.
  virtual ErrorCode InspectOutput(const std::string& name,
                                  OutputFacts* facts) = 0;
  /// Removes what runs killed while writing `name` left beside it, and
  /// nothing that a live run uses.
  virtual void RemoveLeftovers(const std::string& name) = 0;
  /// Creates, beside `name`, the file that is to become it, where no other
  /// program finds it. It takes the permissions (never more), owner, group,
  /// access list and attributes of the `found` file as far as the process
  /// may set them.
  virtual ErrorCode CreateTemporary(const std::string& name,
                                    const OutputFacts& found,
                                    std::unique_ptr<TemporaryFile>* file) = 0;
  /// Opens the existing file `name` for writing, refused with 5 unless it
  /// is the file `identity`, and empties it and dates it `dated` (where the
  /// process may date it: only its owner may on POSIX systems). Until it
  /// is closed, a signal that ends the process leaves it so.
  virtual ErrorCode OpenForRewrite(const std::string& name,
                                   const FileIdentity& identity,
                                   FileTime dated, FileHandle* file) = 0;
  /// Dates an open file `time`, where the process may; its current time
  /// where `time` is null.
  virtual ErrorCode SetModified(FileHandle file, const FileTime* time) = 0;
  /// Empties an open file.
  virtual ErrorCode Empty(FileHandle file) = 0;
  virtual void Remove(const std::string& name) = 0;
};

/// The files of the system this program was built for.
std::unique_ptr<FileSystem> CreateSystemFileSystem();

}  // namespace mkrks

#endif  // MKRKS_PLATFORM_FILE_SYSTEM_H_
