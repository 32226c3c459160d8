#ifndef MKRKS_PLATFORM_PLATFORM_H_
#define MKRKS_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mkrks {

/// A Windows error number; 0 means success. Other systems map their own
/// errors onto these numbers.
using ErrorCode = std::int32_t;

/// An open file, as the platform knows it.
using FileHandle = std::intptr_t;

/// Everything the run asks of the operating system. Abstract so that the
/// run can be driven against files kept in memory in the tests.
class Platform {
 public:
  virtual ~Platform() = default;

  /// The test of whether a byte opens a double-byte character in the ANSI
  /// code page.
  virtual bool (*AnsiLeadByteTest() const)(unsigned char byte) = 0;
  /// Whether file names that differ only in letter case name different files.
  virtual bool NamesTellCaseApart() const = 0;

  /// Opens an existing file for reading.
  virtual ErrorCode OpenInput(const std::string& name, FileHandle* file) = 0;
  virtual ErrorCode FileSize(FileHandle file, std::uint64_t* size) = 0;
  /// One read request; `transferred` may come out short of `count`.
  virtual ErrorCode Read(FileHandle file, void* data, std::size_t count,
                         std::size_t* transferred) = 0;
  virtual ErrorCode CloseInput(FileHandle file) = 0;

  /// Opens a new, empty file that is to become the file `name`. Until
  /// CloseOutput succeeds, an existing file of that name stays as it was.
  virtual ErrorCode CreateOutput(const std::string& name,
                                 FileHandle* file) = 0;
  /// One write request; `transferred` may come out short of `count`.
  virtual ErrorCode Write(FileHandle file, const void* data, std::size_t count,
                          std::size_t* transferred) = 0;
  /// Closes the output and puts it in place under its name.
  virtual ErrorCode CloseOutput(FileHandle file) = 0;
  /// Removes an output that was created and not put in place. Safe to call
  /// at any time; asks for no memory.
  virtual void DiscardOutput() = 0;

  /// Opens standard output; fails with 105 when the process has none.
  virtual ErrorCode OpenStandardOutput(bool* is_console) = 0;
  virtual ErrorCode WriteStandardOutput(const void* data,
                                        std::size_t count) = 0;
  /// Writes to standard error; the outcome is not used.
  virtual void WriteStandardError(const void* data, std::size_t count) = 0;

  /// The running executable's file name after its directory part, at most
  /// `capacity` bytes of it; returns its length.
  virtual std::size_t ExecutableFileName(char* name,
                                         std::size_t capacity) = 0;
  /// Converts text in place from the ANSI to the OEM code page.
  virtual void AnsiToOem(char* text, std::size_t length) = 0;
  /// A code location as its offset from the start of the image holding it.
  virtual std::uintptr_t ImageOffset(const void* location) = 0;
  /// Whether an unhandled failure is reported (it is not under a debugger).
  virtual bool ReportsFailures() = 0;

  [[noreturn]] virtual void ExitProcess(int status) = 0;
};

/// The operating system this program was built for. Made once, first thing
/// at process start.
std::unique_ptr<Platform> CreateSystemPlatform();

/// A block of `size` bytes from the system's memory, or null when there is
/// not enough; released with std::free.
void* AllocateMemory(std::size_t size);

/// The process's arguments, the program's own name first.
std::vector<std::string> ProcessArguments(int argc, char** argv);

}  // namespace mkrks

#endif  // MKRKS_PLATFORM_PLATFORM_H_
