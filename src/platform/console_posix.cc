// Standard output and standard error on POSIX systems.

#include <unistd.h>

#include "platform/console.h"
#include "platform/posix_support.h"

namespace mkrks {
namespace {

class PosixConsole final : public Console {
 public:
  ErrorCode OpenStandardOutput(bool* is_console) override {
    // Closed at the start, it may hold /dev/null by now.
    const bool console = isatty(STDOUT_FILENO) == 1;
    if (StandardOutputWasClosed() || (!console && errno == EBADF)) {
      return kNoStandardOutput;
    }
    *is_console = console;
    return 0;
  }

  ErrorCode WriteStandardOutput(const void* data, std::size_t count,
                                std::size_t* transferred) override {
    const ssize_t put =
        RetryInterrupted([&] { return write(STDOUT_FILENO, data, count); });
    if (put < 0) return MapErrno(errno);
    *transferred = static_cast<std::size_t>(put);
    return 0;
  }

  ErrorCode ReadStandardInput(void* data, std::size_t count,
                              std::size_t* transferred) override {
    const ssize_t got = RetryInterrupted([&] { return read(STDIN_FILENO, data, count); });
    if (got < 0) return MapErrno(errno);
    *transferred = static_cast<std::size_t>(got);
    return 0;
  }

  void WriteStandardError(const void* data, std::size_t count) override {
    RetryInterrupted([&] { return write(STDERR_FILENO, data, count); });
  }

  const char* TextLineEnd() const override { return "\n"; }

  void ConvertToOem(char*, std::size_t) override {}  // one code page here
};

}  // namespace

std::unique_ptr<Console> CreateSystemConsole() {
  return std::make_unique<PosixConsole>();
}

}  // namespace mkrks
