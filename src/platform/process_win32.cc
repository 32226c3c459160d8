// The running process on Windows.

#include <algorithm>
#include <cstring>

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

class Win32Process final : public Process {
 public:
  std::optional<std::string> CommandLineText() override {
    return std::string(GetCommandLineA());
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

std::unique_ptr<Process> CreateSystemProcess(const char*) {
  return std::make_unique<Win32Process>();
}

}  // namespace mkrks
