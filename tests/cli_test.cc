// Runs the built program in a scratch directory and checks what a user
// sees: standard output and standard error to the byte, the exit status and
// the files left behind.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"

namespace mkrks {
namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

std::string Banner(const std::string& input_name) {
  return "Tasm obj to Specialist rks converter\r\n\r\n\r\n" + input_name +
         "\r\n\r\n";
}

/// The report of a failure with `message`, at any location.
std::regex Report(const std::string& class_name, const std::string& message) {
  return std::regex("Exception " + class_name +
                    " in module mkrks at [0-9A-F]{8}\\.\r\n" + message +
                    "\r\n\r\n");
}

std::string OffsetIn(const std::string& report) {
  std::smatch match;
  if (!std::regex_search(report, match, std::regex(" at ([0-9A-F]{8})\\."))) {
    return "";
  }
  return match[1];
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A program built with the sanitizers is named apart, since they cannot
    // run under tight memory and descriptor limits.
    const char* sanitized = std::getenv("MKRKS_SANITIZED_PROGRAM");
    const char* program = sanitized ? sanitized : std::getenv("MKRKS_PROGRAM");
    ASSERT_NE(program, nullptr)
        << "MKRKS_PROGRAM or MKRKS_SANITIZED_PROGRAM names the program to test";
    program_ = fs::absolute(program).string();
    sanitized_ = sanitized != nullptr;
    std::string pattern = (fs::temp_directory_path() / "mkrks-cli-XXXXXX");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    options_.directory = directory_;
  }

  void TearDown() override {
    fs::remove_all(directory_);
    if (!program_copy_.empty()) fs::remove_all(program_copy_);
  }

  void WriteFile(const std::string& name, const Bytes& content) {
    std::ofstream(directory_ / name, std::ios::binary) << content;
  }

  Bytes ReadFile(const std::string& name) {
    std::ifstream in(directory_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::set<std::string> Files() {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(directory_)) {
      names.insert(fs::relative(entry.path(), directory_).string());
    }
    return names;
  }

  ProgramRun Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), program_);
    return RunProgram(arguments, options_);
  }

  /// Lets the unprivileged user of a root test run work in the directory
  /// and run a copy of the program, wherever the build tree lies.
  void HandOverDirectory() {
    const auto user = UnprivilegedUser();
    if (!user) return;
    std::string pattern = (fs::temp_directory_path() / "mkrks-bin-XXXXXX");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    program_copy_ = pattern;
    fs::permissions(program_copy_, fs::perms(0755));
    fs::copy_file(program_, program_copy_ / "mkrks");
    program_ = (program_copy_ / "mkrks").string();
    for (const auto& entry : fs::recursive_directory_iterator(directory_)) {
      ASSERT_EQ(lchown(entry.path().c_str(), user->first, user->second), 0);
    }
    ASSERT_EQ(chown(directory_.c_str(), user->first, user->second), 0);
    options_.unprivileged = true;
  }

  std::string program_;
  fs::path program_copy_;
  bool sanitized_ = false;
  fs::path directory_;
  RunOptions options_;
};

