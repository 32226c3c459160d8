// Files on POSIX systems. An output is written into an unnamed file in its
// directory and given its name only when complete, so that no death of the
// process, SIGKILL included, leaves a part of it behind.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <cstdio>
#include <string>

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

/// Gives the new file the owner, group and permission bits of the one it
/// replaces, as far as the process may; group bits only with the group.
void TakeOwnershipAndMode(int fd, const struct stat& old) {
  if (fchown(fd, old.st_uid, old.st_gid) != 0) fchown(fd, -1, old.st_gid);
  mode_t mode = old.st_mode & 0777;
  struct stat now;
  if (fstat(fd, &now) == 0 && now.st_gid != old.st_gid) mode &= ~S_IRWXG;
  fchmod(fd, mode);
}

class PosixFileSystem final : public FileSystem {
 public:
  LeadByteTest AnsiLeadByteTest() const override { return NoLeadBytes; }
  bool NamesTellCaseApart() const override { return true; }

  ErrorCode OpenInput(const std::string& name, FileHandle* file) override {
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
    input_device_ = info.st_dev;
    input_inode_ = info.st_ino;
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
    return close(static_cast<int>(file)) == 0 ? 0 : MapErrno(errno);
  }

  ErrorCode CheckOutput(const std::string& name, OutputWay* way) override {
    *way = OutputWay::kReplace;
    struct stat info;
    // Missing: the creation of the new file tells what is wrong, if anything.
    if (lstat(name.c_str(), &info) != 0) return 0;
    if (S_ISDIR(info.st_mode)) return MapErrno(EISDIR);
    // A link or a special file at the name is replaced, never followed.
    if (!S_ISREG(info.st_mode)) return 0;
    if (faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) {
      return MapErrno(errno);
    }
    if (MayReplace(name, info)) return 0;
    // Rewriting the input in place would destroy it before it is read.
    if (info.st_dev == input_device_ && info.st_ino == input_inode_) {
      return MapErrno(EACCES);
    }
    *way = OutputWay::kRewrite;
    return 0;
  }

  ErrorCode CreateTemporary(const std::string& name,
                            FileHandle* file) override {
    // Everything after this goes through the directory's descriptor, so
    // that no path grows longer than the output's own name.
    directory_ = open(DirectoryPath(name).c_str(), kDirectoryFlags);
    if (directory_ < 0) return OpenFailure(name, errno);
    struct stat old;
    const bool replacing =
        fstatat(directory_, std::string(FilePart(name)).c_str(), &old,
                AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(old.st_mode);
    named_ = false;
    int fd = OpenUnnamed();
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      named_ = true;
      fd = CreateNamed();
    }
    if (fd < 0) {
      const int error = errno;
      close(directory_);
      return MapErrno(error);
    }
    if (replacing) TakeOwnershipAndMode(fd, old);
    *file = fd;
    return 0;
  }

  ErrorCode CommitTemporary(FileHandle file, const std::string& name) override {
    const int fd = static_cast<int>(file);
    const std::string file_name(FilePart(name));
    ErrorCode code = named_ ? RenameNamed(file_name) : LinkUnnamed(fd, file_name);
    if (code != 0 && named_) RemoveNamed();
    if (close(fd) != 0 && code == 0) code = MapErrno(errno);
    close(directory_);
    return code;
  }

  void DiscardTemporary(FileHandle file) override {
    if (named_) RemoveNamed();
    close(static_cast<int>(file));
    close(directory_);
  }

  ErrorCode OpenForRewrite(const std::string& name, FileHandle* file) override {
    const int fd = open(name.c_str(),
                        O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return OpenFailure(name, errno);
    *file = fd;
    return 0;
  }

  void Remove(const std::string& name) override { unlink(name.c_str()); }

 private:
  /// Whether the process may put a new file in place of `name`, which it
  /// may write: not where it may not write the directory, nor in a sticky
  /// directory where the file and the directory are others'.
  static bool MayReplace(const std::string& name, const struct stat& file) {
    const std::string directory = DirectoryPath(name);
    struct stat info;
    if (stat(directory.c_str(), &info) != 0) return true;
    if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      return false;
    }
    const uid_t user = geteuid();
    return !(info.st_mode & S_ISVTX) || user == 0 || user == file.st_uid ||
           user == info.st_uid;
  }

  /// A file with no name in the directory, or -1 with errno set.
  int OpenUnnamed() {
#if defined(O_TMPFILE)
    // Naming it later goes through /proc, without which it never could be.
    if (access("/proc/self/fd", X_OK) == 0) {
      return openat(directory_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    }
#endif
    errno = EOPNOTSUPP;
    return -1;
  }

  /// A new file of a random name in the directory, removed by a signal
  /// that ends the process; -1 with errno set when none can be made.
  int CreateNamed() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      RandomName(temporary_name_);
      EndingSignalsHeld held;
      const int fd = openat(directory_, temporary_name_,
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                            0666);
      if (fd >= 0) {
        SetPendingName(directory_, temporary_name_);
        return fd;
      }
      if (errno != EEXIST) return -1;
    }
    return -1;
  }

  ErrorCode RenameNamed(const std::string& file_name) {
    EndingSignalsHeld held;
    if (!PutInPlace(file_name)) return MapErrno(errno);
    ClearPendingName();
    return 0;
  }

  void RemoveNamed() {
    EndingSignalsHeld held;
    unlinkat(directory_, temporary_name_, 0);
    ClearPendingName();
  }

  /// Gives the unnamed file `fd` the name `file_name`. An existing file of
  /// that name is replaced through a random name, which lives only until
  /// the exchange or the rename, with the ending signals held.
  ErrorCode LinkUnnamed(int fd, const std::string& file_name) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, path, directory_, file_name.c_str(),
               AT_SYMLINK_FOLLOW) == 0) {
      return 0;
    }
    if (errno != EEXIST) return MapErrno(errno);
    for (int attempt = 0; attempt < 100; ++attempt) {
      RandomName(temporary_name_);
      EndingSignalsHeld held;
      if (linkat(AT_FDCWD, path, directory_, temporary_name_,
                 AT_SYMLINK_FOLLOW) != 0) {
        if (errno == EEXIST) continue;
        return MapErrno(errno);
      }
      if (PutInPlace(file_name)) return 0;
      const int error = errno;
      unlinkat(directory_, temporary_name_, 0);
      return MapErrno(error);
    }
    return MapErrno(EEXIST);
  }

  /// Puts the file of the temporary name in place as `file_name`, in one
  /// step; false with errno set when it cannot be. Where a file of that
  /// name exists, the two swap names and the old one, now of the temporary
  /// name, is removed: a plain rename onto an existing file makes ext4
  /// write the new one out before the rename returns, an exchange does not.
  /// A rename serves where nothing stands there or names cannot be swapped.
  bool PutInPlace(const std::string& file_name) {
#if defined(RENAME_EXCHANGE)
    if (renameat2(directory_, temporary_name_, directory_, file_name.c_str(),
                  RENAME_EXCHANGE) == 0) {
      unlinkat(directory_, temporary_name_, 0);
      return true;
    }
#endif
    return renameat(directory_, temporary_name_, directory_,
                    file_name.c_str()) == 0;
  }

  dev_t input_device_ = 0;
  ino_t input_inode_ = 0;
  int directory_ = -1;
  bool named_ = false;
  char temporary_name_[24] = {};
};

}  // namespace

std::unique_ptr<FileSystem> CreateSystemFileSystem() {
  return std::make_unique<PosixFileSystem>();
}

}  // namespace mkrks
