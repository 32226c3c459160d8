// Files on POSIX systems. An output is written into an unnamed file in its
// directory and given its name only when complete, so that no death of the
// process, SIGKILL included, leaves a part of it behind.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/posix_support.h"

namespace mkrks {
namespace {

#if defined(O_PATH)
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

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

FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino)};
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

/// Whether the attributes that statx found in `mask` include `attribute`.
bool HasAttribute([[maybe_unused]] int directory,
                  [[maybe_unused]] const char* name,
                  [[maybe_unused]] unsigned long long attribute) {
#if defined(STATX_ATTR_MOUNT_ROOT)
  struct statx info;
  if (statx(directory, name, AT_SYMLINK_NOFOLLOW, 0, &info) != 0) return false;
  return (info.stx_attributes_mask & attribute) != 0 &&
         (info.stx_attributes & attribute) != 0;
#else
  return false;
#endif
}

/// Whether the process may put a new file in place of the file `name`:
/// not where it may not write the directory, nor in a sticky directory
/// where the file and the directory are others', nor in an append-only or
/// immutable directory, which keep their names, nor over a file mounted on
/// its name, as a container's bound file is.
bool MayReplace(const std::string& name, const struct stat& file) {
  const std::string directory = DirectoryPath(name);
  struct stat info;
  if (stat(directory.c_str(), &info) != 0) return true;
  if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return false;
  }
  const uid_t user = geteuid();
  if ((info.st_mode & S_ISVTX) && user != 0 && user != file.st_uid &&
      user != info.st_uid) {
    return false;
  }
#if defined(STATX_ATTR_MOUNT_ROOT)
  if (HasAttribute(AT_FDCWD, directory.c_str(),
                   STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE) ||
      HasAttribute(AT_FDCWD, name.c_str(), STATX_ATTR_MOUNT_ROOT)) {
    return false;
  }
#endif
  return file.st_dev == info.st_dev;
}

/// Copies the old file's access list and user attributes onto the new one,
/// as far as the process may set them.
void CopyAttributes(const std::string& old_name, int fd) {
  char names[4096];
  const ssize_t length = llistxattr(old_name.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < length;) {
    const char* const attribute = names + at;
    at += static_cast<ssize_t>(std::strlen(attribute)) + 1;
    const std::string_view kind = attribute;
    if (!kind.starts_with("user.") && kind != "system.posix_acl_access") continue;
    char value[4096];
    const ssize_t size = lgetxattr(old_name.c_str(), attribute, value, sizeof value);
    if (size >= 0) fsetxattr(fd, attribute, value, static_cast<std::size_t>(size), 0);
  }
}

/// Gives the new file what the old one had: the access list and attributes,
/// the permission bits (never set-user-ID or set-group-ID: a tape file is
/// no program), and then the owner and group, the group bits only with the
/// group. The mode comes before the owner, which may take away the right
/// to set it.
void TakeAfter(const std::string& old_name, const struct stat& old, int fd) {
  CopyAttributes(old_name, fd);
  const mode_t mode = old.st_mode & 0777;
  fchmod(fd, mode);
  if (fchown(fd, old.st_uid, old.st_gid) == 0) return;
  fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  struct stat now;
  if (fstat(fd, &now) == 0 && now.st_gid != old.st_gid) fchmod(fd, mode & ~S_IRWXG);
}

/// The file beside an output, locked while this run lives; it has a name
/// only while it is put in place, or from the start where the system has
/// no unnamed files.
class PosixTemporaryFile final : public TemporaryFile {
 public:
  PosixTemporaryFile(int directory, int fd, const char* name)
      : directory_(directory), fd_(fd) {
    if (name != nullptr) std::strcpy(name_, name);
  }

  ~PosixTemporaryFile() override {
    if (name_[0] != '\0') {
      EndingSignalsHeld held;
      unlinkat(directory_, name_, 0);
      ClearPendingName();
    }
    if (fd_ >= 0) close(fd_);
    close(directory_);
  }

  ErrorCode Write(const void* data, std::size_t count,
                  std::size_t* transferred) override {
    const ssize_t put = RetryInterrupted([&] { return write(fd_, data, count); });
    if (put < 0) return MapErrno(errno);
    *transferred = static_cast<std::size_t>(put);
    return 0;
  }

