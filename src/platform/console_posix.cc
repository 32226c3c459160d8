// Standard output and standard error on POSIX systems.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/posix_support.h"

namespace mkrks {
namespace {

/// Whether descriptor `fd` is open; when it is not, opens /dev/null on it
/// so that no file the run opens can take its number.
bool KeepStandardDescriptor(int fd) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return true;
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd != fd && null_fd >= 0) {
    dup2(null_fd, fd);
    close(null_fd);
  }
  return false;
}

class PosixConsole final : public Console {
 public:
  PosixConsole() {
    KeepStandardDescriptor(STDIN_FILENO);
    stdout_usable_ = KeepStandardDescriptor(STDOUT_FILENO);
    KeepStandardDescriptor(STDERR_FILENO);
  }

  ErrorCode OpenStandardOutput(bool* is_console) override {
    struct stat info;
    if (!stdout_usable_ || fstat(STDOUT_FILENO, &info) != 0) {
      return kNoStandardOutput;
    }
    *is_console = isatty(STDOUT_FILENO) == 1;
    return 0;
  }

  ErrorCode WriteStandardOutput(const void* data, std::size_t count) override {
    const ssize_t put =
        RetryInterrupted([&] { return write(STDOUT_FILENO, data, count); });
    return put < 0 ? MapErrno(errno) : 0;
  }

  void WriteStandardError(const void* data, std::size_t count) override {
    RetryInterrupted([&] { return write(STDERR_FILENO, data, count); });
  }

  const char* TextLineEnd() const override { return "\n"; }

  void ConvertToOem(char*, std::size_t) override {}  // one code page here

 private:
  bool stdout_usable_ = true;
};

}  // namespace

std::unique_ptr<Console> CreateSystemConsole() {
  return std::make_unique<PosixConsole>();
}

}  // namespace mkrks
