// The new file of an output on POSIX systems: what it takes after the file
// it replaces, and how it is put in place.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_system.h"
#include "platform/posix_support.h"

namespace mkrks {
namespace {

constexpr char kAccessList[] = "system.posix_acl_access";

/// The old file, open to read what it has. A file the process may write
/// but not read is read through its /proc name.
class OldFile {
 public:
  OldFile(int directory, std::string_view file_name) {
    const std::string name(file_name);
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    fd_ = AboveStandardDescriptors(openat(directory, name.c_str(), O_RDONLY | kFlags));
#if defined(O_PATH)
    if (fd_ < 0 && errno == EACCES) {
      fd_ = AboveStandardDescriptors(openat(directory, name.c_str(), O_PATH | kFlags));
      std::snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd_);
    }
#endif
  }
  ~OldFile() {
    if (fd_ >= 0) close(fd_);
  }
  OldFile(const OldFile&) = delete;
  OldFile& operator=(const OldFile&) = delete;

  int fd() const { return fd_; }

  ssize_t List(char* names, std::size_t size) const {
    return path_[0] != '\0' ? listxattr(path_, names, size) : flistxattr(fd_, names, size);
  }
  ssize_t Get(const char* attribute, void* value, std::size_t size) const {
    return path_[0] != '\0' ? getxattr(path_, attribute, value, size)
                            : fgetxattr(fd_, attribute, value, size);
  }

