// Standard output and standard error on POSIX systems.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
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
    // Closed at the start, it may hold /dev/null by now.
    if (StandardInputWasClosed()) return kNoStandardInput;
    if (interrupt_fd_ >= 0 && Interrupted()) {
      *transferred = 0;
      return 0;
    }
    const ssize_t got = RetryInterrupted([&] { return read(STDIN_FILENO, data, count); });
    if (got < 0) return MapErrno(errno);
    *transferred = static_cast<std::size_t>(got);
    return 0;
  }

  void EndInputOnInterrupt(bool on) override {
    sigset_t signals = InterruptSignals();
    if (on) {
      // Held, the signals run no handler and end nothing: they wait to be
      // read, the turn of standard input, and a file being written when
      // one comes is finished first.
      sigprocmask(SIG_BLOCK, &signals, &unheld_);
      // Never on a standard descriptor that was closed: read as standard
      // input, it would wait for a signal.
      interrupt_fd_ = AboveStandardDescriptors(signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
      interrupted_ = false;
      // Where none can be read, they end the run as before.
      if (interrupt_fd_ < 0) sigprocmask(SIG_SETMASK, &unheld_, nullptr);
      return;
    }
    if (interrupt_fd_ < 0) return;
    close(interrupt_fd_);
    interrupt_fd_ = -1;
    // One that came since the input's end ends what ended already.
    const timespec now = {};
    while (sigtimedwait(&signals, nullptr, &now) > 0) {
    }
    sigprocmask(SIG_SETMASK, &unheld_, nullptr);
  }

  void WriteStandardError(const void* data, std::size_t count) override {
    RetryInterrupted([&] { return write(STDERR_FILENO, data, count); });
  }

  const char* TextLineEnd() const override { return "\n"; }

  void ConvertToOem(char*, std::size_t) override {}  // one code page here

 private:
  static sigset_t InterruptSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
  }

  /// Waits until standard input has bytes or ends, or a signal of ours
  /// comes; whether one came, now or before.
  bool Interrupted() {
    if (interrupted_) return true;
    pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {interrupt_fd_, POLLIN, 0}};
    RetryInterrupted([&] { return poll(waits, 2, -1); });
    if ((waits[1].revents & POLLIN) != 0) {
      signalfd_siginfo signal_read;
      RetryInterrupted([&] { return read(interrupt_fd_, &signal_read, sizeof signal_read); });
      interrupted_ = true;
    }
    return interrupted_;
  }

  int interrupt_fd_ = -1;  // reads the signals that end the input
  bool interrupted_ = false;
  sigset_t unheld_ = {};  // the signals held before
};

}  // namespace

std::unique_ptr<Console> CreateSystemConsole() {
  return std::make_unique<PosixConsole>();
}

}  // namespace mkrks