  ErrorCode Commit(const std::string& name, const OutputFacts& found) override {
    const std::string file_name(FilePart(name));
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd_);
    if (name_[0] == '\0') {
      if (found.kind == OutputKind::kNone) {
        // Nothing there: the new file takes the name at once.
        if (linkat(AT_FDCWD, path, directory_, file_name.c_str(),
                   AT_SYMLINK_FOLLOW) == 0) {
          return Close();
        }
        // Something took the name meanwhile; it is dealt with as below.
        if (errno != EEXIST) return MapErrno(errno);
      }
      if (const ErrorCode code = NameForExchange(file_name, path)) return code;
    }
    if (const ErrorCode code = PutInPlace(file_name)) return code;
    return Close();
  }

 private:
  /// Links the unnamed file under a name of its own beside the output.
  ErrorCode NameForExchange(const std::string& file_name, const char* path) {
    char name[24];
    LeftoverName(file_name, name);
    for (int attempt = 0; attempt < 100; ++attempt) {
      EndingSignalsHeld held;
      if (linkat(AT_FDCWD, path, directory_, name, AT_SYMLINK_FOLLOW) == 0) {
        std::strcpy(name_, name);
        SetPendingName(directory_, name_);
        return 0;
      }
      if (errno != EEXIST) return MapErrno(errno);
      RandomName(name);
    }
    return MapErrno(EEXIST);
  }

  /// Puts the file of its own name in place as `file_name`, in one step.
  /// Where something stands there, the two swap names: a plain rename onto
  /// an existing file makes ext4 write the new one out before it returns,
  /// an exchange does not. What was swapped out is removed when it is a
  /// file or a link, and swapped back in, refused, when it is not.
  ErrorCode PutInPlace(const std::string& file_name) {
    EndingSignalsHeld held;
#if defined(RENAME_EXCHANGE)
    if (renameat2(directory_, name_, directory_, file_name.c_str(),
                  RENAME_EXCHANGE) == 0) {
      struct stat old;
      if (fstatat(directory_, name_, &old, AT_SYMLINK_NOFOLLOW) == 0 &&
          !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) {
        renameat2(directory_, name_, directory_, file_name.c_str(), RENAME_EXCHANGE);
        return MapErrno(EACCES);
      }
      unlinkat(directory_, name_, 0);
      ClearPendingName();
      name_[0] = '\0';
      return 0;
    }
    if (errno != ENOENT && errno != EINVAL && errno != ENOSYS) return MapErrno(errno);
#endif
    // A rename never puts a file in place of a directory.
    if (renameat(directory_, name_, directory_, file_name.c_str()) != 0) {
      return MapErrno(errno == ENOTDIR || errno == EEXIST || errno == ENOTEMPTY
                          ? EISDIR
                          : errno);
    }
    ClearPendingName();
    name_[0] = '\0';
    return 0;
  }

  ErrorCode Close() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0 ? 0 : MapErrno(errno);
  }

  int directory_;
  int fd_;
  char name_[24] = {};
};

class PosixFileSystem final : public FileSystem {
 public:
  LeadByteTest AnsiLeadByteTest() const override { return NoLeadBytes; }
  bool NamesTellCaseApart() const override { return true; }

  ErrorCode OpenInput(const std::string& name, FileHandle* file,
                      InputFacts* facts) override {
    // Not blocking: a FIFO opened so is refused at once below.
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return OpenFailure(name, errno);
    struct stat info;
    if (fstat(fd, &info) != 0) {
      const int error = errno;
      close(fd);
      return MapErrno(error);
    }
    if (!S_ISREG(info.st_mode) || IsPseudoFileSystem(fd)) {
      close(fd);
      return MapErrno(EACCES);
    }
    facts->identity = IdentityOf(info);
    facts->modified = info.st_mtim.tv_sec * kOneSecond + info.st_mtim.tv_nsec;
    *file = fd;
    return 0;
  }

  ErrorCode FileSize(FileHandle file, std::uint64_t* size) override {
    struct stat info;
    if (fstat(static_cast<int>(file), &info) != 0) return MapErrno(errno);
    *size = static_cast<std::uint64_t>(info.st_size);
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
    ClearPendingRewrite(static_cast<int>(file));
    return close(static_cast<int>(file)) == 0 ? 0 : MapErrno(errno);
  }

