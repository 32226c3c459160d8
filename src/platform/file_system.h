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
  /// a sticky one, nor in an append-only directory. Whether the system
  /// then does is known only by trying.
  bool replaceable = true;
  /// Whether a name made in the directory can be taken away again: not in
  /// an append-only directory. Looked at where something stands at the name.
  bool names_removable = true;
  /// A kFile that belongs to neither the process's user nor the directory's
  /// owner, in a sticky directory that others may write: anyone may have
  /// put it there for the output to land in.
  bool planted = false;
  /// A kFile that the name reaches only as another name of it, as a short
  /// name reaches a file of a longer one.
  bool named_otherwise = false;
  /// Of a kFile on POSIX systems: whether the system gives a new file
  /// beside it its owner and group by itself.
  bool owner_given = false;
};

/// What the files of an output do in the place of a code.
inline constexpr ErrorCode kReplaceRefused = 0x2F000001;  ///< see Commit
inline constexpr ErrorCode kOwnerNotKept = 0x2F000002;    ///< see CreateTemporary
inline constexpr ErrorCode kOutputChanged = 0x2F000003;   ///< see CreateTemporary
/// Another program holds what a step needs for now: the step may be tried
/// again after a pause. The platform never waits without end by itself.
inline constexpr ErrorCode kBusy = 0x2F000004;

/// A new file that is to take an output's name once complete. Destroyed
/// without its commit, it leaves nothing behind.
class TemporaryFile {
 public:
  virtual ~TemporaryFile() = default;
  /// One write request; `transferred` may come out short of `count`.
  virtual ErrorCode Write(const void* data, std::size_t count,
                          std::size_t* transferred) = 0;
  /// One read request of what was written, from `offset`.
  virtual ErrorCode ReadBack(std::uint64_t offset, void* data, std::size_t count,
                             std::size_t* transferred) = 0;
  /// Puts the file in place as `name`, where `found` stood when it was
  /// looked at. Where nothing stood there, nothing is replaced: a name that
  /// appeared meanwhile is refused with 80 (the file exists), untouched.
  /// Where a file stood there, it is replaced, as a rename replaces it,
  /// unless it is a directory, which is refused with 5, untouched.
  /// kReplaceRefused where the system will not put a file in place of the
  /// file found there, which stays as it was.
  virtual ErrorCode Commit(const std::string& name, const OutputFacts& found) = 0;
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

  /// Opens the existing regular file `name` for reading, in its open
  /// `directory` (from OpenOutputDirectory), without blocking on anything
  /// else and without following a link at its name; anything else is
  /// refused with 5. So an input and the outputs made beside it are in the
  /// one directory, whatever its path comes to lead to.
  virtual ErrorCode OpenInput(FileHandle directory, const std::string& name,
                              FileHandle* file, InputFacts* facts) = 0;
  /// One read request; `transferred` may come out short of `count`.
  virtual ErrorCode Read(FileHandle file, void* data, std::size_t count,
                         std::size_t* transferred) = 0;
  /// One write request; `transferred` may come out short of `count`.
  virtual ErrorCode Write(FileHandle file, const void* data, std::size_t count,
                          std::size_t* transferred) = 0;
  virtual ErrorCode Close(FileHandle file) = 0;

  /// Opens the directory that holds the input or output `name`. The input is
  /// opened, and what stands at an output's name is looked at, created,
  /// replaced and rewritten, through it, so that they stay in that directory
  /// whatever its path comes to lead to.
  virtual ErrorCode OpenOutputDirectory(const std::string& name,
                                        FileHandle* directory) = 0;
  virtual void CloseDirectory(FileHandle directory) = 0;
  /// What stands at the output name `name`, in its open `directory`.
  virtual ErrorCode InspectOutput(FileHandle directory, const std::string& name,
                                  OutputFacts* facts) = 0;
  /// Removes what runs killed while writing `name` left beside it, and
  /// nothing that a live run uses.
  virtual void RemoveLeftovers(FileHandle directory, const std::string& name) = 0;
  /// Creates, beside `name`, the file that is to become it, where no other
  /// program finds it, with a name only where names made in the directory
  /// can be removed. Where a file was found, it takes that file's permissions,
  /// access list and attributes, exactly, and then its owner and group;
  /// kOwnerNotKept where the process may not give it those; kOutputChanged
  /// where another file than the one found stands at the name now.
  virtual ErrorCode CreateTemporary(FileHandle directory, const std::string& name,
                                    const OutputFacts& found,
                                    std::unique_ptr<TemporaryFile>* file) = 0;
  /// Opens the existing file `name` for writing in place, refused with 5
  /// unless it is the file `identity`, once no other run rewrites it.
  virtual ErrorCode OpenForRewrite(FileHandle directory, const std::string& name,
                                   const FileIdentity& identity, FileHandle* file) = 0;
  /// Until EndRewrite, a signal that ends the process empties the open
  /// file and dates it `dated` first, where signals can be caught, and on
  /// systems that can, a process of its own does where the run dies
  /// without ending it; the code where that process cannot be started, and
  /// the file is then to be left as it is.
  virtual ErrorCode GuardRewrite(FileHandle file, FileTime dated) = 0;
  /// Whether the process that GuardRewrite started for the open `file`
  /// still lives, where it can be told; true where none is started.
  virtual bool RewriteGuarded(FileHandle file) = 0;
  virtual void EndRewrite(FileHandle file) = 0;
  /// Makes room for `size` bytes in an open file, its content unchanged:
  /// where the system can, so that writing them cannot run out of space.
  virtual ErrorCode Reserve(FileHandle file, std::uint64_t size) = 0;
  /// Makes an open file `size` bytes long, and its next write its first.
  virtual ErrorCode SetSize(FileHandle file, std::uint64_t size) = 0;
  /// Dates an open file `time`, where the process may; its current time
  /// where `time` is null.
  virtual ErrorCode SetModified(FileHandle file, const FileTime* time) = 0;
  /// Waits `milliseconds` before a step that found something held (kBusy)
  /// is tried again.
  virtual void Pause(std::uint32_t milliseconds) = 0;
};

/// The files of the system this program was built for.
std::unique_ptr<FileSystem> CreateSystemFileSystem();

}  // namespace mkrks

#endif  // MKRKS_PLATFORM_FILE_SYSTEM_H_
