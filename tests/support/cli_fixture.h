#ifndef MKRKS_TESTS_SUPPORT_CLI_FIXTURE_H_
#define MKRKS_TESTS_SUPPORT_CLI_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace mkrks {

using Bytes = std::string;

#ifdef _WIN32
inline constexpr bool kNamesTellCaseApart = false;
inline constexpr char kModuleName[] = "mkrks.exe";
/// How our own options end their lines: as the system's text files do.
inline const std::string kLineEnd = "\r\n";
#else
inline constexpr bool kNamesTellCaseApart = true;
inline constexpr char kModuleName[] = "mkrks";
inline const std::string kLineEnd = "\n";
#endif

/// The five banner lines for an input echoed as `input_name`.
std::string Banner(const std::string& input_name);

/// Matches the whole report of a failure with `message` (a pattern), at any
/// location.
std::regex Report(const std::string& class_name, const std::string& message);

/// The location in a report, or "" when there is none.
std::string OffsetIn(const std::string& report);

/// Runs the built program in a scratch directory of its own. The program
/// is named by MKRKS_PROGRAM, or by MKRKS_SANITIZED_PROGRAM when it was
/// built with the sanitizers, which cannot run under tight limits.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void WriteFile(const std::string& name, const Bytes& content);
  /// The tape file of the bundled example loaded at 4000, as the model
  /// builds it.
  static Bytes HelloTape();
  Bytes ReadFile(const std::string& name);
  /// Every file and directory below the scratch directory.
  std::set<std::string> Files();
  void SetReadOnly(const std::string& name, bool read_only);
  /// Runs the program with `arguments` after its own name.
  ProgramRun Run(std::vector<std::string> arguments);
  /// Whether a file's access rights can refuse the program: not for root
  /// when there is no unprivileged user to run it as.
  bool AccessRightsCount();
  /// On POSIX, as root: lets an unprivileged user run a copy of the program
  /// in the scratch directory, so that access rights count.
  void HandOverDirectory();

  std::string program_;
  std::filesystem::path program_copy_;
  bool sanitized_ = false;
  std::filesystem::path directory_;
  RunOptions options_;
};

}  // namespace mkrks

#endif  // MKRKS_TESTS_SUPPORT_CLI_FIXTURE_H_
