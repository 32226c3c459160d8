// The running process on Windows.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "platform/process.h"
#include "platform/win32_support.h"

namespace mkrks {
namespace {

// The code of the exception that hands a failure to a debugger: an
// application's code (bit 29), "MKR" in its low bytes.
constexpr DWORD kFailureException = 0xE04D4B52;

LONG CALLBACK EndOnPassedFailure(EXCEPTION_POINTERS* exception) {
  if (exception->ExceptionRecord->ExceptionCode == kFailureException) {
    ::ExitProcess(1);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

/// The thread that runs the program, stopped by a console event before
/// it answers; the file a rewrite has changed, and the time it is dated.
HANDLE main_thread = nullptr;
std::atomic<HANDLE> guarded_file{nullptr};
FILETIME guarded_time = {};

/// Ctrl-C, Ctrl-Break and the console's closing end the run as Windows
/// ends it by default, with the status of an end by Ctrl-C, and leave a
/// rewrite as a failure leaves it: empty, and dated before its input.
/// The system calls this on a thread of its own.
BOOL WINAPI EndOnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // Stopped for good, and no longer within a write, once its context can
  // be had.
  if (main_thread != nullptr && SuspendThread(main_thread) != static_cast<DWORD>(-1)) {
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(main_thread, &context);
  }
  const HANDLE file = guarded_file.load();
  if (file != nullptr) {
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
    SetFileTime(file, nullptr, nullptr, &guarded_time);
  }
  // Nothing else of the process runs, as the stopped thread may hold a
  // lock that an orderly exit would wait for.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

/// The command line in the ANSI code page. Where that is not UTF-8, a
/// character it cannot hold becomes a question mark, which no file name
/// holds, rather than the nearest it can (a for a macron a), which may
/// name another file.
std::string AnsiCommandLine() {
  if (GetACP() == CP_UTF8) return GetCommandLineA();
  const wchar_t* const wide = GetCommandLineW();
  const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, nullptr, 0,
                                         nullptr, nullptr);
  if (length <= 0) return GetCommandLineA();
  std::string ansi(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, ansi.data(), length, nullptr,
                      nullptr);
  ansi.pop_back();
  return ansi;
}

class Win32Process final : public Process {
 public:
  std::optional<std::string> CommandLineText() override {
    return AnsiCommandLine();
  }

  std::size_t ExecutableFileName(char* name, std::size_t capacity) override {
    char path[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string_view full(path, length);
    // The system's own path: only the backslash ends its directory part.
    const std::size_t start = DirectoryLength(full, "\\");
    const std::size_t count = std::min(full.size() - start, capacity);
    std::memcpy(name, full.data() + start, count);
    return count;
  }

  std::uintptr_t ImageOffset(const void* location) override {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(location, &region, sizeof region) == 0) return 0;
    return reinterpret_cast<std::uintptr_t>(location) -
           reinterpret_cast<std::uintptr_t>(region.AllocationBase);
  }

  // Under a debugger the failure is left to the system, and to the debugger.
  bool ReportsFailures() override { return !IsDebuggerPresent(); }

  // The debugger sees the exception first; passed on, it reaches the
  // vectored handler, which ends the run as a report would have.
  [[noreturn]] void HandOverToDebugger(const void* failure_location) override {
    AddVectoredExceptionHandler(1, EndOnPassedFailure);
    const ULONG_PTR location = reinterpret_cast<ULONG_PTR>(failure_location);
    RaiseException(kFailureException, 0, 1, &location);
    ::ExitProcess(1);  // the debugger took it as handled
  }

  [[noreturn]] void ExitProcess(int status) override {
    ::ExitProcess(static_cast<UINT>(status));
  }
};

}  // namespace

void GuardOnConsoleEvents(HANDLE file, FileTime dated) {
  guarded_time = ToFiletime(dated);
  guarded_file.store(file);
}

void EndConsoleGuard() { guarded_file.store(nullptr); }

std::unique_ptr<Process> CreateSystemProcess(const char*) {
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread,
                  THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, 0);
  SetConsoleCtrlHandler(EndOnConsoleEvent, TRUE);
  return std::make_unique<Win32Process>();
}

}  // namespace mkrks