TEST_F(CliTest, ConvertsAndPrintsTheBanner) {
  const struct {
    std::vector<std::string> arguments;
    std::string input;
    Bytes content;
    std::string echoed;
    std::string output;
    Bytes image;
  } kCases[] = {
      {{"GAME.OBJ", "4000"}, "GAME.OBJ", "abc", "game.obj", "GAME.rks",
       Bytes("\x00\x40\x02\x40" "abc\x26\xC3", 9)},
      {{"game.obj"}, "game.obj", "", "game.obj", "game.rks",
       Bytes("\x00\x00\xFF\xFF\x00\x00", 6)},
      {{"Sub/Prog.Obj", "c000", "x"}, "Sub/Prog.Obj", "\xFF", "sub/prog.obj",
       "Sub/Prog.rks", Bytes("\x00\x00\x00\x00\xFF\xFF\x00", 7)},
      {{"my game.obj", "FFFE"}, "my game.obj", "\xFF\xFF\xFF\xFF",
       "my game.obj", "my game.rks",
       Bytes("\xFE\xFF\x01\x00\xFF\xFF\xFF\xFF\xFC\xFF", 10)},
      {{".obj", "1"}, ".obj", "Z", ".obj", ".rks",
       Bytes("\x01\x00\x01\x00ZZ\x00", 7)},
  };
  fs::create_directory(directory_ / "Sub");
  for (const auto& c : kCases) {
    WriteFile(c.input, c.content);
    const ProgramRun run = Run(c.arguments);
    EXPECT_EQ(run.exit_status, 0) << c.input;
    EXPECT_EQ(run.standard_output, Banner(c.echoed)) << c.input;
    EXPECT_EQ(run.standard_error, "") << c.input;
    EXPECT_EQ(ReadFile(c.output), c.image) << c.input;
    EXPECT_EQ(ReadFile(c.input), c.content) << "input changed: " << c.input;
  }
  for (const std::string& name : Files()) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

TEST_F(CliTest, ConvertsTheBundledExample) {
  fs::copy_file(fs::path(MKRKS_SOURCE_DIR) / "examples/hello.obj",
                directory_ / "hello.obj");
  const ProgramRun run = Run({"hello.obj", "4000"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.standard_output, Banner("hello.obj"));
  EXPECT_EQ(ReadFile("hello.rks"),
            Bytes("\x00\x40\x10\x40"
                  "\x21\x00\x90\x06\xAA\x70\x78\x2F\x47\x23\x7C\xFE\xC0"
                  "\xC2\x05\x40\xC9\xEC\x29",
                  23));
}

TEST_F(CliTest, NothingToDoPrintsNothingAndTouchesNothing) {
  WriteFile("game.bin", "x");
  WriteFile("game.obj.bak", "x");
  const std::set<std::string> before = Files();
  const std::vector<std::vector<std::string>> kQuiet = {
      {}, {"game.bin"}, {"game"}, {"game.obj.bak", "4000"}, {"game."},
      {"my.dir/game"}, {"game.obj:x"}, {"--helpme"},
  };
  for (const StandardOutput out :
       {StandardOutput::kCaptured, StandardOutput::kClosed}) {
    options_.standard_output = out;
    for (const auto& arguments : kQuiet) {
      const ProgramRun run = Run(arguments);
      EXPECT_EQ(run.exit_status, 0) << testing::PrintToString(arguments);
      EXPECT_EQ(run.standard_output + run.standard_error, "")
          << testing::PrintToString(arguments);
    }
  }
  EXPECT_EQ(Files(), before);
}

TEST_F(CliTest, HelpAndVersion) {
  const ProgramRun version = Run({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_TRUE(std::regex_match(version.standard_output,
                               std::regex("mkrks [0-9]+\\.[0-9]+\\.[0-9]+\r\n")))
      << version.standard_output;
  const ProgramRun help = Run({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.standard_output.rfind("Usage: mkrks FILE.obj [ADDRESS]\r\n", 0),
            0u);
}

TEST_F(CliTest, AReadOnlyInputConverts) {
  WriteFile("game.obj", "abc");
  ASSERT_EQ(chmod((directory_ / "game.obj").c_str(), 0444), 0);
  HandOverDirectory();
  const ProgramRun run = Run({"game.obj"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(ReadFile("game.rks").size(), 9u);
}

TEST_F(CliTest, AnExistingOutputIsReplacedWithTheUsualPermissions) {
  WriteFile("game.obj", "abc");
  WriteFile("game.rks", "an older and longer tape file");
  ASSERT_EQ(chmod((directory_ / "game.rks").c_str(), 0600), 0);
  const mode_t mask = umask(022);
  umask(mask);
  EXPECT_EQ(Run({"game.obj"}).exit_status, 0);
  EXPECT_EQ(ReadFile("game.rks"), Bytes("\x00\x00\x02\x00" "abc\x26\xC3", 9));
  struct stat info;
  ASSERT_EQ(stat((directory_ / "game.rks").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(CliTest, ALinkAtTheOutputNameIsReplacedNotFollowed) {
  WriteFile("game.obj", "abc");
  WriteFile("other", "keep me");
  fs::create_symlink("other", directory_ / "game.rks");
  fs::create_symlink("game.obj", directory_ / "self.rks");
  fs::copy_file(directory_ / "game.obj", directory_ / "self.obj");
  fs::remove(directory_ / "self.rks");
  fs::create_symlink("self.obj", directory_ / "self.rks");
  EXPECT_EQ(Run({"game.obj"}).exit_status, 0);
  EXPECT_EQ(Run({"self.obj"}).exit_status, 0);
  EXPECT_FALSE(fs::is_symlink(directory_ / "game.rks"));
  EXPECT_FALSE(fs::is_symlink(directory_ / "self.rks"));
  EXPECT_EQ(ReadFile("other"), "keep me");
  EXPECT_EQ(ReadFile("self.obj"), "abc");
  EXPECT_EQ(ReadFile("game.rks").size(), 9u);
}

TEST_F(CliTest, AReadOnlyOutputIsRefusedAndKept) {
  if (geteuid() == 0 && !UnprivilegedUser()) {
    GTEST_SKIP() << "running as root with no unprivileged user to run as";
  }
  WriteFile("game.obj", "abc");
  WriteFile("game.rks", "old");
  ASSERT_EQ(chmod((directory_ / "game.rks").c_str(), 0444), 0);
  HandOverDirectory();
  const ProgramRun run = Run({"game.obj"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_output, Banner("game.obj"));
  EXPECT_TRUE(std::regex_match(run.standard_error,
                               Report("EInOutError", "File access denied\\.")))
      << run.standard_error;
  EXPECT_EQ(ReadFile("game.rks"), "old");
  EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"}));
}

TEST_F(CliTest, FailuresToOpenTheInput) {
  fs::create_directory(directory_ / "dir.obj");
  WriteFile("game.obj", "abc");
  const struct {
    std::vector<std::string> arguments;
    std::optional<rlim_t> open_files_limit;
    std::string message;
  } kCases[] = {
      {{"none.obj"}, {}, "File not found\\."},
      {{"nodir/game.obj"}, {}, "Invalid filename\\."},
      {{"game.obj/x.obj"}, {}, "Invalid filename\\."},
      {{"dir.obj"}, {}, "File access denied\\."},
      {{"game.obj"}, 3, "Too many open files\\."},
  };
  const std::set<std::string> before = Files();
  for (const auto& c : kCases) {
    // A program linked to the sanitizers' libraries cannot load with them.
    if (c.open_files_limit && sanitized_) continue;
    options_.open_files_limit = c.open_files_limit;
    const ProgramRun run = Run(c.arguments);
    EXPECT_EQ(run.exit_status, 1) << c.message;
    EXPECT_EQ(run.standard_output, "") << c.message;
    EXPECT_TRUE(std::regex_match(run.standard_error,
                                 Report("EInOutError", c.message)))
        << run.standard_error;
  }
  EXPECT_EQ(Files(), before);
}

TEST_F(CliTest, NoStandardOutputFailsAtTheFirstBannerLine) {
  WriteFile("game.obj", "abc");
  options_.standard_output = StandardOutput::kClosed;
  const ProgramRun run = Run({"game.obj"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(std::regex_match(run.standard_error,
                               Report("EInOutError", "I/O error 105\\.")))
      << run.standard_error;
  EXPECT_EQ(Files(), std::set<std::string>{"game.obj"});
}

TEST_F(CliTest, ExhaustedMemoryForTheImage) {
  if (sanitized_) GTEST_SKIP() << "the sanitizers need more address space";
  WriteFile("game.obj", std::string(256 << 20, 'x'));
  options_.address_space_limit = rlim_t{128} << 20;
  const ProgramRun run = Run({"game.obj"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_output, Banner("game.obj"));
  EXPECT_TRUE(std::regex_match(run.standard_error,
                               Report("EOutOfMemory", "Out of memory\\.")))
      << run.standard_error;
  EXPECT_EQ(Files(), std::set<std::string>{"game.obj"});
}

TEST_F(CliTest, FailedWritesKeepTheOldOutputAndLeaveNoTemporaryFile) {
  WriteFile("game.obj", std::string(100000, 'x'));
  WriteFile("game.rks", "old");
  const struct {
    rlim_t file_size_limit;
    bool ignore_signal;
    std::string message;  // empty: the signal ends the run
  } kCases[] = {
      {1000, true, "Disk full\\."},
      {0, true, "I/O error 223\\."},
      {0, false, ""},
  };
  for (const auto& c : kCases) {
    options_.file_size_limit = c.file_size_limit;
    options_.ignore_file_size_signal = c.ignore_signal;
    const ProgramRun run = Run({"game.obj"});
    if (c.message.empty()) {
      EXPECT_EQ(run.signal, SIGXFSZ);
    } else {
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(run.standard_output, Banner("game.obj"));
      EXPECT_TRUE(std::regex_match(run.standard_error,
                                   Report("EInOutError", c.message)))
          << run.standard_error;
    }
    EXPECT_EQ(ReadFile("game.rks"), "old");
    EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"}));
  }
}

TEST_F(CliTest, ARunEndedBySignalWhileWritingLeavesNoTemporaryFile) {
  WriteFile("game.obj", std::string(512 << 20, 'x'));
  WriteFile("game.rks", "old");
  bool signalled = false;
  options_.while_running = [&](pid_t pid) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& entry : fs::directory_iterator(directory_)) {
        if (entry.path().extension() == ".tmp") {
          kill(pid, SIGTERM);
          signalled = true;
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  };
  const ProgramRun run = Run({"game.obj"});
  ASSERT_TRUE(signalled);
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_EQ(ReadFile("game.rks"), "old");
  EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"}));
}

TEST_F(CliTest, WaitingBannerComesBeforeTheReport) {
  WriteFile("game.obj", "abc");
  fs::create_directory(directory_ / "game.rks");
  options_.standard_output = StandardOutput::kWithStandardError;
  const ProgramRun run = Run({"game.obj"});
  EXPECT_EQ(run.exit_status, 1);
  const std::string expected_start = Banner("game.obj") + "Exception ";
  EXPECT_EQ(run.standard_error.rfind(expected_start, 0), 0u)
      << run.standard_error;
  EXPECT_TRUE(std::regex_match(
      run.standard_error.substr(Banner("game.obj").size()),
      Report("EInOutError", "File access denied\\.")))
      << run.standard_error;
}

TEST_F(CliTest, ARefusedFlushIsTheFailureReported) {
  WriteFile("game.obj", "abc");
  fs::create_directory(directory_ / "game.rks");
  options_.standard_output = StandardOutput::kDevFull;
  const ProgramRun run = Run({"game.obj"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(std::regex_match(run.standard_error,
                               Report("EInOutError", "I/O error 112\\.")))
      << run.standard_error;
}

TEST_F(CliTest, EachFailingStepHasItsOwnLocation) {
  WriteFile("game.obj", "abc");
  const std::string missing_first = OffsetIn(Run({"none.obj"}).standard_error);
  const std::string missing_again = OffsetIn(Run({"none.obj"}).standard_error);
  fs::create_directory(directory_ / "game.rks");
  const std::string create = OffsetIn(Run({"game.obj"}).standard_error);
  EXPECT_NE(missing_first, "");
  EXPECT_EQ(missing_first, missing_again);
  EXPECT_NE(create, "");
  EXPECT_NE(missing_first, create);
}

}  // namespace
}  // namespace mkrks
