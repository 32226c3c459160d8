#ifndef MKRKS_PLATFORM_POSIX_SUPPORT_H_
#define MKRKS_PLATFORM_POSIX_SUPPORT_H_

// What the POSIX files of the platform layer share among themselves.

#include <signal.h>

#include <cerrno>

#include "platform/error_code.h"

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
/// ending signals are held.
void SetPendingName(int directory, const char* name);
void ClearPendingName();

/// Lets the signals that end the process remove the pending name first, and
/// ignores SIGPIPE.
void CatchEndingSignals();

}  // namespace mkrks

#endif  // MKRKS_PLATFORM_POSIX_SUPPORT_H_
