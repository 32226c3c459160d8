// Files on POSIX systems. An output is written into an unnamed file in its
// directory and given its name only when complete, so that no death of the
// process, SIGKILL included, leaves a part of it behind.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/posix_support.h"

namespace mkrks {
namespace {

/// Whether a file system holds files whose size says nothing of their
/// content.
bool IsPseudoFileSystem([[maybe_unused]] int fd) {
#if defined(__linux__)
  struct statfs info;
  return fstatfs(fd, &info) == 0 &&
         (info.f_type == PROC_SUPER_MAGIC || info.f_type == SYSFS_MAGIC);
#else
  return false;
#endif
}

FileIdentity IdentityOf(dev_t device, ino_t inode) {
  return {static_cast<std::uint64_t>(device), static_cast<std::uint64_t>(inode)};
}

timespec AsTimespec(FileTime time) {
  timespec value = {static_cast<time_t>(time / kOneSecond),
                    static_cast<long>(time % kOneSecond)};
  if (value.tv_nsec < 0) {
    value.tv_nsec += kOneSecond;
    --value.tv_sec;
  }
  return value;
}

/// What the system tells of a file, a link not followed.
struct Status {
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  dev_t device = 0;
  ino_t inode = 0;
  bool append_only = false;  ///< an append-only or immutable file
};

/// The status of `name` in `directory`; the errno where there is none.
int StatusOf(int directory, const char* name, Status* status) {
#if defined(STATX_ATTR_APPEND)
  struct statx info;
  if (statx(directory, name, AT_SYMLINK_NOFOLLOW,
            STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO, &info) != 0) {
    return errno;
  }
  const auto has = [&](unsigned long long attribute) {
    return (info.stx_attributes_mask & info.stx_attributes & attribute) != 0;
  };
  *status = {info.stx_mode,
             info.stx_uid,
             info.stx_gid,
             makedev(info.stx_dev_major, info.stx_dev_minor),
             info.stx_ino,
             has(STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)};
#else
  struct stat info;
  if (fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  *status = {info.st_mode, info.st_uid, info.st_gid, info.st_dev, info.st_ino};
#endif
  return 0;
}

/// Whether the process may put a new file in place of `file`, in
/// `directory`, open as `directory_fd`: not where it may not write the
/// directory, nor in a sticky directory where the file and the directory
/// are others', nor in an append-only or immutable directory, which keep
/// their names.
bool MayReplace(int directory_fd, const Status& file, const Status& directory) {
  if (faccessat(directory_fd, ".", W_OK | X_OK, AT_EACCESS) != 0) return false;
  const uid_t user = EffectiveUser();
  if ((directory.mode & S_ISVTX) && user != 0 && user != file.owner &&
      user != directory.owner) {
    return false;
  }
  return !directory.append_only;
}

/// Whether a new file in `directory` is the process's and has the group of
/// `file` without being given them: the directory's group where it is
/// set-group-ID, else the process's, or on some mounts the directory's.
bool NewFileIsOwnedAs(const Status& file, const Status& directory) {
  return file.owner == EffectiveUser() && file.group == directory.group &&
         ((directory.mode & S_ISGID) != 0 || file.group == EffectiveGroup());
}

/// Whether `file` is another's, in a sticky directory that others may
/// write, as the kernel's protected_regular tells it: a file anyone may
/// have put there for the output to land in.
bool IsPlanted(const Status& file, const Status& directory) {
  return (directory.mode & S_ISVTX) && (directory.mode & (S_IWGRP | S_IWOTH)) &&
         file.owner != EffectiveUser() && file.owner != directory.owner;
}

/// Whether names made in `directory` can be taken away again.
bool NamesRemovable(int directory) {
  Status folder;
  return StatusOf(directory, ".", &folder) == 0 && !folder.append_only;
}

class PosixFileSystem final : public FileSystem {
 public:
  LeadByteTest AnsiLeadByteTest() const override { return NoLeadBytes; }
  bool NamesTellCaseApart() const override { return true; }

  ErrorCode OpenInput(FileHandle directory, const std::string& name, FileHandle* file,
                      InputFacts* facts) override {
    // Not blocking: a FIFO opened so is refused at once below.
    const std::string file_name(FilePart(name));
    const int fd = AboveStandardDescriptors(
        openat(static_cast<int>(directory), file_name.c_str(),
               O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    if (fd < 0) return errno == ELOOP ? MapErrno(EACCES) : OpenFailure(name, errno);
    struct stat info;
    if (fstat(fd, &info) != 0) {
      const int error = errno;
      close(fd);
      return MapErrno(error);
    }
    // The files of /proc and /sys take no blocks; others are looked at no
    // further.
    if (!S_ISREG(info.st_mode) || (info.st_blocks == 0 && IsPseudoFileSystem(fd))) {
      close(fd);
      return MapErrno(EACCES);
    }
    facts->identity = IdentityOf(info.st_dev, info.st_ino);
    facts->modified = info.st_mtim.tv_sec * kOneSecond + info.st_mtim.tv_nsec;
    facts->size = static_cast<std::uint64_t>(info.st_size);
    *file = fd;
    return 0;
  }

  ErrorCode Read(FileHandle file, void* data, std::size_t count,
                 std::size_t* transferred) override {
    const ssize_t got = RetryInterrupted(
        [&] { return read(static_cast<int>(file), data, count); });
    if (got < 0) return MapErrno(errno);
    *transferred = static_cast<std::size_t>(got);
    return 0;
  }

  ErrorCode Write(FileHandle file, const void* data, std::size_t count,
                  std::size_t* transferred) override {
    const ssize_t put = RetryInterrupted(
        [&] { return write(static_cast<int>(file), data, count); });
    if (put < 0) return MapErrno(errno);
    *transferred = static_cast<std::size_t>(put);
    return 0;
  }

  ErrorCode Close(FileHandle file) override {
    return close(static_cast<int>(file)) == 0 ? 0 : MapErrno(errno);
  }

  ErrorCode OpenOutputDirectory(const std::string& name, FileHandle* directory) override {
    const int fd = OpenDirectoryOf(name);
    if (fd == -1) return OpenFailure(name, errno);
    *directory = fd;
    return 0;
  }

  void CloseDirectory(FileHandle directory) override {
    mkrks::CloseDirectory(static_cast<int>(directory));
  }

  ErrorCode InspectOutput(FileHandle directory, const std::string& name,
                          OutputFacts* facts) override {
    *facts = {};
    const int directory_fd = static_cast<int>(directory);
    const std::string file_name(FilePart(name));
    Status info;
    if (const int error = StatusOf(directory_fd, file_name.c_str(), &info)) {
      // Missing: the creation of the new file tells what is wrong, if anything.
      return error == ENOENT ? 0 : MapErrno(error);
    }
    if (S_ISDIR(info.mode)) {
      facts->kind = OutputKind::kDirectory;
      return 0;
    }
    Status folder;
    if (const int error = StatusOf(directory_fd, ".", &folder)) return MapErrno(error);
    facts->names_removable = !folder.append_only;
    if (!S_ISREG(info.mode)) {
      facts->kind = OutputKind::kOther;
      return 0;
    }
    facts->kind = OutputKind::kFile;
    facts->identity = IdentityOf(info.device, info.inode);
    // Root may write any file (where the file system and the file's flags
    // allow, which the replace finds out); the owner's right is the owner's
    // bit, access list or not; anyone else's the system's to tell.
    const uid_t user = EffectiveUser();
    facts->writable =
        user == 0 || (info.owner == user
                          ? (info.mode & S_IWUSR) != 0
                          : faccessat(directory_fd, file_name.c_str(), W_OK, AT_EACCESS) == 0);
    facts->replaceable = MayReplace(directory_fd, info, folder);
    facts->planted = IsPlanted(info, folder);
    facts->owner_given = NewFileIsOwnedAs(info, folder);
    return 0;
  }

  void RemoveLeftovers(FileHandle directory, const std::string& name) override {
    // A live run holds a lock on its file from before it has a name. The
    // names are looked at in the order runs take them, up to the first
    // that holds nothing.
    for (int number = 0; number < kLeftoverNames; ++number) {
      char leftover[24];
      LeftoverName(FilePart(name), leftover, number);
      if (FreeTemporaryName(static_cast<int>(directory), leftover, FilePart(name)) ==
          NameFound::kNothing) {
        return;
      }
    }
  }

  ErrorCode CreateTemporary(FileHandle directory, const std::string& name,
                            const OutputFacts& found,
                            std::unique_ptr<TemporaryFile>* file) override {
    const int directory_fd = static_cast<int>(directory);
    const mode_t mode = CreationMode(found);
    char named[24] = {};
    int fd = OpenUnnamed(directory_fd, mode);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      // A name in an append-only directory could never be taken away.
      if (!NamesRemovable(directory_fd)) return MapErrno(EPERM);
      fd = CreateNamedTemporary(directory_fd, FilePart(name), mode, named);
    }
    if (fd < 0) return BusyOrMapped(errno);
    *file = CreatePosixTemporaryFile(directory_fd, fd, named);
    if (found.kind != OutputKind::kFile) return 0;
    const ErrorCode code = TakeAfter(directory_fd, FilePart(name), found, fd);
    if (code != 0) file->reset();
    return code;
  }

  ErrorCode OpenForRewrite(FileHandle directory, const std::string& name,
                           const FileIdentity& identity, FileHandle* file) override {
    const std::string file_name(FilePart(name));
    const int fd = AboveStandardDescriptors(
        openat(static_cast<int>(directory), file_name.c_str(),
               O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    if (fd < 0) return MapErrno(errno);
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        !(IdentityOf(info.st_dev, info.st_ino) == identity)) {
      close(fd);
      return MapErrno(EACCES);
    }
    // Runs that rewrite one file take turns, so that none mixes its bytes
    // with another's; where the file system has no locks, they go on. Any
    // reader may hold a lock on it too: the caller decides how long to wait.
    if (RetryInterrupted([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0 &&
        errno == EWOULDBLOCK) {
      close(fd);
      return kBusy;
    }
    // A tape file is no program: a rewrite takes the set-user-ID and
    // set-group-ID bits away, as a replace does. Only the owner or root
    // may; another's write clears them by itself.
    if ((info.st_mode & (S_ISUID | S_ISGID)) != 0 && fchmod(fd, info.st_mode & 01777) != 0 &&
        errno != EPERM) {
      const int error = errno;
      close(fd);
      return MapErrno(error);
    }
    *file = fd;
    return 0;
  }

  ErrorCode GuardRewrite(FileHandle file, FileTime dated) override {
    EndingSignalsHeld held;
    const int error = SetPendingRewrite(static_cast<int>(file), AsTimespec(dated));
    // No process can be started (RLIMIT_NPROC): no more open files is the
    // nearest code.
    return error == EAGAIN ? MapErrno(EMFILE) : MapErrno(error);
  }

  bool RewriteGuarded(FileHandle) override { return WatcherLives(); }

  void EndRewrite(FileHandle file) override { ClearPendingRewrite(static_cast<int>(file)); }

  ErrorCode Reserve([[maybe_unused]] FileHandle file,
                    [[maybe_unused]] std::uint64_t size) override {
#if defined(__linux__)
    if (size == 0) return 0;
    const int fd = static_cast<int>(file);
    struct stat before;
    if (fstat(fd, &before) != 0) return MapErrno(errno);
    // Making room dates the file, even where it fails: it gets its time
    // back at once, with no ending signal let through between.
    EndingSignalsHeld held;
    const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    if (futimens(fd, times) != 0) {
      if (errno != EPERM) return MapErrno(errno);
      // Another's file that may be written but not dated: a disk too full
      // for it is found before anything dates it.
      if (!RoomFor(fd, before, size)) return MapErrno(ENOSPC);
    }
    const int error = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0
                          ? 0
                          : errno;
    const bool dated = futimens(fd, times) == 0 || errno == EPERM;
    if (error != 0 && error != EOPNOTSUPP && error != ENOSYS) return MapErrno(error);
    if (!dated) return MapErrno(errno);
#endif
    return 0;
  }

  ErrorCode SetSize(FileHandle file, std::uint64_t size) override {
    const int fd = static_cast<int>(file);
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) return MapErrno(errno);
    return lseek(fd, 0, SEEK_SET) == 0 ? 0 : MapErrno(errno);
  }

  ErrorCode SetModified(FileHandle file, const FileTime* time) override {
    // The current time goes to both times: so the right to write the file
    // is enough to set it.
    const timespec times[2] = {{0, UTIME_OMIT}, time != nullptr ? AsTimespec(*time) : timespec{}};
    if (futimens(static_cast<int>(file), time != nullptr ? times : nullptr) == 0) return 0;
    // Only the owner may set another time than the current one: another's
    // file keeps the time its writes give it.
    return errno == EPERM && time != nullptr ? 0 : MapErrno(errno);
  }

  void Pause(std::uint32_t milliseconds) override {
    timespec left = {static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1'000'000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

 private:
#if defined(__linux__)
  /// Whether the file system of the open file `fd`, found as `info`, has
  /// room for it to hold `size` bytes, where it can tell: counting the
  /// blocks kept for root, which the process may be, and a sixteenth more
  /// for what the file system needs to keep track of them.
  static bool RoomFor(int fd, const struct stat& info, std::uint64_t size) {
    struct statvfs room;
    if (fstatvfs(fd, &room) != 0) return true;
    const auto held = static_cast<std::uint64_t>(info.st_blocks) * 512;
    const auto free = static_cast<std::uint64_t>(room.f_bfree) * room.f_frsize;
    const std::uint64_t needed = size + size / 16;
    return needed <= held || needed - held <= free;
  }
#endif

  /// A file with no name in the directory, or -1 with errno set. It is
  /// read too where it cannot be named.
  static int OpenUnnamed(int directory, mode_t mode) {
#if defined(O_TMPFILE)
    return AboveStandardDescriptors(
        openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
#else
    errno = EOPNOTSUPP;
    return -1;
#endif
  }
};

}  // namespace

std::unique_ptr<FileSystem> CreateSystemFileSystem() {
  return std::make_unique<PosixFileSystem>();
}

}  // namespace mkrks
