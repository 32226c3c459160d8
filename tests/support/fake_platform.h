#ifndef MKRKS_TESTS_SUPPORT_FAKE_PLATFORM_H_
#define MKRKS_TESTS_SUPPORT_FAKE_PLATFORM_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace mkrks {

/// Thrown by FakePlatform::ExitProcess in place of ending the test.
struct FakeExit {
  int status;
};

/// Files, standard output and standard error kept in memory. A chosen call
/// can be made to fail with a chosen code, or to transfer one byte less
/// than asked.
class FakePlatform final : public Platform {
 public:
  enum class Call {
    kOpenInput,
    kFileSize,
    kRead,
    kCloseInput,
    kCreateOutput,
    kWrite,
    kCloseOutput,
    kWriteStandardOutput,
  };

  /// The next call of this kind fails with `code`.
  void FailNext(Call call, ErrorCode code) { failures_[call] = code; }
  /// The next call of this kind transfers one byte less than asked.
  void ShortenNext(Call call) { shortened_.insert(call); }

  std::map<std::string, std::vector<unsigned char>> files;
  std::set<std::string> read_only;        ///< names CreateOutput refuses
  std::optional<std::uint64_t> reported_size;  ///< overrides FileSize
  bool names_tell_case_apart = true;
  bool has_standard_output = true;
  bool standard_output_is_console = false;

  std::vector<std::string> opened;        ///< names opened or created
  std::vector<std::string> write_outs;    ///< each write to standard output
  std::string standard_error;
  std::size_t oem_converted = 0;          ///< bytes passed through AnsiToOem
  int discards = 0;
  int open_files = 0;

  std::string StandardOutput() const;

  bool (*AnsiLeadByteTest() const)(unsigned char) override;
  bool NamesTellCaseApart() const override { return names_tell_case_apart; }
  ErrorCode OpenInput(const std::string& name, FileHandle* file) override;
  ErrorCode FileSize(FileHandle file, std::uint64_t* size) override;
  ErrorCode Read(FileHandle file, void* data, std::size_t count,
                 std::size_t* transferred) override;
  ErrorCode CloseInput(FileHandle file) override;
  ErrorCode CreateOutput(const std::string& name, FileHandle* file) override;
  ErrorCode Write(FileHandle file, const void* data, std::size_t count,
                  std::size_t* transferred) override;
  ErrorCode CloseOutput(FileHandle file) override;
  void DiscardOutput() override;
  ErrorCode OpenStandardOutput(bool* is_console) override;
  ErrorCode WriteStandardOutput(const void* data, std::size_t count) override;
  void WriteStandardError(const void* data, std::size_t count) override;
  std::size_t ExecutableFileName(char* name, std::size_t capacity) override;
  void AnsiToOem(char* text, std::size_t length) override;
  std::uintptr_t ImageOffset(const void* location) override;
  bool ReportsFailures() override { return true; }
  [[noreturn]] void ExitProcess(int status) override;

 private:
  /// The code the call is to fail with, once; 0 when it is to succeed.
  ErrorCode Failure(Call call);
  /// How much of `count` the call transfers.
  std::size_t Transferred(Call call, std::size_t count);

  std::map<Call, ErrorCode> failures_;
  std::set<Call> shortened_;
  std::string input_name_;
  std::size_t read_position_ = 0;
  std::string output_name_;
  std::optional<std::vector<unsigned char>> pending_output_;
};

}  // namespace mkrks

#endif  // MKRKS_TESTS_SUPPORT_FAKE_PLATFORM_H_
