// The new file of an output on POSIX systems: what it takes after the file
// it replaces, and how it is put in place.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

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

}  // namespace

mode_t CreationMode(const OutputFacts& found) {
  return found.kind == OutputKind::kFile ? 0600 : 0666;
}

void TakeAfter(const std::string& old_name, const OutputFacts& old, int fd) {
  if (old.kind != OutputKind::kFile) return;
  CopyAttributes(old_name, fd);
  const mode_t mode = old.mode & 0777;
  fchmod(fd, mode);
  if (old.owner_given || fchown(fd, old.owner, old.group) == 0) return;
  fchown(fd, static_cast<uid_t>(-1), old.group);
  struct stat now;
  if (fstat(fd, &now) == 0 && now.st_gid != old.group) fchmod(fd, mode & ~S_IRWXG);
}

int CreateNamedTemporary(int directory, std::string_view file_name, mode_t mode,
                         char (&name)[24]) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    RandomName(name);
    EndingSignalsHeld held;
    const int fd = AboveStandardDescriptors(openat(
        directory, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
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
    CloseDirectory(directory_);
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
    if (name_[0] == '\0') {
      if (const std::optional<ErrorCode> code = PutUnnamedInPlace(file_name, found)) {
        return *code;
      }
      // No /proc to name it through: what it holds goes into a named file.
      if (const ErrorCode code = MoveIntoNamedFile(name, found)) return code;
    }
    EndingSignalsHeld held;
    if (const ErrorCode code = PutInPlace(file_name)) return code;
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
      // Something took the name meanwhile; it is dealt with as below.
      if (errno != EEXIST) return MapErrno(errno);
    }
    // The name of its own is gone again before a signal that would end the
    // run is let through.
    EndingSignalsHeld held;
    const int error = NameForExchange(file_name, path);
    if (error == ENOENT) return std::nullopt;
    if (error != 0) return MapErrno(error);
    if (const ErrorCode code = PutInPlace(file_name)) {
      unlinkat(directory_, name_, 0);
      name_[0] = '\0';
      return code;
    }
    return Close();
  }

  /// Links the unnamed file under a name of its own beside the output,
  /// locked first; the link's error, or 0.
  int NameForExchange(const std::string& file_name, const char* path) {
    flock(fd_, LOCK_EX);
    char name[24];
    LeftoverName(file_name, name);
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (linkat(AT_FDCWD, path, directory_, name, AT_SYMLINK_FOLLOW) == 0) {
        std::strcpy(name_, name);
        return 0;
      }
      if (errno != EEXIST) return errno;
      RandomName(name);
    }
    return EEXIST;
  }

  /// Copies the unnamed file into a new one with a name, which takes its
  /// place, as it would have been made where there are no unnamed files.
  ErrorCode MoveIntoNamedFile(const std::string& name, const OutputFacts& found) {
    char named[24];
    const int fd = CreateNamedTemporary(directory_, FilePart(name), CreationMode(found), named);
    if (fd < 0) return MapErrno(errno);
    std::strcpy(name_, named);
    const int unnamed = std::exchange(fd_, fd);
    TakeAfter(name, found, fd_);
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
      if (unlinkat(directory_, name_, 0) != 0) {
        renameat2(directory_, name_, directory_, file_name.c_str(), RENAME_EXCHANGE);
        return MapErrno(EACCES);
      }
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

}  // namespace

std::unique_ptr<TemporaryFile> CreatePosixTemporaryFile(int directory, int fd,
                                                        const char* name) {
  return std::make_unique<PosixTemporaryFile>(directory, fd, name);
}

}  // namespace mkrks
