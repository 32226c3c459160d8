// End-to-end cases that only POSIX systems have: limits, signals, links,
// closed descriptors, permission bits.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_fixture.h"

namespace mkrks {
namespace {

namespace fs = std::filesystem;

TEST_F(CliTest, ArgumentsCountUpToTheFirstEmptyOne) {
  WriteFile("game.obj", "!");
  const struct {
    std::vector<std::string> arguments;
    Bytes header;
  } kCases[] = {
      {{"game.obj", "4000", ""}, Bytes("\x00\x40\x00\x40", 4)},
      {{"game.obj", "4000", "", "x"}, Bytes("\x00\x40\x00\x40", 4)},
      {{"game.obj", "", "4000"}, Bytes("\x00\x00\x00\x00", 4)},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Run(c.arguments).exit_status, 0);
    EXPECT_EQ(ReadFile("game.rks").substr(0, 4), c.header)
        << testing::PrintToString(c.arguments);
  }
  const ProgramRun quiet = Run({"", "game.obj"});
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.standard_output, "");
}

TEST_F(CliTest, AReplacedOutputGetsTheUsualPermissions) {
  WriteFile("game.obj", "abc");
  WriteFile("game.rks", "old");
  ASSERT_EQ(chmod((directory_ / "game.rks").c_str(), 0600), 0);
  const mode_t mask = umask(022);
  umask(mask);
  EXPECT_EQ(Run({"game.obj"}).exit_status, 0);
  struct stat info;
  ASSERT_EQ(stat((directory_ / "game.rks").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(CliTest, ALinkAtTheOutputNameIsReplacedNotFollowed) {
  WriteFile("game.obj", "abc");
  WriteFile("other", "keep me");
  WriteFile("self.obj", "xyz");
  fs::create_symlink("other", directory_ / "game.rks");
  fs::create_symlink("self.obj", directory_ / "self.rks");
  EXPECT_EQ(Run({"game.obj"}).exit_status, 0);
  EXPECT_EQ(Run({"self.obj"}).exit_status, 0);
  EXPECT_FALSE(fs::is_symlink(directory_ / "game.rks"));
  EXPECT_FALSE(fs::is_symlink(directory_ / "self.rks"));
  EXPECT_EQ(ReadFile("other"), "keep me");
  EXPECT_EQ(ReadFile("self.obj"), "xyz");
  EXPECT_EQ(ReadFile("game.rks").size(), 9u);
}

TEST_F(CliTest, TooManyOpenFiles) {
  if (sanitized_) GTEST_SKIP() << "the sanitizers' libraries need descriptors";
  WriteFile("game.obj", "abc");
  options_.open_files_limit = 3;
  const ProgramRun run = Run({"game.obj"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_TRUE(std::regex_match(run.standard_error,
                               Report("EInOutError", "Too many open files\\.")))
      << run.standard_error;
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
      {1000, true, "Disk full\\."},  // the system takes part of the write
      {0, true, "I/O error 223\\."},  // the system refuses it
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

}  // namespace
}  // namespace mkrks