  ErrorCode InspectOutput(const std::string& name, OutputFacts* facts) override {
    *facts = {};
    struct stat info;
    // Missing: the creation of the new file tells what is wrong, if anything.
    if (lstat(name.c_str(), &info) != 0) return 0;
    if (S_ISDIR(info.st_mode)) {
      facts->kind = OutputKind::kDirectory;
    } else if (!S_ISREG(info.st_mode)) {
      facts->kind = OutputKind::kOther;
    } else {
      facts->kind = OutputKind::kFile;
      facts->identity = IdentityOf(info);
      facts->writable = faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0;
      facts->replaceable = MayReplace(name, info);
    }
    return 0;
  }

  void RemoveLeftovers(const std::string& name) override {
    const int directory = open(DirectoryPath(name).c_str(), kDirectoryFlags);
    if (directory < 0) return;
    char leftover[24];
    LeftoverName(FilePart(name), leftover);
    // A live run holds a lock on its file from before it has a name.
    int fd = openat(directory, leftover, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
      fd = openat(directory, leftover, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlinkat(directory, leftover, 0);
    }
    if (fd >= 0) close(fd);
    close(directory);
  }

  ErrorCode CreateTemporary(const std::string& name, const OutputFacts& found,
                            std::unique_ptr<TemporaryFile>* file) override {
    // Everything after this goes through the directory's descriptor, so
    // that no path grows longer than the output's own name.
    const int directory = open(DirectoryPath(name).c_str(), kDirectoryFlags);
    if (directory < 0) return OpenFailure(name, errno);
    struct stat old;
    const bool replacing = found.kind == OutputKind::kFile &&
                           lstat(name.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // A new file takes the permissions a plain program would give it; one
    // that replaces another, none until it has the old one's.
    const mode_t mode = replacing ? 0600 : 0666;
    char named[24] = {};
    int fd = OpenUnnamed(directory, mode);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      fd = CreateNamed(directory, FilePart(name), mode, named);
    }
    if (fd < 0) {
      const int error = errno;
      close(directory);
      return MapErrno(error);
    }
    if (replacing) TakeAfter(name, old, fd);
    *file = std::make_unique<PosixTemporaryFile>(directory, fd, named);
    return 0;
  }

  ErrorCode OpenForRewrite(const std::string& name, const FileIdentity& identity,
                           FileTime dated, FileHandle* file) override {
    const int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY |
                                          O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return OpenFailure(name, errno);
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        !(IdentityOf(info) == identity)) {
      close(fd);
      return MapErrno(EACCES);
    }
    EndingSignalsHeld held;
    SetPendingRewrite(fd, dated);
    if (ftruncate(fd, 0) != 0 || SetModified(fd, &dated) != 0) {
      const int error = errno;
      ClearPendingRewrite(fd);
      close(fd);
      return MapErrno(error);
    }
    *file = fd;
    return 0;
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

  ErrorCode Empty(FileHandle file) override {
    return ftruncate(static_cast<int>(file), 0) == 0 ? 0 : MapErrno(errno);
  }

  void Remove(const std::string& name) override { unlink(name.c_str()); }

 private:
  /// A locked file with no name in the directory, or -1 with errno set.
  static int OpenUnnamed(int directory, mode_t mode) {
#if defined(O_TMPFILE)
    // Naming it later goes through /proc, without which it never could be.
    if (access("/proc/self/fd", X_OK) == 0) {
      const int fd = openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
      if (fd >= 0) flock(fd, LOCK_EX);
      return fd;
    }
#endif
    errno = EOPNOTSUPP;
    return -1;
  }

  /// A new locked file beside the output, under the name a next run looks
  /// for where it can have it, and removed by a signal that ends the
  /// process; -1 with errno set when none can be made.
  static int CreateNamed(int directory, std::string_view file_name, mode_t mode,
                         char (&name)[24]) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      RandomName(name);
      EndingSignalsHeld held;
      const int fd = openat(directory, name,
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
      if (fd < 0) {
        if (errno != EEXIST) return -1;
        continue;
      }
      flock(fd, LOCK_EX);
      SetPendingName(directory, name);
      char leftover[24];
      LeftoverName(file_name, leftover);
#if defined(RENAME_NOREPLACE)
      if (renameat2(directory, name, directory, leftover, RENAME_NOREPLACE) == 0) {
        std::strcpy(name, leftover);
        SetPendingName(directory, name);
      }
#endif
      return fd;
    }
    return -1;
  }
};

}  // namespace

std::unique_ptr<FileSystem> CreateSystemFileSystem() {
  return std::make_unique<PosixFileSystem>();
}

}  // namespace mkrks
