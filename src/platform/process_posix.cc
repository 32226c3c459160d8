// The running process on POSIX systems.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/posix_support.h"
#include "platform/process.h"

extern "C" const char __executable_start;  // set by the linker

namespace mkrks {
namespace {

class PosixProcess final : public Process {
 public:
  explicit PosixProcess(const char* program_name)
      : program_name_(program_name) {
    PrepareSignals();
  }

  std::optional<std::string> CommandLineText() override {
    return std::nullopt;
  }

  std::size_t ExecutableFileName(char* name, std::size_t capacity) override {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    std::string_view file_name = program_name_;
    if (length > 0) {
      file_name = {path, static_cast<std::size_t>(length)};
      // What the system adds to the name of a program file since removed.
      constexpr std::string_view kDeleted = " (deleted)";
      if (file_name.ends_with(kDeleted)) file_name.remove_suffix(kDeleted.size());
    }
    file_name = FilePart(file_name);
    const std::size_t count = std::min(file_name.size(), capacity);
    std::memcpy(name, file_name.data(), count);
    return count;
  }

  std::uintptr_t ImageOffset(const void* location) override {
    return reinterpret_cast<std::uintptr_t>(location) -
           reinterpret_cast<std::uintptr_t>(&__executable_start);
  }

  bool ReportsFailures() override { return true; }

  // Not reached while ReportsFailures holds; a debugger stops at SIGTRAP.
  [[noreturn]] void HandOverToDebugger(const void*) override {
    raise(SIGTRAP);
    std::exit(1);
  }

  [[noreturn]] void ExitProcess(int status) override { std::exit(status); }

 private:
  const char* program_name_;
};

}  // namespace

std::unique_ptr<Process> CreateSystemProcess(const char* program_name) {
  return std::make_unique<PosixProcess>(program_name);
}

}  // namespace mkrks