 private:
  int fd_ = -1;
  char path_[32] = {};
};

bool NoAttributes(int error) { return error == ENOTSUP || error == ENODATA; }

/// Reads through `read` what asks for its size first and may grow
/// meanwhile; the errno where it cannot.
template <typename Read>
int ReadWhole(std::string* bytes, Read read) {
  for (;;) {
    const ssize_t size = read(nullptr, 0);
    if (size < 0) return errno;
    bytes->resize(static_cast<std::size_t>(size));
    if (size == 0) return 0;
    const ssize_t got = read(bytes->data(), bytes->size());
    if (got >= 0) {
      bytes->resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
}

/// Copies the old file's access list and user attributes onto the new one,
/// whatever their size, and takes away an access list the directory gave
/// the new file where the old has none; the errno where it cannot.
int CopyAttributes(const OldFile& old, int fd) {
  std::string names;
  int error = ReadWhole(&names, [&](char* data, std::size_t size) {
    return old.List(data, size);
  });
  if (NoAttributes(error)) names.clear();
  else if (error != 0) return error;
  bool has_access_list = false;
  for (std::size_t at = 0; at < names.size();) {
    const std::string attribute = names.c_str() + at;
    at += attribute.size() + 1;
    const std::string_view kind = attribute;
    if (!kind.starts_with("user.") && kind != kAccessList) continue;
    std::string value;
    error = ReadWhole(&value, [&](char* data, std::size_t size) {
      return old.Get(attribute.c_str(), data, size);
    });
    if (error == ENODATA) continue;  // removed meanwhile
    if (error != 0) return error;
    if (fsetxattr(fd, attribute.c_str(), value.data(), value.size(), 0) != 0) return errno;
    has_access_list = has_access_list || kind == kAccessList;
  }
  if (!has_access_list && fremovexattr(fd, kAccessList) != 0 && !NoAttributes(errno)) {
    return errno;
  }
  return 0;
}

}  // namespace

mode_t CreationMode(const OutputFacts& found) {
  return found.kind == OutputKind::kFile ? 0600 : 0666;
}

ErrorCode TakeAfter(int directory, std::string_view file_name, const OutputFacts& old,
                    int fd) {
  const OldFile file(directory, file_name);
  if (file.fd() < 0) return errno == ENOENT || errno == ELOOP ? kOutputChanged : MapErrno(errno);
  struct stat info;
  if (fstat(file.fd(), &info) != 0) return MapErrno(errno);
  if (!S_ISREG(info.st_mode) ||
      !(FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                     static_cast<std::uint64_t>(info.st_ino)} == old.identity)) {
    return kOutputChanged;
  }
  if (const int error = CopyAttributes(file, fd)) return MapErrno(error);
  if (fchmod(fd, info.st_mode & 0777) != 0) return MapErrno(errno);
  if (old.owner_given || fchown(fd, info.st_uid, info.st_gid) == 0) return 0;
  return errno == EPERM ? kOwnerNotKept : MapErrno(errno);
}

namespace {

/// Takes, through `take`, the first name a run may give its new file beside
/// the output `file_name` in `directory` that is free, or that a killed
/// run's file held; it goes to `name`. `take` returns 0, or the errno of
/// its try: EEXIST where the name is taken. Another's file, or a live
/// run's, is passed over. The errno of the failure, or 0.
template <typename Take>
int TakeFreeName(int directory, std::string_view file_name, char (&name)[24], Take take) {
  for (int number = 0; number < kLeftoverNames; ++number) {
    LeftoverName(file_name, name, number);
    for (int attempt = 0; attempt < 3; ++attempt) {
      const int error = take();
      if (error != EEXIST) return error;
      const NameFound found = FreeTemporaryName(directory, name, file_name);
      if (found != NameFound::kNothing && found != NameFound::kLeftover) break;
    }
  }
  return EEXIST;
}

}  // namespace

int CreateNamedTemporary(int directory, std::string_view file_name, mode_t mode,
                         char (&name)[24]) {
  int fd = -1;
  const int error = TakeFreeName(directory, file_name, name, [&] {
    EndingSignalsHeld held;
    fd = AboveStandardDescriptors(openat(
        directory, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
    if (fd < 0) return errno;
    // Another run may have taken it for a leftover before it was locked,
    // or another program opened it and holds a lock: another name is taken.
    const bool locked = RetryInterrupted([&] { return flock(fd, LOCK_EX | LOCK_NB); }) == 0 ||
                        errno != EWOULDBLOCK;
    struct stat own;
    struct stat named;
    const bool named_so = fstat(fd, &own) == 0 &&
                          fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                          own.st_dev == named.st_dev && own.st_ino == named.st_ino;
    if (locked && named_so) {
      SetPendingName(directory, name);
      return 0;
    }
    // Whoever holds it removes it, or the next run: a name this run has
    // not locked may name another run's file by now.
    close(fd);
    fd = -1;
    return EEXIST;
  });
  errno = error;
  return error == 0 ? fd : -1;
}

namespace {

/// The file beside an output; it has a name only while it is put in place,
/// or from the start where the system has no unnamed files, and is locked
/// from before it has one for as long as this run lives.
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
  }

  ErrorCode Write(const void* data, std::size_t count,
                  std::size_t* transferred) override {
    const ssize_t put = RetryInterrupted([&] { return write(fd_, data, count); });
    if (put < 0) return MapErrno(errno);
    *transferred = static_cast<std::size_t>(put);
    return 0;
  }

  ErrorCode ReadBack(std::uint64_t offset, void* data, std::size_t count,
                     std::size_t* transferred) override {
    const ssize_t got = RetryInterrupted(
        [&] { return pread(fd_, data, count, static_cast<off_t>(offset)); });
    if (got < 0) return MapErrno(errno);
    *transferred = static_cast<std::size_t>(got);
    return 0;
  }

  ErrorCode Commit(const std::string& name, const OutputFacts& found) override {
    const std::string file_name(FilePart(name));
    if (name_[0] == '\0') {
      if (const std::optional<ErrorCode> code = PutUnnamedInPlace(file_name, found)) {
        return *code;
      }
      // No /proc to name it through: what it holds goes into a named file.
      if (const ErrorCode code = MoveIntoNamedFile(name, found)) return code;
    }
    EndingSignalsHeld held;
    if (const ErrorCode code = found.kind == OutputKind::kNone ? PutInPlaceOfNothing(file_name)
                                                               : PutInPlace(file_name)) {
      return code;
    }
    return Close();
  }

 private:
  /// Names the unnamed file `file_name` through /proc, by a link where
  /// nothing stands there, else by an exchange; nothing where the system
  /// has no /proc.
  std::optional<ErrorCode> PutUnnamedInPlace(const std::string& file_name,
                                             const OutputFacts& found) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd_);
    if (found.kind == OutputKind::kNone) {
      if (linkat(AT_FDCWD, path, directory_, file_name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return Close();
      }
      if (errno == ENOENT) return std::nullopt;
      // Something took the name meanwhile: it is kept.
      return MapErrno(errno);
    }
    // The name of its own is gone again before a signal that would end the
    // run is let through.
    EndingSignalsHeld held;
    const int error = NameForExchange(file_name, path);
    if (error == ENOENT) return std::nullopt;
    if (error != 0) return BusyOrMapped(error);
    if (const ErrorCode code = PutInPlace(file_name)) {
      unlinkat(directory_, name_, 0);
      name_[0] = '\0';
      return code;
    }
    return Close();
  }

  /// Links the unnamed file under the first name beside the output that
  /// nothing else holds, locked first; the link's error, or 0.
  int NameForExchange(const std::string& file_name, const char* path) {
    flock(fd_, LOCK_EX);
    char name[24];
    const int error = TakeFreeName(directory_, file_name, name, [&] {
      return linkat(AT_FDCWD, path, directory_, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    });
    if (error == 0) std::strcpy(name_, name);
    return error;
  }

  /// Copies the unnamed file into a new one with a name, which takes its
  /// place, as it would have been made where there are no unnamed files.
  ErrorCode MoveIntoNamedFile(const std::string& name, const OutputFacts& found) {
    char named[24];
    const int fd = CreateNamedTemporary(directory_, FilePart(name), CreationMode(found), named);
    if (fd < 0) return BusyOrMapped(errno);
    std::strcpy(name_, named);
    const int unnamed = std::exchange(fd_, fd);
    if (found.kind == OutputKind::kFile) {
      ErrorCode code = TakeAfter(directory_, FilePart(name), found, fd_);
      // Another run put its output in place meanwhile: the new file takes
      // after that one, which it replaces.
      for (int look = 0; look < 100 && code == kOutputChanged; ++look) {
        code = TakeAfterCurrent(FilePart(name), found);
      }
      if (code != 0) {
        close(unnamed);
        return code == kOutputChanged || code == kOwnerNotKept ? MapErrno(EACCES) : code;
      }
    }
    ssize_t copied = 0;
    for (off_t from = 0; copied >= 0;) {
      copied = RetryInterrupted(
          [&] { return sendfile(fd_, unnamed, &from, std::size_t{1} << 30); });
      if (copied == 0) break;
    }
    const int error = errno;
    close(unnamed);
    return copied < 0 ? MapErrno(error) : 0;
  }

  /// Takes after the regular file that stands at `file_name` now, found
  /// otherwise as `found`.
  ErrorCode TakeAfterCurrent(std::string_view file_name, const OutputFacts& found) {
    const std::string name(file_name);
    struct stat info;
    if (fstatat(directory_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      return kOutputChanged;
    }
    OutputFacts current = found;
    current.identity = {static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)};
    current.owner_given = false;
    return TakeAfter(directory_, file_name, current, fd_);
  }

  /// Puts the file of its own name in place as `file_name`, in one step.
  /// Where something stands there, the two swap names: a plain rename onto
  /// an existing file makes ext4 write the new one out before it returns,
  /// an exchange does not. What was swapped out is removed, as a rename
  /// would remove it; a directory, which no unlink removes, is swapped back
  /// in and refused, as a rename would refuse it. Called with the ending
  /// signals held.
  ErrorCode PutInPlace(const std::string& file_name) {
#if defined(RENAME_EXCHANGE)
    if (renameat2(directory_, name_, directory_, file_name.c_str(),
                  RENAME_EXCHANGE) == 0) {
      // In place, the file is no longer this run's new file: let go of its
      // lock, so that a run that replaces it meanwhile removes it. Another
      // run's cleanup may have removed the old file already.
      const ErrorCode closed = Close();
      if (RemoveSwappedOut(directory_, name_) != 0) {
        renameat2(directory_, name_, directory_, file_name.c_str(), RENAME_EXCHANGE);
        return MapErrno(EACCES);
      }
      ClearPendingName();
      name_[0] = '\0';
      return closed;
    }
    if (errno != ENOENT && errno != EINVAL && errno != ENOSYS && errno != EXDEV &&
        errno != EBUSY) {
      return MapErrno(errno);
    }
#endif
    // A rename never puts a file in place of a directory, nor of a file
    // mounted on its name, nor across the layers some file systems keep.
    if (renameat(directory_, name_, directory_, file_name.c_str()) != 0) {
      if (errno == EXDEV || errno == EBUSY) return kReplaceRefused;
      return MapErrno(errno == ENOTDIR || errno == EEXIST || errno == ENOTEMPTY
                          ? EISDIR
                          : errno);
    }
    ClearPendingName();
    name_[0] = '\0';
    return 0;
  }

  /// Puts the file of its own name in place as `file_name` where nothing
  /// may be replaced: a file there now is kept (80). Called with the
  /// ending signals held.
  ErrorCode PutInPlaceOfNothing(const std::string& file_name) {
#if defined(RENAME_NOREPLACE)
    if (renameat2(directory_, name_, directory_, file_name.c_str(), RENAME_NOREPLACE) == 0) {
      ClearPendingName();
      name_[0] = '\0';
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return MapErrno(errno);
#endif
    // A system that cannot rename so: a link fails where a name is taken.
    if (linkat(directory_, name_, directory_, file_name.c_str(), 0) != 0) {
      return MapErrno(errno);
    }
    unlinkat(directory_, name_, 0);
    ClearPendingName();
    name_[0] = '\0';
    return 0;
  }

  /// Closes the file, once.
  ErrorCode Close() {
    if (fd_ < 0) return 0;
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0 ? 0 : MapErrno(errno);
  }

  int directory_;
  int fd_;
  char name_[24] = {};
};

}  // namespace

std::unique_ptr<TemporaryFile> CreatePosixTemporaryFile(int directory, int fd,
                                                        const char* name) {
  return std::make_unique<PosixTemporaryFile>(directory, fd, name);
}

}  // namespace mkrks
