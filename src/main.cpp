#include <cstddef>
#include <cstdlib>
#include <new>

#include "cli/command_line.h"
#include "cli/console_out.h"
#include "cli/run_driver.h"
#include "cli/slips.h"
#include "cli/tape_tools.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "report/errors.h"
#include "report/failure_report.h"
#include "report/memory.h"

// Every block the program asks for comes from the one allocation routine,
// so that exhausted memory always ends the run as EOutOfMemory.
void* operator new(std::size_t size) {
  return mkrks::AllocateBlock(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept {
  mkrks::ReleaseBlock(static_cast<unsigned char*>(block));
}
void operator delete(void* block, std::size_t) noexcept {
  mkrks::ReleaseBlock(static_cast<unsigned char*>(block));
}
// What may fail without raising (the library's temporary buffers) is let
// fail, and goes back the same way.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  mkrks::ReleaseBlock(static_cast<unsigned char*>(block));
}

int main(int argc, char** argv) {
  const auto process = mkrks::CreateSystemProcess(argc > 0 ? argv[0] : "");
  const auto console = mkrks::CreateSystemConsole();
  const auto files = mkrks::CreateSystemFileSystem();
  mkrks::ConsoleOut console_out(*console);
  try {
    const auto arguments =
        mkrks::ProgramArguments(*process, files->AnsiLeadByteTest(), argc, argv);
    const bool tool = mkrks::IsTapeToolCall(arguments, files->AnsiLeadByteTest());
    if (!tool) {
      const std::string hint = mkrks::SlipHint(arguments, files->AnsiLeadByteTest());
      if (!hint.empty()) mkrks::WriteErrorLine(*console, hint);
    }
    const int status = tool ? mkrks::RunTapeTool(arguments, *files, console_out, *console, *process)
                            : mkrks::RunConversion(arguments, *files, console_out);
    // What still waits goes out as the process ends; a failure here is not
    // reported and leaves the status as it is.
    console_out.Flush();
    return status;
  } catch (const mkrks::Exception& error) {
    if (!process->ReportsFailures()) {
      // The banner that waits goes out first, as it does before a report.
      console_out.Flush();
      process->HandOverToDebugger(error.FailureLocation());
    }
    mkrks::ReportFailure(error, *console, *process, console_out);
  }
}
