// The new file of an output on POSIX systems: what it takes after the file
// it replaces, and how it is put in place.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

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

void TakeAfter(const std::string& old_name, const OutputFacts& old, int fd) {
  CopyAttributes(old_name, fd);
  const mode_t mode = old.mode & 0777;
  fchmod(fd, mode);
  if (fchown(fd, old.owner, old.group) == 0) return;
  fchown(fd, static_cast<uid_t>(-1), old.group);
  struct stat now;
  if (fstat(fd, &now) == 0 && now.st_gid != old.group) fchmod(fd, mode & ~S_IRWXG);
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
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd_);
    if (name_[0] != '\0') {
      EndingSignalsHeld held;
      if (const ErrorCode code = PutInPlace(file_name)) return code;
      return Close();
    }
    if (found.kind == OutputKind::kNone) {
      // Nothing there: the new file takes the name at once.
      if (linkat(AT_FDCWD, path, directory_, file_name.c_str(),
                 AT_SYMLINK_FOLLOW) == 0) {
        return Close();
      }
      // Something took the name meanwhile; it is dealt with as below.
      if (errno != EEXIST) return MapErrno(errno);
    }
    {
      // The name of its own is gone again before a signal that would end
      // the run is let through.
      EndingSignalsHeld held;
      if (const ErrorCode code = NameForExchange(file_name, path)) return code;
      if (const ErrorCode code = PutInPlace(file_name)) {
        unlinkat(directory_, name_, 0);
        name_[0] = '\0';
        return code;
      }
    }
    return Close();
  }

 private:
  /// Links the unnamed file under a name of its own beside the output,
  /// locked first.
  ErrorCode NameForExchange(const std::string& file_name, const char* path) {
    flock(fd_, LOCK_EX);
    char name[24];
    LeftoverName(file_name, name);
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (linkat(AT_FDCWD, path, directory_, name, AT_SYMLINK_FOLLOW) == 0) {
        std::strcpy(name_, name);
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
