// Standard output and standard error on Windows.

#include "platform/console.h"
#include "platform/win32_support.h"

namespace mkrks {
namespace {

// What the console's handler, on a thread of its own, tells the reading
// thread.
volatile LONG interrupted = 0;
HANDLE reading_thread = nullptr;

BOOL WINAPI EndInput(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&interrupted, 1);
  // A read that waits ends now; one about to start ends with the next
  // bytes, and the read after it comes out empty.
  CancelSynchronousIo(reading_thread);
  return TRUE;
}

class Win32Console final : public Console {
 public:
  ErrorCode OpenStandardOutput(bool* is_console) override {
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
      return kNoStandardOutput;
    }
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
      return kNoStandardOutput;
    }
    *is_console = type == FILE_TYPE_CHAR;
    return 0;
  }

  ErrorCode WriteStandardOutput(const void* data, std::size_t count,
                                std::size_t* transferred) override {
    DWORD written = 0;
    if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), data, static_cast<DWORD>(count),
                   &written, nullptr)) {
      return LastError();
    }
    *transferred = written;
    return 0;
  }

  ErrorCode ReadStandardInput(void* data, std::size_t count,
                              std::size_t* transferred) override {
    DWORD got = 0;
    if (reading_thread != nullptr && interrupted != 0) {
      *transferred = 0;
      return 0;
    }
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), data, static_cast<DWORD>(count), &got,
                  nullptr)) {
      // The writer of a pipe closing it ends the input, and so does an
      // interrupt that cancelled the read.
      const DWORD error = GetLastError();
      const bool cancelled = error == ERROR_OPERATION_ABORTED && interrupted != 0;
      if (error != ERROR_BROKEN_PIPE && !cancelled) return LastError();
      got = 0;
    }
    *transferred = got;
    return 0;
  }

  void EndInputOnInterrupt(bool on) override {
    if (on) {
      interrupted = 0;
      DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                      &reading_thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
      SetConsoleCtrlHandler(EndInput, TRUE);
      return;
    }
    if (reading_thread == nullptr) return;
    SetConsoleCtrlHandler(EndInput, FALSE);
    CloseHandle(reading_thread);
    reading_thread = nullptr;
  }

  void WriteStandardError(const void* data, std::size_t count) override {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), data, static_cast<DWORD>(count),
              &written, nullptr);
  }

  const char* TextLineEnd() const override { return "\r\n"; }

  void ConvertToOem(char* text, std::size_t length) override {
    CharToOemBuffA(text, text, static_cast<DWORD>(length));
  }
};

}  // namespace

std::unique_ptr<Console> CreateSystemConsole() {
  return std::make_unique<Win32Console>();
}

}  // namespace mkrks
