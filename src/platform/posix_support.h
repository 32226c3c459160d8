#ifndef MKRKS_PLATFORM_POSIX_SUPPORT_H_
#define MKRKS_PLATFORM_POSIX_SUPPORT_H_

// What the POSIX files of the platform layer share among themselves.

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error_code.h"
#include "platform/file_system.h"

namespace mkrks {

/// Errors that MapErrno does not name are carried above the range of the
/// system's own numbers, in the bit Windows keeps for applications.
inline constexpr ErrorCode kUnmappedErrno = 0x20000000;

/// The Windows error number that stands for `error`; 0 for 0.
ErrorCode MapErrno(int error);

template <typename Call>
auto RetryInterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

/// Holds back, while it lives, the signals that end the process, so that
/// the pending name and what it names change together.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

/// The name, in the directory open as `directory`, of a file that a signal
/// ending the process removes first. One at a time; changed only while the
/// ending signals are held. The first pending name or rewrite of a run
/// has the ending signals caught.
void SetPendingName(int directory, const char* name);
void ClearPendingName();

/// A file being rewritten in place, which a signal ending the process
/// empties and dates `dated` first, and which a small process of its own
/// empties and dates where the run ends without clearing it, SIGKILL
/// included. One at a time; changed only while the ending signals are
/// held. The errno where that process cannot be started, and then
/// nothing is pending.
int SetPendingRewrite(int fd, const timespec& dated);
/// Ends that for `fd`, if it is the one.
void ClearPendingRewrite(int fd);
/// Whether that small process lives; true where none was started.
bool WatcherLives();

/// The directory part of a name, its final slash included; empty for a
/// name in the working directory.
std::string DirectoryPart(const std::string& name);
/// What a name names inside its directory: the part after its last slash.
std::string_view FilePart(std::string_view name);
/// The directory of the output `name`, open, or the working directory's
/// AT_FDCWD (below 0 too) for a name without one; -1 with errno set.
int OpenDirectoryOf(const std::string& name);
/// Closes what OpenDirectoryOf opened.
void CloseDirectory(int directory);
/// The code for a name that could not be opened: a missing file is 2, but a
/// missing directory on the way to it is 3.
ErrorCode OpenFailure(const std::string& name, int error);

/// How many names a run may give the file that is to become an output,
/// where others' files stand at the first ones.
inline constexpr int kLeftoverNames = 256;

/// The name number `number` (from 0) that a run gives the file that is to
/// become the output `file_name` while that file has a name: ".mkrks-" and
/// ten letters and digits made from both, so that the next run finds what
/// a killed one left. A run takes the first that holds nothing else, so
/// that no file planted at one blocks it.
inline void LeftoverName(std::string_view file_name, char (&name)[24], int number = 0) {
  constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // FNV-1a, stirred once more for each letter.
  unsigned long long hash = 14695981039346656037ULL;
  for (const char c : file_name) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  hash ^= static_cast<unsigned long long>(number) * 0x9E3779B97F4A7C15ULL;
  constexpr char kPrefix[] = ".mkrks-";
  for (std::size_t i = 0; i < sizeof kPrefix - 1; ++i) name[i] = kPrefix[i];
  for (std::size_t i = 0; i < 10; ++i) {
    hash = hash * 6364136223846793005ULL + 1442695040888963407ULL;
    name[sizeof kPrefix - 1 + i] = kAlphabet[(hash >> 56) % 36];
  }
  name[sizeof kPrefix - 1 + 10] = '\0';
}

/// What FreeTemporaryName found at a name.
enum class NameFound {
  kNothing,
  kLeftover,  ///< a killed run's file, removed
  kHeld,      ///< a live run's file, or one another program holds locked
  kLocked,    ///< of those, one found locked, which may be let go at once
  kOther,     ///< anything else, which is left alone
};

/// Makes the name `name` in `directory` free for this run where a killed
/// run's file beside the output `file_name` stands there: a regular file of
/// one link that belongs to the process's user, or to the owner of what
/// stands at `file_name` (whose owner a run gives its new file), and that
/// no live run holds. It never waits.
NameFound FreeTemporaryName(int directory, const char* name, std::string_view file_name);

/// Removes what a run's exchange put at its new file's name `name` in
/// `directory`, the old output, as a rename would have removed it; but
/// not where a live run has made its own new file there since (after
/// another run took the old output for a killed run's leftover), nor
/// where another program holds a lock on it, which is left. The errno
/// where it cannot, else 0.
int RemoveSwappedOut(int directory, const char* name);

/// The code of an errno where a step failed: kBusy where another program
/// held what it needs (EWOULDBLOCK).
inline ErrorCode BusyOrMapped(int error) {
  return error == EWOULDBLOCK ? kBusy : MapErrno(error);
}

/// The permissions a new file beside an output is made with, where `found`
/// stood at its name: those a plain program gives a new file; none, until
/// it has the old one's, for one that replaces a file.
mode_t CreationMode(const OutputFacts& found);

/// Gives the new file open as `fd` exactly what the file `file_name` in
/// `directory`, found as `old`, has: its user attributes and access list
/// whatever their size (and no access list where it has none, whatever
/// the directory hands down), its permission bits (never set-user-ID or
/// set-group-ID: a tape file is no program), and then its owner and group.
/// The mode comes before the owner, which may take away the right to set
/// it. kOwnerNotKept where the process may not give the owner and group;
/// kOutputChanged where another file stands at the name now.
ErrorCode TakeAfter(int directory, std::string_view file_name, const OutputFacts& old,
                    int fd);

/// A new locked file in the directory open as `directory`, beside the
/// output `file_name`, under its name (LeftoverName, which goes to `name`),
/// and removed by a signal that ends the process. -1 with errno set when
/// none can be made.
int CreateNamedTemporary(int directory, std::string_view file_name, mode_t mode,
                         char (&name)[24]);

/// The new file `fd` beside an output, in the directory open as
/// `directory` (which stays the caller's), named `name` where it has a name
/// (else empty), locked.
std::unique_ptr<TemporaryFile> CreatePosixTemporaryFile(int directory, int fd,
                                                        const char* name);

/// The process's effective user and group. It never changes them: on Linux
/// they are what the system noted as it started the program, asked of no
/// call.
uid_t EffectiveUser();
gid_t EffectiveGroup();

/// Ignores SIGPIPE. The first process of a PID namespace, which no signal
/// left to its default action ends, catches the ending signals at once;
/// any other only once something is pending.
void PrepareSignals();

/// `fd`, as an open of the system gave it, moved to 3 or above. The system
/// gives the lowest free number, so one below 3 means that a standard
/// descriptor was closed: each closed one then gets /dev/null, so that
/// nothing written to it lands in a file of the run. -1 for -1, with errno
/// kept.
int AboveStandardDescriptors(int fd);
/// Whether standard input was found closed, and so holds /dev/null now.
bool StandardInputWasClosed();
/// Whether standard output was found closed, and so holds /dev/null now.
bool StandardOutputWasClosed();

}  // namespace mkrks

#endif  // MKRKS_PLATFORM_POSIX_SUPPORT_H_
