/*
 * Starts a child process on Windows with redirected standard handles and gathers its output, its
 * errors and its exit code. RunProgram quotes the arguments into one line for RunCommandLine,
 * which starts the child, closes its own write ends, drains both pipes on two threads and only
 * then waits for the exit. If the child can't be started, a default ProgramRun comes back.
 */
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/run_program.h"

namespace mkrks {
namespace {

/// A pipe whose write end the child inherits.
struct Pipe {
  Pipe() {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&read, &write, &inherit, 0)) std::abort();
    // Both ends are created inheritable, so the read end is taken back here; otherwise the child
    // would hold a reader of its own output.
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  }
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

std::string ReadToEnd(HANDLE handle) {
  std::string all;
  char buffer[4096];
  DWORD got = 0;
  // ReadFile fails once the last write handle is closed and the pipe is empty, so that failure is
  // the normal end of the loop.
  while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    all.append(buffer, got);
  }
  CloseHandle(handle);
  return all;
}

}  // namespace

ProgramRun RunCommandLine(const std::string& program,
                          const std::string& command_line,
                          const RunOptions& options) {
  Pipe out;
  Pipe err;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const std::string in_name = options.standard_input.empty()
                                  ? std::string("NUL")
                                  : options.directory + "\\" + options.standard_input;
  // A handle from the caller stays the caller's; only one opened here is closed after the start.
  const HANDLE standard_input =
      options.standard_input_handle != nullptr
          ? static_cast<HANDLE>(options.standard_input_handle)
          : CreateFileA(in_name.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0,
                        nullptr);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = standard_input;
  startup.hStdError = err.write;
  // Where both streams share err.write, their bytes arrive together in standard_error and
  // standard_output stays empty.
  switch (options.standard_output) {
    case StandardOutput::kCaptured: startup.hStdOutput = out.write; break;
    case StandardOutput::kMissing: startup.hStdOutput = nullptr; break;
    case StandardOutput::kWithStandardError:
    case StandardOutput::kDevFull:  // POSIX only
    case StandardOutput::kBrokenPipe: startup.hStdOutput = err.write; break;
  }
  std::string writable_line = command_line;
  PROCESS_INFORMATION process = {};
  BOOL started = FALSE;
  if (options.utf8_command_line) {
    // UTF-16 needs no more units than UTF-8 has bytes (a four-byte character becomes two units),
    // so the byte count plus a terminator is enough.
    std::wstring wide_line(command_line.size() + 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, command_line.c_str(), -1, wide_line.data(),
                        static_cast<int>(wide_line.size()));
    STARTUPINFOW wide_startup = {};
    wide_startup.cb = sizeof wide_startup;
    wide_startup.dwFlags = startup.dwFlags;
    wide_startup.hStdInput = startup.hStdInput;
    wide_startup.hStdOutput = startup.hStdOutput;
    wide_startup.hStdError = startup.hStdError;
    started = CreateProcessW(nullptr, wide_line.data(), nullptr, nullptr, TRUE,
                             0, nullptr, std::filesystem::path(options.directory).c_str(),
                             &wide_startup, &process);
  } else {
    started = CreateProcessA(program.c_str(), writable_line.data(), nullptr,
                             nullptr, TRUE, 0, nullptr, options.directory.c_str(),
                             &startup, &process);
  }
  // The parent's copies must go before the reading starts, or the pipes would never report their
  // end.
  CloseHandle(out.write);
  CloseHandle(err.write);
  if (options.standard_input_handle == nullptr) CloseHandle(standard_input);
  ProgramRun run;
  if (!started) {
    CloseHandle(out.read);
    CloseHandle(err.read);
    return run;
  }
  // With a single reader, a child blocked on the other, full pipe would never finish. Both threads
  // write into run, so they are joined before it is returned.
  std::thread error_reader(
      [&] { run.standard_error = ReadToEnd(err.read); });
  std::thread output_reader(
      [&] { run.standard_output = ReadToEnd(out.read); });
  if (options.while_running) options.while_running(process.hProcess);
  output_reader.join();
  error_reader.join();
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  run.exit_status = static_cast<int>(status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return run;
}

ProgramRun RunProgram(const std::vector<std::string>& arguments,
                      const RunOptions& options) {
  // The program's own rule: double quotes group, and nothing escapes.
  std::string command_line;
  // The arguments a b and c become "a b" "c". The list must not be empty, since its front names
  // the program.
  for (const std::string& argument : arguments) {
    if (!command_line.empty()) command_line += ' ';
    command_line += '"' + argument + '"';
  }
  return RunCommandLine(arguments.front(), command_line, options);
}

}  // namespace mkrks
