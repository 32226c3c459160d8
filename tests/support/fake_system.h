#ifndef MKRKS_TESTS_SUPPORT_FAKE_SYSTEM_H_
#define MKRKS_TESTS_SUPPORT_FAKE_SYSTEM_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace mkrks {

/// Thrown by FakeSystem::ExitProcess in place of ending the test.
struct FakeExit {
  int status;
};

/// Files, standard output and standard error kept in memory. A chosen call
/// can be made to fail with a chosen code, or to transfer one byte less
/// than asked.
class FakeSystem final : public FileSystem, public Console, public Process {
 public:
  enum class Call {
    kOpenInput,
    kRead,
    kCloseInput,
    kCreateOutput,  ///< creating the temporary, or opening for a rewrite
    kWrite,
    kCommitOutput,
    kReserve,       ///< making room in a file rewritten in place
    kSetSize,       ///< changing the size of a file rewritten in place
    kWriteStandardOutput,
    kReadStandardInput,
  };

  /// The call of this kind after the next `skipped` ones fails with `code`.
  void FailNext(Call call, ErrorCode code, int skipped = 0) {
    failures_[call] = {code, skipped};
  }
  /// The next call of this kind transfers one byte less than asked.
  void ShortenNext(Call call) { shortened_.insert(call); }

  std::map<std::string, std::vector<unsigned char>> files;
  std::set<std::string> directories;
  std::set<std::string> read_only;        ///< files that may not be written
  /// Files that may be written but not replaced, nor removed.
  std::set<std::string> not_replaceable;
  /// Files planted where anyone may put one, and names that reach a file
  /// only as another name of it.
  std::set<std::string> planted;
  std::set<std::string> named_otherwise;
  /// Names that are other names of a file: name, and the name it links.
  std::map<std::string, std::string> hard_links;
  std::optional<std::uint64_t> reported_size;  ///< overrides the input's size
  FileTime input_modified = 100 * kOneSecond;
  bool names_tell_case_apart = true;
  LeadByteTest lead_byte_test = NoLeadBytes;
  bool has_standard_output = true;
  bool standard_output_is_console = false;
  std::vector<unsigned char> standard_input;  ///< read from the start
  bool input_ends_on_interrupt = false;  ///< as EndInputOnInterrupt left it
  /// Whether it was so at each read of standard input.
  std::vector<bool> input_read_ending_on_interrupt;
  std::size_t standard_input_read = 0;        ///< bytes of it read so far

  std::vector<std::string> opened;       ///< names opened or created
  std::vector<std::size_t> reads;        ///< the size of each read request
  std::vector<std::size_t> writes;       ///< the size of each write request
  std::vector<std::string> write_outs;   ///< each write to standard output
  std::string standard_error;
  std::size_t oem_converted = 0;         ///< bytes passed through ConvertToOem
  int temporaries = 0;                   ///< temporary files that exist
  std::vector<std::string> cleaned;      ///< names whose leftovers were removed
  bool rewrite_guarded = false;          ///< a signal would empty the rewrite
  std::map<std::string, FileTime> modified;  ///< times set on rewritten files
  std::vector<FileTime> dated_at_writes;     ///< its time at each write to it
  int open_files = 0;
  std::vector<std::uint32_t> paused;     ///< each pause, in milliseconds
  /// For how many pauses another program holds what creating the output,
  /// opening it for a rewrite and committing it need (kBusy).
  int held_for_pauses = 0;

  std::string StandardOutput() const;

  LeadByteTest AnsiLeadByteTest() const override { return lead_byte_test; }
  bool NamesTellCaseApart() const override { return names_tell_case_apart; }
  ErrorCode OpenInput(FileHandle directory, const std::string& name, FileHandle* file,
                      InputFacts* facts) override;
  ErrorCode Read(FileHandle file, void* data, std::size_t count,
                 std::size_t* transferred) override;
  ErrorCode Write(FileHandle file, const void* data, std::size_t count,
                  std::size_t* transferred) override;
  ErrorCode Close(FileHandle file) override;
  ErrorCode OpenOutputDirectory(const std::string& name, FileHandle* directory) override;
  void CloseDirectory(FileHandle directory) override;
  ErrorCode InspectOutput(FileHandle directory, const std::string& name,
                          OutputFacts* facts) override;
  void RemoveLeftovers(FileHandle directory, const std::string& name) override;
  ErrorCode CreateTemporary(FileHandle directory, const std::string& name,
                            const OutputFacts& found,
                            std::unique_ptr<TemporaryFile>* file) override;
  ErrorCode OpenForRewrite(FileHandle directory, const std::string& name,
                           const FileIdentity& identity, FileHandle* file) override;
  ErrorCode GuardRewrite(FileHandle file, FileTime dated) override;
  bool RewriteGuarded(FileHandle) override { return true; }
  void EndRewrite(FileHandle file) override;
  ErrorCode Reserve(FileHandle file, std::uint64_t size) override;
  ErrorCode SetSize(FileHandle file, std::uint64_t size) override;
  ErrorCode SetModified(FileHandle file, const FileTime* time) override;
  void Pause(std::uint32_t milliseconds) override {
    paused.push_back(milliseconds);
    --held_for_pauses;
  }

  ErrorCode OpenStandardOutput(bool* is_console) override;
  ErrorCode WriteStandardOutput(const void* data, std::size_t count,
                                std::size_t* transferred) override;
  ErrorCode ReadStandardInput(void* data, std::size_t count,
                              std::size_t* transferred) override;
  void WriteStandardError(const void* data, std::size_t count) override;
  void EndInputOnInterrupt(bool on) override { input_ends_on_interrupt = on; }
  const char* TextLineEnd() const override { return "\n"; }
  void ConvertToOem(char* text, std::size_t length) override;

  std::optional<std::string> CommandLineText() override { return std::nullopt; }
  std::size_t ExecutableFileName(char* name, std::size_t capacity) override;
  std::uintptr_t ImageOffset(const void* location) override;
  bool ReportsFailures() override { return true; }
  [[noreturn]] void HandOverToDebugger(const void*) override { throw FakeExit{1}; }
  [[noreturn]] void ExitProcess(int status) override;

  /// The code the call is to fail with, once; 0 when it is to succeed.
  ErrorCode FailureOf(Call call);
  /// How much of `count` the call transfers.
  std::size_t Transferred(Call call, std::size_t count);

 private:
  static constexpr FileHandle kInput = 1;
  static constexpr FileHandle kSecondInput = 5;  // open while the first is
  static constexpr FileHandle kRewritten = 3;
  static constexpr FileHandle kDirectory = 7;

  struct Failure {
    ErrorCode code;
    int skipped;
  };

  FileIdentity IdentityOf(const std::string& name) const;

  std::map<Call, Failure> failures_;
  std::set<Call> shortened_;
  struct OpenInputFile {
    std::string name;
    std::size_t position = 0;
  };
  std::map<FileHandle, OpenInputFile> inputs_;
  std::string rewritten_name_;
  std::size_t rewrite_position_ = 0;
};

}  // namespace mkrks

#endif  // MKRKS_TESTS_SUPPORT_FAKE_SYSTEM_H_
