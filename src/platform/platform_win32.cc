// The platform layer on Windows: the system's own file and console
// services, whose error numbers are the codes the run reports.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cli/command_line.h"
#include "platform/platform.h"
#include "report/io_result.h"

namespace mkrks {
namespace {

bool IsAnsiLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != 0; }

/// The length of the directory part of a name, up to and including its last
/// byte out of `delimiters`. A second byte of a double-byte character never
/// ends it.
std::size_t DirectoryLength(std::string_view name,
                            std::string_view delimiters) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (delimiters.find(c) != std::string_view::npos) {
      length = i + 1;
    } else if (IsAnsiLeadByte(static_cast<unsigned char>(c))) {
      ++i;
    }
  }
  return length;
}

ErrorCode LastError() { return static_cast<ErrorCode>(GetLastError()); }

HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// The unfinished output, where the console control handler can reach it.
// The handler runs on a thread of its own, so both sides take the lock.
CRITICAL_SECTION output_lock;
char pending_output[MAX_PATH + 64];
HANDLE pending_handle = INVALID_HANDLE_VALUE;
bool output_pending = false;

/// Removes the unfinished output. The caller holds the lock.
void RemovePendingOutput() {
  if (!output_pending) return;
  if (pending_handle != INVALID_HANDLE_VALUE) CloseHandle(pending_handle);
  pending_handle = INVALID_HANDLE_VALUE;
  DeleteFileA(pending_output);
  output_pending = false;
}

BOOL WINAPI RemovePendingOutputAndEnd(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT &&
      event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  EnterCriticalSection(&output_lock);
  RemovePendingOutput();
  // Ended here, as the system would end it, so that the run cannot go on
  // to report the failure of a write whose file is gone.
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

class OutputLock {
 public:
  OutputLock() { EnterCriticalSection(&output_lock); }
  ~OutputLock() { LeaveCriticalSection(&output_lock); }
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;
};

class Win32Platform final : public Platform {
 public:
  Win32Platform() {
    InitializeCriticalSection(&output_lock);
    SetConsoleCtrlHandler(RemovePendingOutputAndEnd, TRUE);
  }

  bool (*AnsiLeadByteTest() const)(unsigned char) override {
    return IsAnsiLeadByte;
  }
  bool NamesTellCaseApart() const override { return false; }

  ErrorCode OpenInput(const std::string& name, FileHandle* file) override {
    // Read only: a read-only input converts, and it is never written.
    const HANDLE handle = CreateFileA(
        name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError();
    *file = reinterpret_cast<FileHandle>(handle);
    return 0;
  }

  ErrorCode FileSize(FileHandle file, std::uint64_t* size) override {
    LARGE_INTEGER value;
    if (!GetFileSizeEx(AsHandle(file), &value)) return LastError();
    *size = static_cast<std::uint64_t>(value.QuadPart);
    return 0;
  }

  ErrorCode Read(FileHandle file, void* data, std::size_t count,
                 std::size_t* transferred) override {
    DWORD got = 0;
    if (!ReadFile(AsHandle(file), data, static_cast<DWORD>(count), &got,
                  nullptr)) {
      return LastError();
    }
    *transferred = got;
    return 0;
  }

  ErrorCode CloseInput(FileHandle file) override {
    return CloseHandle(AsHandle(file)) ? 0 : LastError();
  }

  ErrorCode CreateOutput(const std::string& name, FileHandle* file) override {
    if (const ErrorCode refused = RefuseUnwritableOutput(name)) return refused;
    output_name_ = name;
    const std::string directory =
        name.substr(0, DirectoryLength(name, "\\/:"));
    for (unsigned attempt = 0;; ++attempt) {
      char temporary[64];
      std::snprintf(temporary, sizeof temporary, ".mkrks-%lu-%u.tmp",
                    GetCurrentProcessId(), attempt);
      const std::string path = directory + temporary;
      if (path.size() >= sizeof pending_output) return ERROR_FILENAME_EXCED_RANGE;
      OutputLock lock;
      const HANDLE handle =
          CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        std::memcpy(pending_output, path.c_str(), path.size() + 1);
        pending_handle = handle;
        output_pending = true;
        *file = reinterpret_cast<FileHandle>(handle);
        return 0;
      }
      const DWORD error = GetLastError();
      if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) ||
          attempt == 100) {
        return static_cast<ErrorCode>(error);
      }
    }
  }

  ErrorCode Write(FileHandle file, const void* data, std::size_t count,
                  std::size_t* transferred) override {
    DWORD put = 0;
    if (!WriteFile(AsHandle(file), data, static_cast<DWORD>(count), &put,
                   nullptr)) {
      return LastError();
    }
    *transferred = put;
    return 0;
  }

  ErrorCode CloseOutput(FileHandle file) override {
    OutputLock lock;
    pending_handle = INVALID_HANDLE_VALUE;
    if (!CloseHandle(AsHandle(file))) return LastError();
    if (!MoveFileExA(pending_output, output_name_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return LastError();
    }
    output_pending = false;
    return 0;
  }

  void DiscardOutput() override {
    OutputLock lock;
    RemovePendingOutput();
  }

  ErrorCode OpenStandardOutput(bool* is_console) override {
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
      return kIoNotOpenForOutput;
    }
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
      return kIoNotOpenForOutput;
    }
    *is_console = type == FILE_TYPE_CHAR;
    return 0;
  }

  ErrorCode WriteStandardOutput(const void* data, std::size_t count) override {
    DWORD written = 0;
    return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), data,
                     static_cast<DWORD>(count), &written, nullptr)
               ? 0
               : LastError();
  }

  void WriteStandardError(const void* data, std::size_t count) override {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), data, static_cast<DWORD>(count),
              &written, nullptr);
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

  void AnsiToOem(char* text, std::size_t length) override {
    CharToOemBuffA(text, text, static_cast<DWORD>(length));
  }

  std::uintptr_t ImageOffset(const void* location) override {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(location, &region, sizeof region) == 0) return 0;
    return reinterpret_cast<std::uintptr_t>(location) -
           reinterpret_cast<std::uintptr_t>(region.AllocationBase);
  }

  // Under a debugger the failure is left to the system, and to the debugger.
  bool ReportsFailures() override { return !IsDebuggerPresent(); }

  [[noreturn]] void ExitProcess(int status) override {
    ::ExitProcess(static_cast<UINT>(status));
  }

 private:
  /// An existing output that may not be written is refused before anything
  /// is written: a read-only or directory attribute, and then an open for
  /// writing that leaves it as it is, which answers for its rights and for
  /// other processes' hold on it.
  static ErrorCode RefuseUnwritableOutput(const std::string& name) {
    const DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
      return ERROR_ACCESS_DENIED;
    }
    const HANDLE handle = CreateFileA(
        name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      return 0;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : static_cast<ErrorCode>(error);
  }

  std::string output_name_;
};

}  // namespace

std::unique_ptr<Platform> CreateSystemPlatform() {
  return std::make_unique<Win32Platform>();
}

void* AllocateMemory(std::size_t size) { return std::malloc(size); }

std::vector<std::string> ProcessArguments(int, char**) {
  return SplitCommandLine(GetCommandLineA(), IsAnsiLeadByte);
}

}  // namespace mkrks
