// The running process on Windows.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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
/// Set once the rewrite is over, for the watch that outlives the run; the
/// watch, which the run waits for then, so that nothing of the run holds
/// the file after it.
HANDLE rewrite_over = nullptr;
HANDLE watch_process = nullptr;
/// How long the run waits for its watch to end, in milliseconds: a start
/// of a process under Wine takes a good part of a second.
constexpr DWORD kWatchEnds = 10000;

/// The variable that starts the program as the watch of a rewrite: the
/// run's process id, and the handles it handed down, of itself, the file
/// and the event of the rewrite's end, and the time to date the file.
constexpr char kWatchVariable[] = "MKRKS_REWRITE_WATCH";

/// Leaves a rewritten file as a failed run leaves it.
void EmptyAndDate(HANDLE file, const FILETIME& dated) {
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  SetEndOfFile(file);
  SetFileTime(file, nullptr, nullptr, &dated);
}

/// The watch: where the run ends before its rewrite is over, however it
/// ends, TerminateProcess included, the file is emptied and dated before
/// its input, as no death leaves a part that make takes for up to date.
[[noreturn]] void WatchRewrite(const char* handed_down) {
  unsigned long run = 0;
  unsigned long process = 0;
  unsigned long file = 0;
  unsigned long over = 0;
  FILETIME dated = {};
  if (std::sscanf(handed_down, "%lu %lu %lu %lu %lu %lu", &run, &process, &file, &over,
                  &dated.dwLowDateTime, &dated.dwHighDateTime) == 6 &&
      GetProcessId(reinterpret_cast<HANDLE>(process)) == run) {
    const HANDLE ends[] = {reinterpret_cast<HANDLE>(over), reinterpret_cast<HANDLE>(process)};
    WaitForMultipleObjects(2, ends, FALSE, INFINITE);
    if (WaitForSingleObject(ends[0], 0) != WAIT_OBJECT_0) {
      EmptyAndDate(reinterpret_cast<HANDLE>(file), dated);
    }
  }
  ::ExitProcess(0);
}

/// Starts the watch of the rewrite of `file`, a process of the program's
/// own without a console, so that no console event reaches it, handed
/// down the three handles it needs and nothing else.
void StartWatch(HANDLE file, const FILETIME& dated) {
  const HANDLE self = GetCurrentProcess();
  HANDLE process = nullptr;
  HANDLE written = nullptr;
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  rewrite_over = CreateEventA(&inherited, TRUE, FALSE, nullptr);
  if (rewrite_over == nullptr ||
      !DuplicateHandle(self, self, self, &process, SYNCHRONIZE | PROCESS_QUERY_INFORMATION,
                       TRUE, 0) ||
      !DuplicateHandle(self, file, self, &written, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return;
  }
  char handed_down[128];
  std::snprintf(handed_down, sizeof handed_down, "%lu %lu %lu %lu %lu %lu",
                GetCurrentProcessId(), reinterpret_cast<unsigned long>(process),
                reinterpret_cast<unsigned long>(written),
                reinterpret_cast<unsigned long>(rewrite_over), dated.dwLowDateTime,
                dated.dwHighDateTime);
  std::vector<wchar_t> program(32768);
  GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
  HANDLE handles[] = {process, written, rewrite_over};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributes(size);
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  if (InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) &&
      UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                handles, sizeof handles, nullptr, nullptr)) {
    wchar_t command_line[] = L"mkrks";
    // Working where it holds nothing that anyone may want to remove.
    wchar_t system[MAX_PATH + 1];
    const UINT system_length = GetSystemDirectoryW(system, MAX_PATH + 1);
    SetEnvironmentVariableA(kWatchVariable, handed_down);
    PROCESS_INFORMATION watch = {};
    if (CreateProcessW(program.data(), command_line, nullptr, nullptr, TRUE,
                       DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                       system_length > 0 && system_length <= MAX_PATH ? system : nullptr,
                       &startup.StartupInfo, &watch)) {
      CloseHandle(watch.hThread);
      watch_process = watch.hProcess;
    }
    SetEnvironmentVariableA(kWatchVariable, nullptr);
    DeleteProcThreadAttributeList(startup.lpAttributeList);
  }
  CloseHandle(process);
  CloseHandle(written);
}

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
    EmptyAndDate(file, guarded_time);
    EndDeathGuard();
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

void GuardAgainstDeath(HANDLE file, FileTime dated) {
  guarded_time = ToFiletime(dated);
  StartWatch(file, guarded_time);
  guarded_file.store(file);
}

bool DeathGuardLives() {
  return watch_process == nullptr || WaitForSingleObject(watch_process, 0) == WAIT_TIMEOUT;
}

void EndDeathGuard() {
  guarded_file.store(nullptr);
  if (rewrite_over == nullptr) return;
  SetEvent(rewrite_over);
  CloseHandle(rewrite_over);
  rewrite_over = nullptr;
  if (watch_process == nullptr) return;
  WaitForSingleObject(watch_process, kWatchEnds);
  CloseHandle(watch_process);
  watch_process = nullptr;
}

std::unique_ptr<Process> CreateSystemProcess(const char*) {
  char handed_down[128];
  const DWORD length = GetEnvironmentVariableA(kWatchVariable, handed_down, sizeof handed_down);
  if (length > 0 && length < sizeof handed_down) WatchRewrite(handed_down);
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread,
                  THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, 0);
  SetConsoleCtrlHandler(EndOnConsoleEvent, TRUE);
  return std::make_unique<Win32Process>();
}

}  // namespace mkrks
