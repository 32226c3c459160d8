// End-to-end cases that only POSIX systems have: limits, signals, links,
// closed descriptors, permission bits.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix_support.h"
#include "support/cli_fixture.h"
#include "support/rks_model.h"
#include "support/wav_model.h"

namespace mkrks {
namespace {

namespace fs = std::filesystem;

/// Waits, for up to a minute, until process `pid` has written into a file
/// in `directory` that is not yet in place: unnamed, or of a temporary
/// name; or into the file `rewritten`, where one is named. Returns whether
/// it did.
bool WaitUntilWritingOutput(pid_t pid, const fs::path& directory,
                            const std::string& rewritten = "") {
  // The trailing slash keeps a sibling directory whose name merely begins like this one from
  // matching: for /tmp/a the target /tmp/a/x counts and /tmp/ab/x does not. The targets compared
  // are the absolute paths that Linux gives in /proc, so `directory` has to be absolute and free
  // of links itself.
  const std::string prefix = directory.string() + "/";
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    // With an error code given, a process that has gone yields an empty range instead of an
    // exception, and the outer loop tries again until its deadline. A descriptor closed between
    // the listing and the reading of its link gives an empty path, which the prefix test drops.
    for (const auto& entry : fs::directory_iterator(fds, error)) {
      const std::string target = fs::read_symlink(entry.path(), error).string();
      if (target.rfind(prefix, 0) != 0) continue;
      // An unnamed file's link ends in " (deleted)" and a temporary one's holds "/.mkrks-"; either
      // mark is enough, so a target is passed over when it has neither. With `rewritten` given,
      // the target must be exactly that file, because an output rewritten in place bears its final
      // name from the start.
      if (rewritten.empty() ? target.find(" (deleted)") == std::string::npos &&
                                  target.find("/.mkrks-") == std::string::npos
                            : target != prefix + rewritten) {
        continue;
      }
      // An open descriptor does not show that writing has begun, so its offset is looked up as
      // well. The first line of fdinfo is "pos:" and a number, and a number above zero means that
      // the descriptor has moved on from the start of the file.
      std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                         entry.path().filename().string());
      std::string field;
      long long position = 0;
      info >> field >> position;
      if (field == "pos:" && position > 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

/// The words that run a program in a mount namespace of its own, after the
/// shell command `setup` there; nothing where no such namespace can be made.
std::optional<std::vector<std::string>> InMountNamespace(const std::string& setup,
                                                         const RunOptions& options) {
  // The shell takes the first word after its script as $0 and the others as $@, so callers just
  // append the program and its arguments. Both unshare and the shell replace themselves instead of
  // forking, so the program keeps the process number that was started, and a signal sent to that
  // number reaches it.
  const std::vector<std::string> prefix = {"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                                           setup + " && exec \"$0\" \"$@\""};
  // The probe runs `setup` in full, in a namespace that vanishes with it, and each use of the
  // returned words runs it again in a new one. Mounts are thus made afresh, but files that `setup`
  // writes to the real file system stay, so the command must bear being repeated.
  auto probe = prefix;
  probe.push_back("/bin/true");
  if (RunProgram(probe, options).exit_status != 0) return std::nullopt;
  return prefix;
}

/// The first child of process `pid`, once it has one; 0 if none comes.
pid_t FirstChild(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/task/" +
                           std::to_string(pid) + "/children";
  // 10,000 attempts with a sleep of 500 microseconds between them come to five seconds or a little
  // more. Until the process has forked, the list is empty and the extraction fails, which counts
  // as one more attempt.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    pid_t child = 0;
    if (std::ifstream(path) >> child) return child;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return 0;
}

/// The names in the directory open as `fd`.
std::set<std::string> Entries(int fd) {
  std::set<std::string> names;
  // The directory stream takes over the descriptor it is given, and closedir closes it. The
  // duplicate is what gets closed, so `fd` stays open for the caller.
  DIR* directory = fdopendir(dup(fd));
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(directory);
  return names;
}

/// Removes a tree too deep to be named from the root, from its deepest
/// directory, open as `fd`, up along `relative`; closes `fd`.
void RemoveDeepTree(int fd, const std::string& relative) {
  for (const std::string& name : Entries(fd)) unlinkat(fd, name.c_str(), 0);
  std::size_t depth = std::count(relative.begin(), relative.end(), '/');
  // One name serves for the whole way up, so `relative` must repeat a single component and end in
  // a slash: "d/d/" gives a depth of 2 and the component "d".
  const std::string component = relative.substr(0, relative.find('/'));
  for (; depth > 0; --depth) {
    // A parent is reached through "..", since no path from the root would be short enough. It has
    // to be opened while the child's descriptor is still there to start from, and the child is
    // then removed by its name in the parent, which the system allows for an empty directory
    // alone: hence the order from the deepest upwards.
    const int parent = openat(fd, "..", O_DIRECTORY | O_RDONLY);
    close(fd);
    fd = parent;
    unlinkat(fd, component.c_str(), AT_REMOVEDIR);
  }
  close(fd);
}

TEST_F(CliTest, ArgumentsCountUpToTheFirstEmptyOne) {
  WriteFile("game.obj", "!");
  // The header holds the start and the end address, low byte first. The input is one byte long, so
  // both are the same: 4000 gives 00 40 00 40. Where the empty argument comes before 4000, the
  // address is not seen and both stay 0. The lengths are passed along because the literals contain
  // zero bytes.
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
  // An empty first argument leaves the converter with no argument, not even the file name after
  // it. That is a quiet success: no banner and no error.
  const ProgramRun quiet = Run({"", "game.obj"});
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.standard_output, "");
}

TEST_F(CliTest, AReplacedOutputKeepsItsPermissionsAndOwner) {
  WriteFile("game.obj", "abc");
  WriteFile("game.rks", "old");
  // Under the common umask of 022 a new file would get 0644, so a mode of 0640 after the run can
  // hardly come from anything but the old file.
  ASSERT_EQ(chmod((directory_ / "game.rks").c_str(), 0640), 0);
  const auto user = UnprivilegedUser();
  // Giving a file away takes root. Without it the file simply stays the test's own, and the
  // comparison of owners below still holds, though it then proves less.
  if (user) {
    ASSERT_EQ(chown((directory_ / "game.rks").c_str(), user->first, user->second), 0);
  }
  struct stat before;
  ASSERT_EQ(stat((directory_ / "game.rks").c_str(), &before), 0);
  EXPECT_EQ(Run({"game.obj"}).exit_status, 0);
  struct stat after;
  ASSERT_EQ(stat((directory_ / "game.rks").c_str(), &after), 0);
  // The mask of 07777 takes in the set-user, set-group and sticky bits as well, so this also fails
  // if the run adds one of them.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  // Nine bytes are the whole tape for "abc": four of header, three of data and two of checksum.
  // The three bytes of the old content would show up as another size.
  EXPECT_EQ(ReadFile("game.rks").size(), 9u);
}

TEST_F(CliTest, AnOutputOfAGroupTheUserIsNotInKeepsItsGroupAndItsGroupBits) {
  const auto user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root, to set up a group the user is not in, and nobody";
  WriteFile("game.obj", "abc");
  // The old content is 29 bytes long and the new tape 9. A rewrite in place that did not cut the
  // file would leave 20 old bytes behind the tape, which the comparison of the full content below
  // would catch.
  WriteFile("game.rks", "an older and longer tape file");
  HandOverDirectory();
  // The user's file of group 0, which the user is not in: a new file can
  // have neither that group nor so its group bits, so the file is rewritten.
  ASSERT_EQ(chown((directory_ / "game.rks").c_str(), user->first, 0), 0);
  ASSERT_EQ(chmod((directory_ / "game.rks").c_str(), 0660), 0);
  struct stat before;
  ASSERT_EQ(stat((directory_ / "game.rks").c_str(), &before), 0);
  const ProgramRun run = Run({"game.obj"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  struct stat after;
  ASSERT_EQ(stat((directory_ / "game.rks").c_str(), &after), 0);
  EXPECT_EQ(after.st_gid, 0u);
  EXPECT_EQ(after.st_mode & 07777, 0660u);
  // A file put in the old one's place would have an inode number of its own. The same number
  // before and after shows that the old file itself was written into.
  EXPECT_EQ(after.st_ino, before.st_ino);
  // The literal is split before "abc" because a hexadecimal escape runs on as long as hexadecimal
  // digits follow: in "\x00abc" the letters would become part of the escape. The explicit length
  // keeps the zero bytes from ending the string early.
  EXPECT_EQ(ReadFile("game.rks"), Bytes("\x00\x00\x02\x00" "abc\x26\xC3", 9));
  EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"}));
}

TEST_F(CliTest, ANewOutputGetsTheUsualPermissions) {
  WriteFile("game.obj", "abc");
  // The umask can be read only by setting another one, so a value is put in and the old one
  // restored at once. With 022 the expectation below is 0666 & ~022, which is 0644.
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
  // This link leads back to the run's own input. Were it followed, the tape would be written over
  // the image it is being made from, so the input's content is checked afterwards too.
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
  // Descriptors 0, 1 and 2 are taken by the standard streams, so a limit of three leaves no number
  // free and opening the input fails. Standard output is expected empty: this failure comes before
  // the banner, unlike the one for want of memory in the next test.
  options_.open_files_limit = 3;
  const ProgramRun run = Run({"game.obj"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_TRUE(std::regex_match(run.standard_error,
                               Report("EInOutError", "Too many open files\\.")))
      << run.standard_error;
}

TEST_F(CliTest, ExhaustedMemoryForTheBuffer) {
  if (sanitized_) GTEST_SKIP() << "the sanitizers need more address space";
  WriteFile("game.obj", std::string(4 << 20, 'x'));
  // The least address space in which the program starts and prints its
  // version: the conversion's buffer finds no room there.
  rlim_t limit = rlim_t{1} << 20;
  // The search starts at 1 MiB and goes up in steps of 128 KiB, so the limit it stops at leaves
  // less than one step to spare beyond what a start needs. The bound of 64 MiB turns a program
  // that cannot start for another reason into a failure instead of an endless loop.
  for (;; limit += rlim_t{128} << 10) {
    ASSERT_LT(limit, rlim_t{64} << 20) << "the program does not start";
    options_.address_space_limit = limit;
    if (Run({"--version"}).exit_status == 0) break;
  }
  const ProgramRun run = Run({"game.obj"});
  EXPECT_EQ(run.exit_status, 1) << "at " << limit << " bytes";
  // The banner is expected here although the run fails: by the time the buffer is asked for, the
  // input has been opened and named.
  EXPECT_EQ(run.standard_output, Banner("game.obj"));
  EXPECT_TRUE(std::regex_match(run.standard_error,
                               Report("EOutOfMemory", "Out of memory\\.")))
      << run.standard_error;
  EXPECT_EQ(Files(), std::set<std::string>{"game.obj"});
}

TEST_F(CliTest, AnInputFarLargerThanMemoryConvertsExactly) {
  if (sanitized_) GTEST_SKIP() << "the sanitizers need more address space";
  // The image is 1 GiB, sixteen times the address space the run gets below. It can succeed only by
  // working through the input in pieces, never by holding or mapping the whole of it.
  constexpr off_t kSize = off_t{1} << 30;
  // Sparse: zeros, but for a few bytes on either side of the pieces' seams.
  const std::vector<std::pair<off_t, unsigned char>> kMarks = {
      {0, 0x11},           {(1 << 20) - 1, 0xFE}, {1 << 20, 0xFF},
      {(1 << 20) + 1, 0x80}, {(off_t{1} << 29) + 7, 0x42}, {kSize - 1, 0x99}};
  {
    std::ofstream input(directory_ / "big.obj", std::ios::binary);
    // Seeking past the end and writing one byte leaves a hole that reads as zeros. The last mark
    // lies at kSize - 1 and so gives the file its full size, which is checked next.
    for (const auto& [offset, byte] : kMarks) {
      input.seekp(offset);
      input.put(static_cast<char>(byte));
    }
  }
  ASSERT_EQ(fs::file_size(directory_ / "big.obj"), static_cast<std::uintmax_t>(kSize));
  options_.address_space_limit = rlim_t{64} << 20;
  const ProgramRun run = Run({"big.obj", "100"});
  ASSERT_EQ(run.exit_status, 0) << run.standard_error;

  // Zeros add nothing and carry nothing: the checksum is that of the marks.
  std::vector<unsigned char> marks;
  for (const auto& mark : kMarks) marks.push_back(mark.second);
  // The marks are listed by rising offset, so this sequence has them in the order of the file. The
  // last one is the image's last byte, so the shortened sequence ends as the real one does.
  const std::uint16_t checksum = StepByStepChecksum(marks);
  // The first four entries are the header. The start is 0100, stored as 00 01. The last address is
  // 0x100 + 0x40000000 - 1 = 0x400000FF, of which the header keeps the low 16 bits, 00FF, stored
  // as FF 00. The checksum follows the data, low byte first.
  std::vector<std::pair<off_t, unsigned char>> expected = {
      {0, 0x00}, {1, 0x01}, {2, 0xFF}, {3, 0x00},
      {kSize + 4, static_cast<unsigned char>(checksum & 0xFF)},
      {kSize + 5, static_cast<unsigned char>(checksum >> 8)}};
  // Data begins after the four header bytes, so a mark at offset n of the input is expected at n +
  // 4 of the tape.
  for (const auto& [offset, byte] : kMarks) expected.push_back({offset + 4, byte});

  ASSERT_EQ(fs::file_size(directory_ / "big.rks"),
            static_cast<std::uintmax_t>(kSize + 6));
  std::ifstream output(directory_ / "big.rks", std::ios::binary);
  std::vector<char> piece(1 << 20);
  // The output is compared in pieces as well: 1,024 full ones of 1 MiB and a last one of 6 bytes.
  // That last read comes up short and puts the stream in a failed state, but gcount still tells
  // how much arrived. The check that it is above zero keeps an output that stops yielding bytes
  // from looping forever.
  for (off_t position = 0; position < kSize + 6;) {
    output.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto count = static_cast<off_t>(output.gcount());
    ASSERT_GT(count, 0);
    // The model of a piece is zeros with the expected bytes that fall within it laid on top.
    // Offsets are relative to the piece: the mark at input offset 1 << 20 is at tape offset
    // 1,048,580 and so at index 4 of the second piece.
    std::vector<char> model(static_cast<std::size_t>(count), 0);
    for (const auto& [offset, byte] : expected) {
      if (offset >= position && offset < position + count) {
        model[static_cast<std::size_t>(offset - position)] = static_cast<char>(byte);
      }
    }
    ASSERT_TRUE(std::equal(model.begin(), model.end(), piece.begin()))
        << "in the megabyte from " << position;
    position += count;
  }
}

TEST_F(CliTest, FailedWritesKeepTheOldOutputAndLeaveNoTemporaryFile) {
  WriteFile("game.obj", std::string(100000, 'x'));
  WriteFile("game.rks", "old");
  // The tape would take 100,006 bytes. Under a limit of 1,000 the first bytes are accepted and the
  // rest are not, which is reported as a full disk. Under a limit of 0 not one byte is accepted,
  // and the write itself fails with an error.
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
    // SIGXFSZ ends a process by default. When it is ignored, the write returns an error or a short
    // count instead, and the program gets to report it. The cases with a message need the signal
    // ignored, the one without needs it to strike.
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

TEST_F(CliTest, ARunEndedWhileWritingLeavesTheOldOutputAndNothingElse) {
  // 256 MiB keep the run writing long enough for the signal to arrive in the middle. With a small
  // input the run could be over before the descriptor had been spotted.
  WriteFile("game.obj", std::string(256 << 20, 'x'));
  WriteFile("game.rks", "old");
  for (const int signal_number : {SIGKILL, SIGTERM, SIGINT, SIGHUP, SIGQUIT,
                                  SIGUSR1, SIGALRM, SIGXCPU}) {
    bool signalled = false;
    options_.while_running = [&](pid_t pid) {
      signalled = WaitUntilWritingOutput(pid, directory_);
      // The signal is sent even if the wait ran out, so that a run that hangs is ended too.
      // Whether it came at the right moment is recorded in `signalled` and checked after the run.
      kill(pid, signal_number);
    };
    const ProgramRun run = Run({"game.obj"});
    EXPECT_TRUE(signalled) << strsignal(signal_number);
    EXPECT_EQ(run.signal, signal_number) << strsignal(signal_number);
    EXPECT_EQ(ReadFile("game.rks"), "old") << strsignal(signal_number);
    EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"}))
        << strsignal(signal_number);
  }
}

TEST_F(CliTest, AsTheFirstProcessOfAContainerASignalStillEndsTheRun) {
  // With --fork the program becomes the child of unshare and the first process of the new
  // namespace. Linux drops a signal sent to such a process when it has no handler for it, so
  // SIGTERM's default action would not end the run: the program has to take care of that itself.
  const std::vector<std::string> unshare = {"/usr/bin/unshare", "--pid", "--fork"};
  auto probe = unshare;
  probe.push_back("/bin/true");
  if (RunProgram(probe, options_).exit_status != 0) {
    GTEST_SKIP() << "no new PID namespace can be made here";
  }
  WriteFile("game.obj", std::string(256 << 20, 'x'));
  WriteFile("game.rks", "old");
  auto arguments = unshare;
  arguments.insert(arguments.end(), {program_, "game.obj"});
  bool signalled = false;
  options_.while_running = [&](pid_t pid) {
    // The number handed in is that of unshare, so the converter is looked up as its child, by the
    // number it has outside the namespace.
    const pid_t converter = FirstChild(pid);
    signalled = converter > 0 && WaitUntilWritingOutput(converter, directory_);
    // The signal depends on the child having been found. If none was, `converter` is 0, and kill
    // with 0 would signal the process group of the test itself.
    if (signalled) kill(converter, SIGTERM);
  };
  const ProgramRun run = RunProgram(arguments, options_);
  ASSERT_TRUE(signalled);
  // Either unshare turns the child's death into an exit status, 128 + 15 = 143, or it dies of the
  // same signal. Both show that the run was ended by SIGTERM.
  EXPECT_TRUE(run.exit_status == 128 + SIGTERM || run.signal == SIGTERM)
      << run.exit_status << " " << run.standard_error;
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(ReadFile("game.rks"), "old");
  EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"}));
}

TEST_F(CliTest, AReaderThatWentAwayIsAFailureOnlyWhereTheBannerMustBeWritten) {
  options_.standard_output = StandardOutput::kBrokenPipe;
  // The banner waits until the end, whose write-out may fail unreported.
  WriteFile("game.obj", "abc");
  const ProgramRun quiet = Run({"game.obj"});
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.standard_error, "");
  EXPECT_EQ(ReadFile("game.rks").size(), 9u);
  // A long name fills the buffer within the banner.
  const std::string long_name = std::string(150, 'n') + ".obj";
  WriteFile(long_name, "abc");
  const ProgramRun failed = Run({long_name});
  // A write to a pipe without a reader raises SIGPIPE, which ends a process by default. A signal
  // of 0 shows that the program got the error back instead and lived to report it.
  EXPECT_EQ(failed.signal, 0);
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_TRUE(std::regex_match(failed.standard_error,
                               Report("EInOutError", "I/O error 232\\.")))
      << failed.standard_error;
  // No tape is listed for the long name: the failed banner stops the run before an output is made.
  // The listed game.rks comes from the first run, which succeeded.
  EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks", long_name}));
}

TEST_F(CliTest, InputsThatAreNotFilesAreRefusedWithoutWaiting) {
  // Opening a FIFO to read normally blocks until a writer comes, and none does here. A program
  // that opened its input without precaution would hang on it.
  ASSERT_EQ(mkfifo((directory_ / "fifo.obj").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", directory_ / "device.obj");
  // By its mode this is a regular file, but its size is given as 0 although reading yields text.
  // /dev/zero above is the opposite trouble: it can be read without end.
  fs::create_symlink("/proc/self/status", directory_ / "proc.obj");
  const std::set<std::string> before = Files();
  for (const std::string name : {"fifo.obj", "device.obj", "proc.obj"}) {
    const ProgramRun run = Run({name});
    EXPECT_EQ(run.exit_status, 1) << name;
    EXPECT_EQ(run.standard_output, "") << name;
    EXPECT_TRUE(std::regex_match(run.standard_error,
                                 Report("EInOutError", "File access denied\\.")))
        << name << ": " << run.standard_error;
  }
  EXPECT_EQ(Files(), before);
}

TEST_F(CliTest, AnOutputThatMayBeWrittenButNotReplacedIsRewrittenInPlace) {
  const auto user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root, to set up others' files, and nobody";
  const std::string image("\x00\x00\x02\x00" "abc\x26\xC3", 9);
  const fs::path out = directory_ / "out";
  // The folder `out` is made after this call, anew in each round, so it and its files are root's
  // until a case gives them away. The sticky case depends on that: there both the directory and
  // the old tape stay root's.
  HandOverDirectory();
  for (const bool sticky : {false, true}) {
    fs::create_directory(out);
    WriteFile("out/game.obj", "abc");
    WriteFile("out/game.rks", "an older and longer tape file");
    if (sticky) {
      // Root's file in root's sticky directory: others may write it, but
      // not put another file in its place.
      ASSERT_EQ(chmod(out.c_str(), 01777), 0);
      ASSERT_EQ(chmod((out / "game.rks").c_str(), 0666), 0);
    } else {
      // The user's own file in a directory that the user may not write.
      ASSERT_EQ(chown(out.c_str(), user->first, user->second), 0);
      ASSERT_EQ(chown((out / "game.rks").c_str(), user->first, user->second), 0);
      ASSERT_EQ(chmod(out.c_str(), 0555), 0);
    }
    const char* const kind = sticky ? "sticky directory" : "read-only directory";
    struct stat before;
    ASSERT_EQ(stat((out / "game.rks").c_str(), &before), 0);
    const ProgramRun run = Run({"out/game.obj"});
    EXPECT_EQ(run.exit_status, 0) << kind << ": " << run.standard_error;
    EXPECT_EQ(ReadFile("out/game.rks"), image) << kind;
    struct stat after;
    ASSERT_EQ(stat((out / "game.rks").c_str(), &after), 0);
    // Both cases must end with the old inode. Since the new tape is shorter than the old content,
    // the comparison with `image` also shows that the file was cut to size.
    EXPECT_EQ(after.st_ino, before.st_ino) << kind << ": the file was replaced";
    EXPECT_EQ(after.st_uid, before.st_uid) << kind;
    ASSERT_EQ(chmod(out.c_str(), 0755), 0);
    EXPECT_EQ(Files(), (std::set<std::string>{"out", "out/game.obj", "out/game.rks"}))
        << kind;
    fs::remove_all(out);
  }
}

// This is the counterpart of the sticky case above. There the user was let write into root's file;
// here the program runs as root and the old file belongs to somebody else, in a directory where
// anyone may create files. Root could write or replace it, yet the run is expected to refuse and
// leave content and owner alone.
TEST_F(CliTest, AFileAnyoneMayHavePlantedIsNeitherTakenAfterNorWritten) {
  const auto user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root, to set up others' files, and nobody";
  const fs::path shared = directory_ / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);  // as /tmp is
  WriteFile("shared/game.obj", "abc");
  WriteFile("shared/game.rks", "planted");
  ASSERT_EQ(chown((shared / "game.rks").c_str(), user->first, user->second), 0);
  ASSERT_EQ(chmod((shared / "game.rks").c_str(), 0666), 0);
  const ProgramRun run = Run({"shared/game.obj"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(std::regex_match(run.standard_error,
                               Report("EInOutError", "File access denied\\.")))
      << run.standard_error;
  EXPECT_EQ(ReadFile("shared/game.rks"), "planted");
  struct stat info;
  ASSERT_EQ(stat((shared / "game.rks").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, user->first);
  EXPECT_EQ(Files(), (std::set<std::string>{"shared", "shared/game.obj", "shared/game.rks"}));
}

TEST_F(CliTest, AFailedRunOnOverlayLayersOfOtherFileSystemsKeepsTheOldOutput) {
  for (const std::string folder : {"lower", "upper", "work", "merged"}) {
    fs::create_directory(directory_ / folder);
  }
  // The lower layer on tmpfs, the upper on the scratch directory's.
  const auto layered = InMountNamespace(
      "mount -t tmpfs none lower && printf old > lower/game.rks && "
      "head -c 4096 /dev/zero > lower/game.obj && "
      "mount -t overlay overlay -o lowerdir=lower,upperdir=upper,workdir=work merged",
      options_);
  if (!layered) GTEST_SKIP() << "no mount namespace or overlayfs here";
  const auto run_layered = [&](const std::string& command) {
    std::vector<std::string> arguments = *layered;
    // Two shells are nested here. The outer one does the mounting and replaces itself with the
    // inner one, for which the program is $0. The inner one runs the command and then prints the
    // tape, so both the program's result and the file's content arrive on standard output.
    arguments.insert(arguments.end(),
                     {"/bin/sh", "-c", command + "; cat merged/game.rks", program_});
    return RunProgram(arguments, options_);
  };
  // A file-size limit of 1 KiB: the image of 4 KiB cannot be written.
  const ProgramRun failed = run_layered(
      "(trap '' XFSZ; ulimit -f 2; "
      "\"$0\" merged/game.obj > /dev/null 2>&1; echo \" status $?\")");
  EXPECT_NE(failed.standard_output.find(" status 1\nold"), std::string::npos)
      << failed.standard_output;
  // The shell's redirection writes "abc" through the merged view, which puts a copy of the input
  // into the upper layer. The run then has a small input there and an old tape that still exists
  // in the lower layer alone.
  const ProgramRun replaced =
      run_layered("printf abc > merged/game.obj && \"$0\" merged/game.obj > /dev/null");
  EXPECT_EQ(replaced.standard_output, std::string("\x00\x00\x02\x00" "abc\x26\xC3", 9));
}

/// Has the program that `options` run killed by SIGKILL `delay` after it
/// starts.
void KillAfter(std::chrono::microseconds delay, RunOptions& options) {
  // The delay is captured by value because the function stored in `options` is called after this
  // one has returned. A reference to the parameter would be dangling by then.
  options.while_running = [delay](pid_t pid) {
    std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
  };
}

/// The time of last modification of a file, in nanoseconds.
long long ModifiedOf(const fs::path& path) {
  struct stat info;
  // A file that cannot be examined counts as -1, older than a real one. In the comparisons below a
  // missing output thus looks like one that make would build.
  if (stat(path.c_str(), &info) != 0) return -1;
  // The fraction of a second counts here: input and output are often written within the same
  // second, and whole seconds could not tell which is older.
  return info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec;
}

/// Waits until no process holds a lock on the file `path`: what a killed
/// run's guard does to a rewritten file is done by then.
void WaitUntilNoOneHolds(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // An exclusive lock is granted once the other holders have let go, so returning from this call
  // is the news waited for. The lock itself is not wanted and goes with the descriptor. A failed
  // assertion above ends this helper only, and the calling test goes on.
  flock(fd, LOCK_EX);
  close(fd);
}

// How the writes are dated is tested through the stand-in for the system.
TEST_F(CliTest, AFailedOrEndedRewriteIsOneThatMakeBuildsAgain) {
  const auto user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root, to set up a directory the user may not write, and nobody";
  const fs::path out = directory_ / "out";
  fs::create_directory(out);
  WriteFile("out/game.obj", std::string(64 << 20, 'x'));
  HandOverDirectory();
  const struct {
    const char* what;
    int signal_number;          // sent while it writes; 0 for none
    rlim_t file_size_limit;     // 0 for none
  } kCases[] = {
      {"a full file system", 0, 1 << 20},
      {"SIGTERM", SIGTERM, 0},
      {"SIGINT", SIGINT, 0},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(chmod(out.c_str(), 0755), 0);
    // The old tape is written after the input and is therefore newer. If a failed run left its
    // date as it was, make would skip it, so the older date expected below has to come from the
    // run.
    WriteFile("out/game.rks", "an old tape file");
    ASSERT_EQ(chown((out / "game.rks").c_str(), user->first, user->second), 0);
    ASSERT_EQ(chmod(out.c_str(), 0555), 0);  // rewritten, as it cannot be replaced
    // The limit is cleared before each case instead of being set to 0, because a limit of 0 would
    // forbid the first byte, as a test above uses it. In this table 0 stands for no limit.
    options_.file_size_limit.reset();
    options_.ignore_file_size_signal = c.file_size_limit != 0;
    if (c.file_size_limit != 0) options_.file_size_limit = c.file_size_limit;
    bool signalled = false;
    options_.while_running = [&](pid_t pid) {
      if (c.signal_number == 0) return;
      // The output is named here since a rewrite in place has neither an unnamed nor a temporary
      // file. Once its offset has moved, part of the new content is in and the old content is
      // gone.
      signalled = WaitUntilWritingOutput(pid, out, "game.rks");
      kill(pid, c.signal_number);
    };
    const ProgramRun run = Run({"out/game.obj"});
    if (c.signal_number != 0) {
      EXPECT_TRUE(signalled) << c.what;
      EXPECT_EQ(run.signal, c.signal_number) << c.what;
    } else {
      EXPECT_EQ(run.exit_status, 1) << c.what;
    }
    // make takes a target no older than its source for up to date.
    EXPECT_LT(ModifiedOf(out / "game.rks"), ModifiedOf(out / "game.obj")) << c.what;
    EXPECT_EQ(ReadFile("out/game.rks"), "") << c.what;
  }
  options_.while_running = nullptr;
  options_.file_size_limit.reset();
  // The input has not been touched since the start. A plain run after the failures has to bring
  // the date forward again, or make would go on building a tape that is complete.
  EXPECT_EQ(Run({"out/game.obj"}).exit_status, 0);
  EXPECT_GE(ModifiedOf(out / "game.rks"), ModifiedOf(out / "game.obj"));
  EXPECT_EQ(ReadFile("out/game.rks").size(), (64u << 20) + 6);
  ASSERT_EQ(chmod(out.c_str(), 0755), 0);
}

TEST_F(CliTest, NoRewriteGoesOnWhereItsWatcherCannotStart) {
  const auto user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root, to set up a directory the user may not write, and nobody";
  const fs::path out = directory_ / "out";
  fs::create_directory(out);
  WriteFile("out/game.obj", "abc");
  WriteFile("out/game.rks", "an old tape file");
  ASSERT_EQ(chown((out / "game.rks").c_str(), user->first, user->second), 0);
  HandOverDirectory();
  ASSERT_EQ(chmod(out.c_str(), 0555), 0);  // rewritten, as it cannot be replaced
  // The date is noted as well as the content. A run that emptied the file or dated it back before
  // learning that it cannot go on would be caught by one of the two comparisons at the end.
  const auto before = ModifiedOf(out / "game.rks");
  // No second process of the user's may be started.
  const ProgramRun run =
      RunProgram({"/usr/bin/prlimit", "--nproc=1:1", program_, "out/game.obj"}, options_);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.standard_error.find("mkrks: out/game.rks: no process can be started to guard its "
                                    "rewrite in place against the run's death: not written\n"),
            std::string::npos)
      << run.standard_error;
  EXPECT_EQ(ReadFile("out/game.rks"), "an old tape file");
  EXPECT_EQ(ModifiedOf(out / "game.rks"), before);
  ASSERT_EQ(chmod(out.c_str(), 0755), 0);
}

TEST_F(CliTest, ARewriteKilledAtAnyMomentIsNeverTakenForUpToDate) {
  const auto user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root, to set up a directory the user may not write, and nobody";
  const fs::path out = directory_ / "out";
  fs::create_directory(out);
  WriteFile("out/game.obj", std::string(16 << 20, 'x'));
  WriteFile("out/game.rks", "an old tape file");
  ASSERT_EQ(chown((out / "game.rks").c_str(), user->first, user->second), 0);
  HandOverDirectory();
  ASSERT_EQ(chmod(out.c_str(), 0555), 0);  // rewritten, as it cannot be replaced
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Run({"out/game.obj"}).exit_status, 0);
  // One undisturbed run is timed, and the kills below are spread evenly over that span, from the
  // start to about the end. The seed fixes the sequence of random numbers, though not what the
  // machine is doing at each of those moments.
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  std::mt19937 random(20261219);
  std::uniform_int_distribution<long long> moment(0, took.count());
  for (int round = 0; round < 40; ++round) {
    const auto delay = std::chrono::microseconds(moment(random));
    KillAfter(delay, options_);
    Run({"out/game.obj"});
    // The killed run's guard may still be at work after Run has returned. Size and date are looked
    // at once the lock is free; earlier, a part not yet dated back could be seen.
    WaitUntilNoOneHolds(out / "game.rks");
    // A whole tape is 16,777,216 + 6 bytes and may have any date. A kill before the rewrite begins
    // leaves what the round before left, which can be a whole tape or a part already dated back,
    // and both pass.
    const bool complete = ReadFile("out/game.rks").size() == (16u << 20) + 6;
    if (!complete && ModifiedOf(out / "game.rks") >= ModifiedOf(out / "game.obj")) {
      ADD_FAILURE() << "a part of " << ReadFile("out/game.rks").size() << " bytes, killed after "
                    << delay.count() << " us, is newer than its input";
    }
  }
  ASSERT_EQ(chmod(out.c_str(), 0755), 0);
}

/// The processes below `pid`, and it.
std::vector<pid_t> ProcessTree(pid_t pid) {
  std::vector<pid_t> tree = {pid};
  // The vector grows while it is walked, which would invalidate iterators, so an index is used.
  // Parents come before their children: for a chain of three processes the result is the first,
  // its child, and the child's child at index 2.
  for (std::size_t at = 0; at < tree.size(); ++at) {
    std::ifstream children("/proc/" + std::to_string(tree[at]) + "/task/" +
                           std::to_string(tree[at]) + "/children");
    for (pid_t child = 0; children >> child;) tree.push_back(child);
  }
  return tree;
}

/// Waits, for up to a minute, until a process below `pid` is in the system
/// call `number`; returns whether one was.
bool WaitUntilInSystemCall(pid_t pid, long number) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const pid_t process : ProcessTree(pid)) {
      long in = -1;
      // The file begins with the number of the system call, or with a word when the process is
      // running. Reading a word as a number fails and stores 0, which is itself the number of a
      // call on some machines, so the state of the stream is tested before the value.
      if (std::ifstream("/proc/" + std::to_string(process) + "/syscall") >> in && in == number) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

/// A rewrite in place of out/game.rks by the unprivileged user, from
/// out/game.obj of 1 MiB, that strace holds at a step.
class HeldRewriteTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    user_ = UnprivilegedUser();
    // Skipping leaves SetUp at once, and TearDown still runs afterwards. `out_` is assigned after
    // the three checks, so an empty `out_` tells TearDown that there is no directory whose mode it
    // should restore.
    if (!user_) GTEST_SKIP() << "needs root, to set up a directory the user may not write, and nobody";
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "no strace here, to hold the run at a step";
    if (sanitized_) GTEST_SKIP() << "the leak checker does not work under strace";
    out_ = directory_ / "out";
    fs::create_directory(out_);
    WriteFile("out/game.obj", std::string(1 << 20, 'x'));
  }

  /// Puts the user's old output, dated 2001, in the directory the user
  /// may not write, where it is rewritten in place.
  void PutOldOutput() {
    ASSERT_EQ(chmod(out_.c_str(), 0755), 0);
    WriteFile("out/game.rks", "an old tape file");
    ASSERT_EQ(chown((out_ / "game.rks").c_str(), user_->first, user_->second), 0);
    const timespec old_times[2] = {{978307200, 0}, {978307200, 0}};
    // Writing the file sets its date to the present, so the old date has to be put on after that.
    // The two entries are the times of access and of modification. An output left untouched is
    // then older than its input and counts as due to be built.
    ASSERT_EQ(utimensat(AT_FDCWD, (out_ / "game.rks").c_str(), old_times, 0), 0);
    ASSERT_EQ(chmod(out_.c_str(), 0555), 0);
  }

  void TearDown() override {
    if (!out_.empty()) chmod(out_.c_str(), 0755);
    CliTest::TearDown();
  }

  std::optional<std::pair<uid_t, gid_t>> user_;
  fs::path out_;
};

TEST_F(HeldRewriteTest, ARewriteWhoseProcessGroupIsKilledAtAnyStepIsNeverTakenForUpToDate) {
  const fs::path& out = out_;
  const auto& user = user_;
  HandOverDirectory();
  // Held at the system call `number`, where strace holds it as `held`.
  const struct {
    const char* step;
    long number;
    std::vector<std::string> held;
  } kCases[] = {
      {"the first write, the guard not yet out of the run's process group", SYS_utimensat,
       {"-e", "inject=setsid:delay_enter=2000000", "-e",
        "inject=utimensat:delay_enter=1000000:when=3"}},
      {"the first dating", SYS_utimensat, {"-e", "inject=utimensat:delay_enter=1000000:when=1"}},
      {"the truncate", SYS_ftruncate, {"-e", "inject=ftruncate:delay_enter=1000000:when=1"}},
      {"the first write's dating", SYS_utimensat,
       {"-e", "inject=utimensat:delay_enter=1000000:when=3"}},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(chmod(out.c_str(), 0755), 0);
    WriteFile("out/game.rks", "an old tape file");
    ASSERT_EQ(chown((out / "game.rks").c_str(), user->first, user->second), 0);
    // An old tape dated 2001 passes when the kill comes before the file is touched: its 16 bytes
    // are not the full size, and it is older than the input. What must not be found is a part with
    // a present date.
    const timespec old_times[2] = {{978307200, 0}, {978307200, 0}};  // 2001
    ASSERT_EQ(utimensat(AT_FDCWD, (out / "game.rks").c_str(), old_times, 0), 0);
    ASSERT_EQ(chmod(out.c_str(), 0555), 0);  // rewritten, as it cannot be replaced
    bool held = false;
    // In a session of its own, whose process group is the run's.
    options_.while_running = [&](pid_t pid) {
      held = WaitUntilInSystemCall(pid, c.number);
      // A negative number addresses the process group. It hits strace, the run and, as long as it
      // has not left the group, the guard. The session made by setsid gives them a group apart
      // from the test's own, whose number is `pid`.
      kill(-pid, SIGKILL);
    };
    std::vector<std::string> arguments = {"/usr/bin/setsid", "/usr/bin/strace", "-f", "-o",
                                          "/dev/null"};
    arguments.insert(arguments.end(), c.held.begin(), c.held.end());
    arguments.insert(arguments.end(), {program_, "out/game.obj"});
    const ProgramRun run = RunProgram(arguments, options_);
    EXPECT_TRUE(held) << c.step << ": " << run.standard_error;
    WaitUntilNoOneHolds(out / "game.rks");
    const auto size = fs::file_size(out / "game.rks");
    // Two outcomes are accepted: the whole tape of 1,048,582 bytes with any date, or something
    // else that is older than the input. Being empty is not demanded, since the steps before the
    // truncate leave the old content in place.
    if (size != (1u << 20) + 6) {
      EXPECT_LT(ModifiedOf(out / "game.rks"), ModifiedOf(out / "game.obj"))
          << c.step << ": a part of " << size << " bytes";
    }
  }
  options_.while_running = nullptr;
  ASSERT_EQ(chmod(out.c_str(), 0755), 0);
}

TEST_F(HeldRewriteTest, ARewriteWhoseGuardIsKilledGoesNoFurtherUnguarded) {
  const fs::path& out = out_;
  const auto& user = user_;
  // This is written after the input that SetUp made, so it starts out newer. That it is older in
  // the end must be the work of the run itself, because its guard is dead by then.
  WriteFile("out/game.rks", "an old tape file");
  ASSERT_EQ(chown((out / "game.rks").c_str(), user->first, user->second), 0);
  HandOverDirectory();
  ASSERT_EQ(chmod(out.c_str(), 0555), 0);  // rewritten, as it cannot be replaced
  // Held as its first write is dated, the run's guard is killed.
  bool killed = false;
  options_.while_running = [&](pid_t pid) {
    if (!WaitUntilInSystemCall(pid, SYS_utimensat)) return;
    const std::vector<pid_t> tree = ProcessTree(pid);  // strace, the run, its guard
    // The kill relies on the tree being exactly strace, its child and its grandchild, in that
    // order. With another count, index 2 could be missing or mean a different process, so `killed`
    // stays false and the test fails instead of killing at random.
    killed = tree.size() == 3 && kill(tree[2], SIGKILL) == 0;
  };
  const ProgramRun run =
      RunProgram({"/usr/bin/strace", "-f", "-o", "/dev/null", "-e",
                  "inject=utimensat:delay_enter=1000000:when=3", program_, "out/game.obj"},
                 options_);
  options_.while_running = nullptr;
  ASSERT_TRUE(killed);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.standard_error.find("mkrks: out/game.rks: the process that guards its rewrite "
                                    "in place against the run's death has ended: not written\n"),
            std::string::npos)
      << run.standard_error;
  EXPECT_NE(run.standard_error.find("I/O error 1067."), std::string::npos) << run.standard_error;
  // The file is empty and not half written: with its guard gone, the run itself takes back what it
  // had put in, and reports the failure in its exit status.
  EXPECT_EQ(fs::file_size(out / "game.rks"), 0u);
  EXPECT_LT(ModifiedOf(out / "game.rks"), ModifiedOf(out / "game.obj"));
  ASSERT_EQ(chmod(out.c_str(), 0755), 0);
}

TEST_F(HeldRewriteTest, NoRewriteGoesOnWhereItsGuardCannotStart) {
  HandOverDirectory();
  // strace makes the named call fail with the given error without carrying it out. The three stand
  // for the steps of starting a guard, and in each case the old tape must keep its content and its
  // date.
  const struct {
    const char* what;
    const char* refused;
  } kCases[] = {
      {"no process (fork, which is clone)", "inject=clone:error=EAGAIN"},
      {"no socket to it (too many open files)", "inject=socketpair:error=EMFILE"},
      {"its word that it is ready lost", "inject=sendto:error=EPIPE"},
  };
  for (const auto& c : kCases) {
    PutOldOutput();
    const auto before = ModifiedOf(out_ / "game.rks");
    const ProgramRun run = RunProgram(
        {"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", c.refused, program_, "out/game.obj"},
        options_);
    EXPECT_EQ(run.exit_status, 1) << c.what;
    EXPECT_NE(run.standard_error.find("mkrks: out/game.rks: no process can be started to guard "
                                      "its rewrite in place against the run's death: not written\n"),
              std::string::npos)
        << c.what << ": " << run.standard_error;
    EXPECT_NE(run.standard_error.find("Too many open files."), std::string::npos)
        << c.what << ": " << run.standard_error;
    const Bytes kept = ReadFile("out/game.rks");
    // The comparison is made outside the macro, so a failure reports the size alone. The file
    // could hold a megabyte, which the comparing form would print in full.
    EXPECT_TRUE(kept == "an old tape file") << c.what << ": " << kept.size() << " bytes";
    EXPECT_EQ(ModifiedOf(out_ / "game.rks"), before) << c.what;
  }
}

/// Waits, for up to `most`, until the child `pid` has ended, and leaves it
/// to be waited for; returns whether it ended.
bool WaitUntilEnded(pid_t pid, std::chrono::seconds most) {
  const auto deadline = std::chrono::steady_clock::now() + most;
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t info = {};
    // WNOWAIT leaves the ended child in place for the code that started it, which still has to
    // collect its status. With WNOHANG the call also succeeds when nothing has ended, and the
    // cleared `info` then keeps a process number of 0, so the number is what decides.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

/// Kills the processes that strace's record `trace` (of -f) shows calling
/// `call`.
void KillCallersOf(const std::string& call, const fs::path& trace) {
  std::ifstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    // With -f and a file to write to, strace begins each line with the number of the calling
    // process, and stoi reads just that. The space before the name and the bracket after it make
    // the match exact: looking for close does not find close_range.
    if (line.find(" " + call + "(") != std::string::npos) kill(std::stoi(line), SIGKILL);
  }
}

TEST_F(HeldRewriteTest, ARunKilledAsItRewritesEndsAndLeavesAnEmptyFileDatedBeforeItsInput) {
  HandOverDirectory();
  const struct {
    const char* what;
    std::vector<std::string> refused;
  } kCases[] = {
      {"the system as it is", {}},
      {"no close_range, as before Linux 5.9", {"-e", "inject=close_range:error=ENOSYS"}},
  };
  // Without close_range the guard closes each descriptor a process may
  // have, each a stop of strace's.
  options_.open_files_limit = 1024;
  for (const auto& c : kCases) {
    PutOldOutput();
    // The guard is the process that closes the run's descriptors.
    bool ended = false;
    // If the shell has not ended within 30 seconds, the guard is killed. The command substitution
    // can then finish, RunProgram returns, and the test fails instead of hanging.
    options_.while_running = [&](pid_t pid) {
      ended = WaitUntilEnded(pid, std::chrono::seconds(30));
      if (!ended) KillCallersOf("close_range", directory_ / "trace");
    };
    // Killed at its second write, after the first one and its dating; read
    // to its end as a command substitution does.
    std::vector<std::string> arguments = {
        "/bin/sh", "-c", "x=$(\"$0\" \"$@\"); echo \"returned $?\"", "/usr/bin/strace", "-f",
        "-o", "trace", "-e", "inject=write:signal=SIGKILL:when=2"};
    arguments.insert(arguments.end(), c.refused.begin(), c.refused.end());
    arguments.insert(arguments.end(), {program_, "out/game.obj"});
    const ProgramRun run = RunProgram(arguments, options_);
    options_.while_running = nullptr;
    EXPECT_TRUE(ended) << c.what << ": the command substitution still waits for the guard";
    // 137 is 128 + 9, as the shell reports a death by SIGKILL: strace ends itself with the signal
    // that ended the program it ran.
    EXPECT_EQ(run.standard_output, "returned 137\n") << c.what << ": " << run.standard_error;
    WaitUntilNoOneHolds(out_ / "game.rks");
    EXPECT_EQ(fs::file_size(out_ / "game.rks"), 0u) << c.what;
    EXPECT_LT(ModifiedOf(out_ / "game.rks"), ModifiedOf(out_ / "game.obj")) << c.what;
  }
}

TEST_F(HeldRewriteTest, ARunThatCannotTellItsGuardItIsDoneKeepsItsWholeOutput) {
  HandOverDirectory();
  PutOldOutput();
  // Only the run traced: the guard's word that it is ready goes through.
  const ProgramRun run = RunProgram({"/usr/bin/strace", "-o", "/dev/null", "-e",
                                     "inject=sendto:error=EPIPE", program_, "out/game.obj"},
                                    options_);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  WaitUntilNoOneHolds(out_ / "game.rks");
  // A guard that hears nothing from a run that has ended must tell a whole tape from a broken one.
  // Here it has to leave all 1,048,582 bytes and the new date, although the closing message was
  // refused.
  EXPECT_EQ(fs::file_size(out_ / "game.rks"), (1u << 20) + 6);
  EXPECT_GE(ModifiedOf(out_ / "game.rks"), ModifiedOf(out_ / "game.obj"));
}

TEST_F(CliTest, AnInputAndItsOutputAreInTheOneDirectoryWhateverItsPathComesToLeadTo) {
  // Another user swaps the directory of the input, again and again, with a
  // link to a directory only root may enter, where root keeps its own tape
  // file of that name.
  fs::create_directories(directory_ / "shared" / "proj");
  fs::create_directory(directory_ / "rootonly");
  ASSERT_EQ(chmod((directory_ / "rootonly").c_str(), 0700), 0);
  WriteFile("shared/proj/g.obj", "the other user's image");
  const Bytes kept = "root's own tape file";
  WriteFile("rootonly/g.rks", kept);
  fs::create_symlink("../rootonly", directory_ / "shared" / "link");
  const std::string proj = (directory_ / "shared" / "proj").string();
  const std::string link = (directory_ / "shared" / "link").string();
  std::atomic<bool> done = false;
  // The exchange is a single step, so at each moment both names exist and just trade places. A
  // thread that is still running when it is destroyed ends the test program, so nothing between
  // here and the join may return early, as a fatal assertion would.
  std::thread swapper([&] {
    while (!done) renameat2(AT_FDCWD, proj.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  });
  int landed = 0;
  int converted = 0;
  for (int round = 0; round < 300; ++round) {
    // A run may fail here, since the path can lead into the other directory, where there is no
    // such input. Failures are merely counted. The one outcome ruled out is a tape written over
    // root's file.
    converted += Run({"shared/proj/g.obj"}).exit_status == 0;
    if (ReadFile("rootonly/g.rks") != kept) {
      ++landed;
      // The file is put back so that the next round can detect another hit. `landed` then counts
      // runs, not the rounds since the first hit.
      WriteFile("rootonly/g.rks", kept);
    }
  }
  done = true;
  swapper.join();
  EXPECT_EQ(landed, 0) << "of 300 runs, " << converted << " converted";
  // If no run had converted, the count of zero hits would say nothing about where tapes go.
  EXPECT_GT(converted, 0);
}

TEST_F(CliTest, ALockAnyReaderMayTakeIsWaitedForAWhileAndSaid) {
  const auto user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root, to set up a directory the user may not write, and nobody";
  const fs::path out = directory_ / "out";
  fs::create_directory(out);
  WriteFile("out/game.obj", "abc");
  char leftover[24];
  LeftoverName("game.rks", leftover);
  const struct {
    const char* held;      // the file a reader holds a shared lock on
    bool rewritten;        // by a user who may not replace the output
    const char* waits_for;
  } kCases[] = {
      // A killed run's file is passed over while another holds it.
      {leftover, false, nullptr},
      {"game.rks", true, "it, to be rewritten in place"},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(chmod(out.c_str(), 0755), 0);
    WriteFile("out/game.rks", "an old tape file");
    WriteFile(std::string("out/") + leftover, "a killed run's new file");
    if (c.rewritten) {
      ASSERT_EQ(chown((out / "game.rks").c_str(), user->first, user->second), 0);
      HandOverDirectory();
      ASSERT_EQ(chmod(out.c_str(), 0555), 0);
    }
    options_.unprivileged = c.rewritten;
    // The descriptor has to be closed in the started program. A flock belongs to the open file and
    // is shared by inherited copies, so a copy in the program would keep the lock after the reader
    // has closed its own.
    const int fd = open((out / c.held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_SH), 0);
    std::thread reader([fd] {
      // The lock lasts for a second and a half from here. The run is expected to outlast that and
      // succeed, with a message in the second case; in the first, nothing is said.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      close(fd);
    });
    const ProgramRun run = Run({"out/game.obj"});
    reader.join();
    EXPECT_EQ(run.exit_status, 0) << c.held << ": " << run.standard_error;
    EXPECT_EQ(run.standard_error,
              c.waits_for == nullptr
                  ? std::string()
                  : std::string("mkrks: out/game.rks: waiting for another program, which holds "
                                "a lock on ") + c.waits_for + "\n");
    EXPECT_EQ(ReadFile("out/game.rks"), Bytes("\x00\x00\x02\x00" "abc\x26\xC3", 9)) << c.held;
    ASSERT_EQ(chmod(out.c_str(), 0755), 0);
  }
  options_.unprivileged = false;
}

TEST_F(CliTest, AFileThatAppearsWhileTheNewFileIsMadeIsKept) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "no strace here, to pause the run at its link";
  if (sanitized_) GTEST_SKIP() << "the leak checker does not work under strace";
  WriteFile("g.obj", "abc");
  WriteFile("t.rks", HelloTape());
  ASSERT_EQ(Run({"--wav", "t.rks"}).exit_status, 0);
  // The recording gets another name, so that t.wav is free again for the case that makes it, and
  // reading the recording leads to r.rks.
  fs::rename(directory_ / "t.wav", directory_ / "r.wav");
  const struct {
    std::vector<std::string> arguments;
    std::string standard_input;
    const char* appears;     // the output's name, taken while the run pauses
    int exit_status;
    const char* written;     // where the tape goes instead, if anywhere
  } kCases[] = {
      {{"g.obj"}, "", "g.rks", 1, nullptr},
      {{"--wav", "t.rks"}, "", "t.wav", 1, nullptr},
      {{"--read", "r.wav"}, "", "r.rks", 1, nullptr},
      {{"--read", "-"}, "r.wav", "stdin.rks", 0, "stdin-2.rks"},
  };
  for (const auto& c : kCases) {
    // The new file is given its name by a link (or a rename where the
    // system has no unnamed files), paused for two seconds.
    std::vector<std::string> arguments = {"/usr/bin/strace", "-f", "-o", "/dev/null", "-e",
                                          "inject=linkat,renameat2:delay_enter=2000000",
                                          program_};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    options_.standard_input = c.standard_input;
    const fs::path appears = directory_ / c.appears;
    options_.while_running = [&](pid_t) {
      // The other program's file comes 0.7 seconds after the start, while the link is held for two
      // seconds once the run reaches it. The run has therefore looked at the name while it was
      // free and finds it taken when it comes to link.
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      std::ofstream(appears) << "another program's file";
    };
    const ProgramRun run = RunProgram(arguments, options_);
    // The first three cases have one name for their output and fail when it is taken. Reading from
    // standard input has a series of names, so the tape goes to the next one and the run succeeds.
    EXPECT_EQ(run.exit_status, c.exit_status) << c.appears << ": " << run.standard_error;
    EXPECT_EQ(ReadFile(c.appears), "another program's file") << c.appears;
    if (c.written != nullptr) {
      EXPECT_EQ(ReadFile(c.written), HelloTape()) << c.written;
    }
    fs::remove(appears);
  }
  options_.while_running = nullptr;
  options_.standard_input.clear();
  EXPECT_EQ(Files(), (std::set<std::string>{"g.obj", "r.wav", "stdin-2.rks", "t.rks"}));
}

TEST_F(CliTest, WhatKilledRunsLeftIsRemovedByTheNextRun) {
  WriteFile("game.obj", std::string(256 << 10, 'x'));
  WriteFile("game.rks", "old");
  // Killed at random moments about the end of a run, as the new file is
  // put in place.
  const auto start = std::chrono::steady_clock::now();
  Run({"game.obj"});
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  std::mt19937 random(20261218);
  // For a run of 8 ms the kills fall between 2 and 10 ms. Some come after the end and change
  // nothing, which is the price for covering the last steps well.
  std::uniform_int_distribution<long long> moment(took.count() / 4, took.count() * 5 / 4);
  for (int round = 0; round < 300; ++round) {
    KillAfter(std::chrono::microseconds(moment(random)), options_);
    Run({"game.obj"});
  }
  options_.while_running = nullptr;
  EXPECT_EQ(Run({"game.obj"}).exit_status, 0);
  EXPECT_EQ(ReadFile("game.rks").size(), (256u << 10) + 6);
  // The last run is undisturbed and the only one whose result is checked. What 300 killed runs
  // left must be gone after it, with not one temporary name remaining.
  EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"}));
}

TEST_F(CliTest, NothingAnotherUserPlantsAtTheNameOfTheNewFileBlocksTheRun) {
  const auto user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root, to give a file away, and nobody";
  const Bytes image("\x00\x00\x02\x00" "abc\x26\xC3", 9);
  WriteFile("game.obj", "abc");
  // Where the next run looks for what a killed one left.
  char first[24];
  LeftoverName("game.rks", first);
  const fs::path planted = directory_ / first;
  const struct {
    const char* what;
    // Lambdas without captures turn into plain function pointers, so the table can hold them. Each
    // returns 0 on success; for the file, closing what creat opened gives that value.
    int (*plant)(const char* path);
  } kCases[] = {
      {"a file", [](const char* path) { return close(creat(path, 0644)); }},
      {"a FIFO", [](const char* path) { return mkfifo(path, 0644); }},
      {"a directory", [](const char* path) { return mkdir(path, 0755); }},
      {"a link", [](const char* path) { return symlink("elsewhere", path); }},
  };
  for (const auto& c : kCases) {
    WriteFile("game.rks", "old");
    ASSERT_EQ(c.plant(planted.c_str()), 0) << c.what;
    // For the link this changes the owner of the link itself. chown would follow it to
    // "elsewhere", which does not exist.
    ASSERT_EQ(lchown(planted.c_str(), user->first, user->second), 0);
    // Held too, as any reader may hold it.
    const int held = open(planted.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (held >= 0) flock(held, LOCK_SH);
    const ProgramRun run = Run({"game.obj"});
    EXPECT_EQ(run.exit_status, 0) << c.what << ": " << run.standard_error;
    EXPECT_EQ(ReadFile("game.rks"), image) << c.what;
    // The planted entry has to be still there: it belongs to neither the user of the run nor the
    // owner of the old output, which is root here. The next test has the same name with the owner
    // of the output, and there it is removed.
    EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks", first})) << c.what;
    if (held >= 0) close(held);
    fs::remove(planted);
  }
}

TEST_F(CliTest, WhatAKilledRunLeftWithTheOwnerOfTheOutputIsRemovedByTheNext) {
  const auto user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root, to replace another user's file, and nobody";
  WriteFile("game.obj", "abc");
  WriteFile("game.rks", "theirs");
  ASSERT_EQ(chown((directory_ / "game.rks").c_str(), user->first, user->second), 0);
  // As root's run leaves it, killed at the exchange: its new file had the
  // old one's owner before it had a name.
  char leftover[24];
  LeftoverName("game.rks", leftover);
  WriteFile(leftover, "a killed run's image");
  // Output and leftover have the same owner, and that is what sets this case apart from a file
  // planted by a stranger. Root removes it although it is not root's.
  ASSERT_EQ(chown((directory_ / leftover).c_str(), user->first, user->second), 0);
  const ProgramRun run = Run({"game.obj"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(ReadFile("game.rks").size(), 9u);
  EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"}));
}

TEST_F(CliTest, AReplacedOutputKeepsItsAccessList) {
  WriteFile("game.obj", "abc");
  WriteFile("game.rks", "old");
  const std::string output = (directory_ / "game.rks").string();
  ASSERT_EQ(chmod(output.c_str(), 0640), 0);
  if (std::system(("setfacl -m u:nobody:rw,m::r " + output + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no access lists here (setfacl, from Debian's acl)";
  }
  const auto access_list = [&] {
    const ProgramRun run = RunProgram({"/usr/bin/getfacl", "-c", output}, options_);
    return run.standard_output;
  };
  const std::string before = access_list();
  // What the directory hands down to new files is not the replaced one's.
  ASSERT_EQ(std::system(("setfacl -d -m u:nobody:rwx " + directory_.string()).c_str()), 0);
  EXPECT_EQ(Run({"game.obj"}).exit_status, 0);
  EXPECT_EQ(access_list(), before);
  // If getfacl were missing, both texts would be empty and equal. Looking for the group's entry,
  // which comes from the mode 0640, shows that a list was read.
  EXPECT_NE(before.find("group::r--"), std::string::npos) << before;
  EXPECT_EQ(ReadFile("game.rks").size(), 9u);
}

TEST_F(CliTest, AnAppendOnlyDirectoryOrAMountedFileIsRewrittenInPlace) {
  const Bytes image("\x00\x00\x02\x00" "abc\x26\xC3", 9);
  WriteFile("game.obj", "abc");
  WriteFile("game.rks", "an older and longer tape file");
  const std::string directory = directory_.string();
  // An append-only directory lets files be created but not renamed or removed, so no new file can
  // take the place of the old one. Setting the attribute needs root and a file system that knows
  // it; elsewhere this half of the test is passed over.
  if (std::system(("chattr +a " + directory + " 2>/dev/null").c_str()) == 0) {
    const ProgramRun run = Run({"game.obj"});
    // Whatever were made beside a link could never be removed.
    WriteFile("linked.obj", "abc");
    fs::create_symlink("elsewhere", directory_ / "linked.rks");
    const ProgramRun refused = Run({"linked.obj"});
    // The attribute goes before the first check. Until then nothing may leave the test, or the
    // scratch directory could not be emptied, which is also why the two results are stored and
    // examined afterwards.
    std::system(("chattr -a " + directory).c_str());
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(ReadFile("game.rks"), image);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks", "linked.obj", "linked.rks"}));
    fs::remove(directory_ / "linked.obj");
    fs::remove(directory_ / "linked.rks");
  }

  // As a container's file bound from outside is.
  WriteFile("outside.rks", "the old tape file outside");
  const auto bound = InMountNamespace("mount --bind outside.rks game.rks", options_);
  if (!bound) GTEST_SKIP() << "no mount namespace can be made here";
  std::vector<std::string> arguments = *bound;
  arguments.push_back(program_);
  arguments.push_back("game.obj");
  const ProgramRun run = RunProgram(arguments, options_);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  // The mount exists in the run's namespace alone, so out here the tape is read under the name
  // outside.rks, and game.rks is the untouched file beneath the mount.
  EXPECT_EQ(ReadFile("outside.rks"), image);
  EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks", "outside.rks"}));
}

TEST_F(CliTest, AFileMountedOnTheOutputsNameLosesItsProgramBitsAsAReplacedOneDoes) {
  WriteFile("game.obj", "abc");
  // A file can be mounted on an existing file only, so an empty one is made to carry the mount.
  WriteFile("game.rks", "");
  WriteFile("outside.rks", "a program");
  ASSERT_EQ(chmod((directory_ / "outside.rks").c_str(), 06755), 0);
  const auto bound = InMountNamespace("mount --bind outside.rks game.rks", options_);
  if (!bound) GTEST_SKIP() << "no mount namespace can be made here";
  std::vector<std::string> arguments = *bound;
  arguments.push_back(program_);
  arguments.push_back("game.obj");
  const ProgramRun run = RunProgram(arguments, options_);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(ReadFile("outside.rks"), Bytes("\x00\x00\x02\x00" "abc\x26\xC3", 9));
  // Of 06755 the set-user and set-group bits have to go, while the execute bits stay. A file that
  // runs with its owner's rights must not keep them once its content is another.
  EXPECT_EQ(fs::status(directory_ / "outside.rks").permissions(), fs::perms(0755));
}

// A file mounted on the output's name is never replaced: the new file is
// copied into it, after room is made for all of it, which dates a file on
// ext4 even where it fails.
TEST_F(CliTest, MakingRoomForACopyIntoAMountedOutputLeavesItAsItWasWhereItFailsOrEnds) {
  const auto user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root, to mount a small file system, and nobody";
  WriteFile("game.obj", std::string(2 << 20, 'x'));
  WriteFile("game.rks", "");
  fs::create_directory(directory_ / "small");
  const std::string image = (directory_ / "small.img").string();
  const std::string nobody = std::to_string(user->first);
  // In the second case root lacks the capability to date files of others, so a run that disturbed
  // the date could not put it back. In the third, 143 is 128 + 15: strace ends by the signal that
  // it sends the program at its call to fallocate.
  const struct {
    const char* what;
    bool full;
    std::string owner;      // of the old file
    std::string runner;     // what the program is run under
    const char* exit_status;
    const char* said;       // on standard error
  } kCases[] = {
      {"a full disk", true, "0", "", "1", "I/O error 112."},
      // As root of a container that may not date others' files.
      {"a full disk, another's file", true, nobody, "setpriv --bounding-set=-fowner", "1",
       "I/O error 112."},
      {"SIGTERM at the reserve", false, "0",
       "strace -f -o /dev/null -e inject=fallocate:signal=SIGTERM", "143", ""},
  };
  for (const auto& c : kCases) {
    if (c.runner.starts_with("strace") && (sanitized_ || !fs::exists("/usr/bin/strace"))) continue;
    // The script makes a file system of 4 MiB in a file, puts the old tape there and, for the full
    // cases, fills it up; head is bound to fail at that, hence the "true" after it. The date is
    // set after the last change to the old file, and then the file is mounted on game.rks.
    const std::string script =
        "truncate -s 4m " + image + " && mkfs.ext4 -q -F " + image + " && mount -o loop " +
        image + " small && printf 'the old tape file' > small/old.rks && " +
        (c.full ? "{ head -c 4m /dev/zero > small/fill 2> /dev/null; true; } && " : "") +
        "chown " + c.owner + " small/old.rks && touch -d 2001-01-01 small/old.rks && "
        "mount --bind small/old.rks game.rks && " +
        c.runner + " \"$0\" game.obj > /dev/null; echo $?; stat -c %Y small/old.rks; "
        "cat small/old.rks";
    const ProgramRun run =
        RunProgram({"/usr/bin/unshare", "--mount", "/bin/sh", "-c", script, program_}, options_);
    // Standard output holds three lines in a fixed order: the exit status of the run, the date of
    // the old file in seconds, and its content. The program's own output is sent to /dev/null so
    // that it cannot get between them.
    std::istringstream told(run.standard_output);
    std::string exit_status;
    std::string dated;
    std::string content;
    std::getline(told, exit_status);
    std::getline(told, dated);
    std::getline(told, content);
    if (exit_status.empty()) GTEST_SKIP() << "no loop device or mount namespace here";
    EXPECT_EQ(exit_status, c.exit_status) << c.what << ": " << run.standard_error;
    EXPECT_NE(run.standard_error.find(c.said), std::string::npos) << c.what << ": "
                                                                 << run.standard_error;
    EXPECT_EQ(dated, "978307200") << c.what;  // 2001, as it was: make builds it again
    EXPECT_EQ(content, "the old tape file") << c.what;
  }
}

TEST_F(CliTest, RunsThatRewriteOneFileTakeTurns) {
  // Eight outputs of eight inputs, each bound to one file from outside, as
  // a container's are: each run rewrites it in place, at once.
  WriteFile("outside.rks", "the old tape file outside");
  // Starting from "true", a command that does nothing and succeeds, each mount can be added in the
  // same way with "&&", and one that fails stops the setup.
  std::string setup = "true";
  std::string runs = "failed=0; pids=''; for i in 1 2 3 4 5 6 7 8; do ";
  std::vector<Bytes> images;
  for (int i = 1; i <= 8; ++i) {
    std::string folder = "d";
    folder += std::to_string(i);
    fs::create_directory(directory_ / folder);
    // Of different sizes, so that a mix of two is none of them.
    const Bytes image(static_cast<std::size_t>(100000 + 30011 * i), static_cast<char>('a' + i));
    WriteFile(folder + "/g.obj", image);
    WriteFile(folder + "/g.rks", "");
    setup += " && mount --bind outside.rks " + folder + "/g.rks";
    images.push_back(image);
  }
  // The shell waits for each process by its number, because a plain wait would report success
  // whatever they returned. A single failure makes the script fail.
  runs += "\"$0\" d$i/g.obj > /dev/null & pids=\"$pids $!\"; done; "
          "for p in $pids; do wait $p || failed=1; done; exit $failed";
  const auto bound = InMountNamespace(setup, options_);
  if (!bound) GTEST_SKIP() << "no mount namespace can be made here";
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> arguments = *bound;
    arguments.insert(arguments.end(), {"/bin/sh", "-c", runs, program_});
    const ProgramRun run = RunProgram(arguments, options_);
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    const Bytes written = ReadFile("outside.rks");
    bool one_of_them = false;
    for (const Bytes& image : images) {
      // The tape is the image with four bytes before it and two after, so the data is compared
      // from offset 4. Which of the eight runs came last is left open.
      one_of_them = one_of_them || (written.size() == image.size() + 6 &&
                                    written.compare(4, image.size(), image) == 0);
    }
    EXPECT_TRUE(one_of_them) << "round " << round << ": " << written.size() << " bytes";
  }
}

TEST_F(CliTest, RootWithOnlyTheRightToGiveFilesAwayReplacesOthersFiles) {
  const auto user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root and nobody";
  WriteFile("game.obj", "abc");
  WriteFile("game.rks", "old");
  const fs::path output = directory_ / "game.rks";
  ASSERT_EQ(chown(output.c_str(), user->first, user->second), 0);
  ASSERT_EQ(chmod(output.c_str(), 0666), 0);
  // As in a container that keeps root only the capability CAP_CHOWN.
  const ProgramRun run = RunProgram(
      {"/usr/bin/setpriv", "--bounding-set=-all,+chown", program_, "game.obj"}, options_);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  struct stat info;
  ASSERT_EQ(stat(output.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, user->first);
  EXPECT_EQ(info.st_mode & 07777, 0666u);
  EXPECT_EQ(ReadFile("game.rks").size(), 9u);
}

TEST_F(CliTest, ANameNearTheLongestPathConverts) {
  // Directories of 250 bytes each, made and read through descriptors: the
  // whole path from the root is longer than the system takes at once.
  const std::string component(250, 'd');
  std::string relative;
  int fd = open(directory_.c_str(), O_DIRECTORY | O_RDONLY);
  for (int depth = 0; depth < 16; ++depth) {
    ASSERT_EQ(mkdirat(fd, component.c_str(), 0755), 0);
    // The next directory is opened relative to the present one, whose descriptor is closed after
    // that. `fd` ends up at the deepest directory and is the one way to reach the files there.
    const int next = openat(fd, component.c_str(), O_DIRECTORY | O_RDONLY);
    close(fd);
    fd = next;
    relative += component + "/";
  }
  // Sixteen components of 251 bytes with their slash make 4,016. Taking those and the 4 of ".obj"
  // from 4,090 leaves 70 bytes for the base name. Linux takes 4,096 bytes for a path with its
  // closing zero, so the argument fits, but not with the scratch directory in front of it.
  const std::string base(4090 - relative.size() - 4, 'f');
  const int input = openat(fd, (base + ".obj").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(input, "abc", 3), 3);
  close(input);
  const std::string name = relative + base + ".obj";
  ASSERT_EQ(name.size(), 4090u);

  const ProgramRun run = Run({name, "4000"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(run.standard_output, Banner(name));
  // The buffer is larger than the nine bytes expected, so that a tape that is too long shows up as
  // different instead of being cut to fit.
  char image[16];
  const int output = openat(fd, (base + ".rks").c_str(), O_RDONLY);
  ASSERT_GE(output, 0);
  EXPECT_EQ(std::string(image, static_cast<std::size_t>(read(output, image, sizeof image))),
            std::string("\x00\x40\x02\x40" "abc\x26\xC3", 9));
  close(output);
  EXPECT_EQ(Entries(fd), (std::set<std::string>{base + ".obj", base + ".rks"}));
  RemoveDeepTree(fd, relative);
}

TEST_F(CliTest, TheReportNamesAProgramFileRemovedWhileItRan) {
  const fs::path copy = directory_ / "bin";
  fs::create_directory(copy);
  fs::copy_file(program_, copy / "mkrks");
  // The run uses a copy, since the file is deleted below and other tests need the program as
  // built. Each test has a fixture object of its own, so the changed path does not outlive this
  // one.
  program_ = (copy / "mkrks").string();
  WriteFile("game.obj", std::string(256 << 20, 'x'));
  // The limit of 200 MiB lets the run fail well after writing has begun, with the program file
  // removed in between. Linux adds " (deleted)" to the name in /proc/self/exe once the file is
  // gone, and the report is expected without it.
  options_.file_size_limit = rlim_t{200} << 20;
  options_.ignore_file_size_signal = true;
  options_.while_running = [&](pid_t pid) {
    WaitUntilWritingOutput(pid, directory_);
    fs::remove(copy / "mkrks");
  };
  const ProgramRun run = Run({"game.obj"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(std::regex_match(run.standard_error,
                               Report("EInOutError", "Disk full\\.")))
      << run.standard_error;
}

TEST_F(CliTest, WithoutProcATemporaryNameIsUsedAndCleanedUp) {
  if (sanitized_) GTEST_SKIP() << "the sanitizers cannot find the stack without /proc";
  // /proc hidden by an empty file system, in a mount namespace of its own.
  const auto hidden = InMountNamespace("mount -t tmpfs none /proc", options_);
  if (!hidden) GTEST_SKIP() << "no mount namespace can be made here";
  // The list is taken by value and filled from the front: first the program goes before its
  // arguments, then the words of the namespace before the program. Turned round, the program would
  // come first and the namespace words would be its arguments.
  const auto run_hidden = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), program_);
    arguments.insert(arguments.begin(), hidden->begin(), hidden->end());
    return RunProgram(arguments, options_);
  };
  WriteFile("game.obj", "abc");
  const mode_t mask = umask(022);
  umask(mask);
  // A new output, and one that replaces an old file, which keeps its mode.
  for (const bool replacing : {false, true}) {
    fs::remove(directory_ / "game.rks");
    if (replacing) {
      WriteFile("game.rks", "old");
      fs::permissions(directory_ / "game.rks", fs::perms(0640));
    }
    EXPECT_EQ(run_hidden({"game.obj"}).exit_status, 0);
    EXPECT_EQ(ReadFile("game.rks"), Bytes("\x00\x00\x02\x00" "abc\x26\xC3", 9));
    EXPECT_EQ(fs::status(directory_ / "game.rks").permissions(),
              fs::perms(replacing ? 0640 : 0666 & ~mask));
    EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"}));
  }

  // The report takes the program's name from its own argument 0.
  const ProgramRun missing = run_hidden({"none.obj"});
  EXPECT_TRUE(std::regex_match(missing.standard_error,
                               Report("EInOutError", "File not found\\.")))
      << missing.standard_error;

  WriteFile("big.obj", std::string(256 << 20, 'x'));
  bool signalled = false;
  options_.while_running = [&](pid_t pid) {
    // The test's own /proc is not hidden, so the descriptors of the run can still be watched from
    // here. The file found now bears a temporary name instead of being unnamed.
    signalled = WaitUntilWritingOutput(pid, directory_);
    kill(pid, SIGTERM);
  };
  const ProgramRun ended = run_hidden({"big.obj"});
  EXPECT_TRUE(signalled);
  EXPECT_EQ(ended.signal, SIGTERM);
  EXPECT_EQ(Files(), (std::set<std::string>{"big.obj", "game.obj", "game.rks"}));

  // SIGKILL as the image goes into a named file leaves it; the next run
  // finds it and removes it.
  const auto named_file = [&] {
    for (const auto& entry : fs::directory_iterator(directory_)) {
      if (entry.path().filename().string().starts_with(".mkrks-")) return true;
    }
    return false;
  };
  options_.while_running = [&](pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // This waits for the name to appear in the directory and not for data in the file, which is
    // enough for the run to leave it behind. The 20 seconds bound the wait if no such file comes.
    while (!named_file() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    kill(pid, SIGKILL);
  };
  EXPECT_EQ(run_hidden({"big.obj"}).signal, SIGKILL);
  EXPECT_TRUE(named_file());
  options_.while_running = nullptr;
  // The next run has the same output name, by which the leftover is found, but a small input,
  // since this time it is to run to its end.
  WriteFile("big.obj", "abc");
  EXPECT_EQ(run_hidden({"big.obj"}).exit_status, 0);
  EXPECT_EQ(Files(), (std::set<std::string>{"big.obj", "big.rks", "game.obj", "game.rks"}));
}

// A run's new file goes in place by an exchange of names: the old output
// stands at the new file's name until the run removes it. Another run may
// take it for a killed run's leftover meanwhile, remove it, and give its
// own new file that name, which the first run's cleanup must leave.
TEST_F(CliTest, ARunsCleanupLeavesTheNewFileThatAnotherRunGaveTheNameOfItsOwn) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "no strace here, to hold the runs at a step";
  if (sanitized_) GTEST_SKIP() << "the leak checker does not work under strace";
  WriteFile("game.obj", std::string(64 << 10, 'x'));
  WriteFile("game.rks", "old");
  const auto held = [&](const char* injected) {
    return std::vector<std::string>{"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", injected,
                                    program_, "game.obj"};
  };
  ProgramRun second;
  // The copy is made before the hook is set. With the hook in it, the second run would start a
  // further one from within itself.
  RunOptions second_options = options_;
  // The first run is held as it removes the old output, the second as it
  // puts its own file in place, till after the first has done so.
  options_.while_running = [&](pid_t pid) {
    EXPECT_TRUE(WaitUntilInSystemCall(pid, SYS_unlinkat));
    // The second run starts when the first is already held at its removal. The first goes on after
    // two seconds, the second reaches its exchange after three or more, so the removal by the
    // first falls between the steps of the second.
    second = RunProgram(held("inject=renameat2:delay_enter=3000000:when=1"), second_options);
  };
  const ProgramRun first = RunProgram(held("inject=unlinkat:delay_enter=2000000:when=1"), options_);
  options_.while_running = nullptr;
  EXPECT_EQ(first.exit_status, 0) << first.standard_error;
  EXPECT_EQ(second.exit_status, 0) << second.standard_error;
  EXPECT_EQ(fs::file_size(directory_ / "game.rks"), (64u << 10) + 6);
  EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"}));
}

TEST_F(CliTest, WithoutProcRunsThatReplaceOneOutputAtOnceAllSucceed) {
  if (sanitized_) GTEST_SKIP() << "the sanitizers cannot find the stack without /proc";
  const auto hidden = InMountNamespace("mount -t tmpfs none /proc", options_);
  if (!hidden) GTEST_SKIP() << "no mount namespace can be made here";
  WriteFile("game.obj", std::string(1 << 20, 'x'));
  WriteFile("game.rks", "old");
  const std::string runs =
      "failed=0; pids=''; for i in 1 2 3 4 5 6 7 8 9 10 11 12; do \"$0\" game.obj > /dev/null & "
      "pids=\"$pids $!\"; done; for p in $pids; do wait $p || failed=1; done; exit $failed";
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> arguments = *hidden;
    arguments.insert(arguments.end(), {"/bin/sh", "-c", runs, program_});
    const ProgramRun run = RunProgram(arguments, options_);
    EXPECT_EQ(run.exit_status, 0) << "round " << round << ": " << run.standard_error;
    EXPECT_EQ(fs::file_size(directory_ / "game.rks"), (1u << 20) + 6);
    EXPECT_EQ(Files(), (std::set<std::string>{"game.obj", "game.rks"}));
  }
}

TEST_F(CliTest, OnAFileSystemWithoutUnnamedFilesWhatAKilledRunLeftIsRemovedByTheNext) {
  fs::create_directory(directory_ / "lower");
  fs::create_directory(directory_ / "fuse");
  // bindfs, a FUSE file system that has neither unnamed files nor renames
  // that keep what stands at the name.
  const auto mounted = InMountNamespace("bindfs lower fuse", options_);
  if (!mounted || !fs::exists("/usr/bin/bindfs")) GTEST_SKIP() << "no bindfs (FUSE) here";
  WriteFile("lower/game.obj", std::string(64 << 20, 'x'));
  WriteFile("lower/game.rks", "old");
  std::vector<std::string> arguments = *mounted;
  // The shell starts a run in the background and looks for a temporary name until it shows up or
  // the process is gone, then kills and collects it. What lies there is listed before the word
  // "next", and after it what a second, undisturbed run leaves.
  arguments.insert(arguments.end(),
                   {"/bin/sh", "-c",
                    "cd fuse; \"$0\" game.obj > /dev/null & p=$!; "
                    "until ls -A | grep -q '^\\.mkrks-' || ! kill -0 $p 2>/dev/null; do :; done; "
                    "kill -9 $p; wait $p; "
                    "ls -A; echo next; \"$0\" game.obj > /dev/null; ls -A",
                    program_});
  const ProgramRun run = RunProgram(arguments, options_);
  const std::string listing = run.standard_output;
  const std::size_t next = listing.find("next\n");
  ASSERT_NE(next, std::string::npos) << listing;
  EXPECT_NE(listing.substr(0, next).find(".mkrks-"), std::string::npos) << listing;
  // The 5 is the length of the word "next" with its line end. The listing of the second run has to
  // be the two proper files and nothing more.
  EXPECT_EQ(listing.substr(next + 5), "game.obj\ngame.rks\n");
  EXPECT_EQ(fs::file_size(directory_ / "lower" / "game.rks"), (64u << 20) + 6);
}

TEST_F(CliTest, RunsThatReplaceOneOutputAtOnceTakeTurnsForTheNameOfTheirNewFile) {
  // Eight at once, of one input, on a file system with unnamed files (the
  // name is taken at the exchange) and on one without (for the whole run).
  fs::create_directory(directory_ / "lower");
  fs::create_directory(directory_ / "fuse");
  WriteFile("lower/game.obj", std::string(4 << 20, 'x'));
  WriteFile("lower/game.rks", "old");
  const std::string runs =
      "failed=0; pids=''; for i in 1 2 3 4 5 6 7 8; do \"$0\" game.obj > /dev/null & "
      "pids=\"$pids $!\"; done; for p in $pids; do wait $p || failed=1; done; "
      "ls -A; exit $failed";
  const auto mounted = InMountNamespace("bindfs lower fuse", options_);
  const bool fuse = mounted && fs::exists("/usr/bin/bindfs");
  for (const std::string folder : {"lower", "fuse"}) {
    if (folder == "fuse" && !fuse) continue;
    // For the folder on the ordinary file system the list starts empty and the shell is run
    // directly. The folder served by bindfs needs the words of the namespace in front, as its
    // mount exists only there.
    std::vector<std::string> arguments;
    if (folder == "fuse") arguments = *mounted;
    arguments.insert(arguments.end(), {"/bin/sh", "-c", "cd " + folder + "; " + runs, program_});
    const ProgramRun run = RunProgram(arguments, options_);
    EXPECT_EQ(run.exit_status, 0) << folder << ": " << run.standard_error;
    // The script lists the folder once all eight have ended, so this also shows that none left its
    // temporary file behind.
    EXPECT_EQ(run.standard_output, "game.obj\ngame.rks\n") << folder;
    EXPECT_EQ(fs::file_size(directory_ / "lower" / "game.rks"), (4u << 20) + 6) << folder;
  }
}

TEST_F(CliTest, WavMatchesTheEmulatorsTapeTool) {
  const fs::path castool = "/usr/bin/castool";
  if (!fs::exists(castool)) GTEST_SKIP() << "castool (Debian's mame-tools) is not installed";
  std::string noise(1000, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) {
    // The cast keeps the low byte of the sum. For i = 100 it is 3,700 + 14 = 3,714, of which 130
    // remains. The slow second term keeps the pattern from simply repeating every 256 bytes.
    noise[i] = static_cast<char>(i * 37 + i / 7);
  }
  WriteFile("hello.rks", HelloTape());
  // The end address 3FFF is one below the start 4000, which is how a tape of no bytes is written,
  // and its checksum is 0.
  WriteFile("empty.rks", Bytes("\x00\x40\xFF\x3F\x00\x00", 6));
  WriteFile("noise.rks", noise);  // not a sound tape: played as it is
  for (const std::string name : {"hello", "empty", "noise"}) {
    EXPECT_EQ(Run({"--wav", name + ".rks"}).exit_status, 0) << name;
    const ProgramRun reference = RunProgram(
        {castool.string(), "convert", "rks", name + ".rks", name + ".ref.wav"},
        options_);
    ASSERT_EQ(reference.exit_status, 0) << reference.standard_error;
    EXPECT_TRUE(ReadFile(name + ".wav") == ReadFile(name + ".ref.wav")) << name;
  }
}

TEST_F(CliTest, LinesThatStandardOutputTakesOnlyInPartFail) {
  // Standard output to a file that may grow to 4,000 bytes: the write that
  // crosses it is taken in part, and is the last: 75 lines of 54 bytes.
  const auto to_file = InMountNamespace("exec > out.txt", options_);
  if (!to_file) GTEST_SKIP() << "no mount namespace can be made here";
  WriteFile("h.rks", HelloTape());
  std::vector<std::string> arguments = *to_file;
  arguments.push_back(program_);
  arguments.push_back("--check");
  for (int i = 0; i < 75; ++i) arguments.push_back("h.rks");
  RunOptions limited = options_;
  limited.file_size_limit = 4000;
  limited.ignore_file_size_signal = true;
  const ProgramRun run = RunProgram(arguments, limited);
  // 74 lines of 54 bytes are 3,996, which leaves room for 4 bytes of the last line. The size shows
  // that the write was taken in part, and the exit status that the loss of the other 50 was
  // noticed.
  EXPECT_EQ(ReadFile("out.txt").size(), 4000u);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.standard_error.find("Exception EInOutError"), std::string::npos)
      << run.standard_error;
}

TEST_F(CliTest, ReadFromAPipeWritesEachTapeAsSoonAsItEnds) {
  ASSERT_EQ(mkfifo((directory_ / "deck").c_str(), 0600), 0);
  const Bytes hello = HelloTape();
  // A deck played into a recorder that writes to a pipe: sizes of 0, the
  // first tape and two seconds of silence, then a wait, then the tape again.
  Bytes first = ModelWav(hello) + Bytes(4 * 44000, '\0');
  // Offsets 4 and 40 are where a plain WAV header of 44 bytes keeps the size of the file and of
  // the sound. A recorder that writes to a pipe cannot go back to fill them in, so the reader must
  // do without.
  for (const std::size_t size_at : {4, 40}) first.replace(size_at, 4, Bytes(4, '\0'));
  const Bytes second = ModelWav(hello).substr(44);
  bool written_while_playing = false;
  options_.standard_input = "deck";
  options_.while_running = [&](pid_t) {
    // Opening a FIFO to write blocks until someone has it open to read, so no pause is needed for
    // the program to start. The write below blocks likewise until the program has taken enough of
    // it.
    const int deck = open((directory_ / "deck").c_str(), O_WRONLY);
    ASSERT_GE(deck, 0);
    ASSERT_EQ(write(deck, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!written_while_playing && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Existing is not enough, as the content has to be complete. The deck is still open and
      // silent at this point, so a tape found now was written without waiting for the end of the
      // stream.
      written_while_playing = fs::exists(directory_ / "stdin.rks") && ReadFile("stdin.rks") == hello;
    }
    ASSERT_EQ(write(deck, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    close(deck);
  };
  const ProgramRun run = Run({"--read", "-"});
  EXPECT_TRUE(written_while_playing);
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(ReadFile("stdin-2.rks"), hello);
  EXPECT_NE(run.standard_output.find("stdin-2.rks: start 4000 end 4010 length 17 checksum 29EC ok; 0:04.037"),
            std::string::npos) << run.standard_output;
}

/// Whether the process `pid`, a child of this one, has ended, within a
/// minute; ended by force where it has not.
bool EndsOfItself(pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program's name stands in brackets and may contain brackets itself, so the last one in
    // the line is looked for. The letter after it is the state; Z is a process that has ended and
    // has not been waited for. A line that cannot be read means that the process has gone.
    const std::size_t state = line.rfind(')');
    if (state == std::string::npos || line.compare(state, 3, ") Z") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  return false;
}

/// A closed standard input is said in words, at once: a descriptor the run
/// opens itself, landing on it, is never read for it.
TEST_F(CliTest, AReadOfAClosedStandardInputSaysSo) {
  options_.standard_input_closed = true;
  bool ended = false;
  // A run that waited for input would hang the test. Here it is killed after a minute at most, and
  // `ended` tells that apart from an end of its own.
  options_.while_running = [&](pid_t pid) { ended = EndsOfItself(pid); };
  const ProgramRun run = Run({"--read", "-"});
  EXPECT_TRUE(ended);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_error, "mkrks: -: standard input is closed, no recording\n");
  EXPECT_FALSE(fs::exists(directory_ / "stdin.rks"));
}

TEST_F(CliTest, AnInterruptEndsAReadFromAPipeAsItsEndWould) {
  const Bytes hello = HelloTape();
  // A recorder's stream, sizes of 0: a tape, a quarter of a second of
  // silence, too short for it to be settled, and half of the tape again.
  Bytes stream = ModelWav(hello) + Bytes(2 * 11000, '\0');
  for (const std::size_t size_at : {4, 40}) stream.replace(size_at, 4, Bytes(4, '\0'));
  const Bytes again = ModelWav(hello).substr(44);
  // Dividing before multiplying gives an even number of bytes, so the cut falls between two
  // samples of two bytes. About 95 of 100 parts of the sound are kept.
  stream += again.substr(0, again.size() / 40 * 38);  // the leader is most of it
  WriteFile("ended.wav", stream);
  options_.standard_input = "ended.wav";
  // The same stream from an ordinary file, which does end, supplies the expected output. Each
  // interrupted run below has to match it in exit status, messages and both tapes.
  const ProgramRun ended = Run({"--read", "-"});
  ASSERT_EQ(ended.signal, 0);
  ASSERT_EQ(ReadFile("stdin.rks"), hello) << ended.standard_output;
  ASSERT_TRUE(fs::exists(directory_ / "stdin-2.rks")) << ended.standard_output;
  const Bytes cut = ReadFile("stdin-2.rks");
  ASSERT_NE(ended.standard_output.find("stdin-2.rks: "), std::string::npos);

  ASSERT_EQ(mkfifo((directory_ / "deck").c_str(), 0600), 0);
  options_.standard_input = "deck";
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    fs::remove(directory_ / "stdin.rks");
    fs::remove(directory_ / "stdin-2.rks");
    // The descriptor is declared outside the function so that it stays open until the run is over.
    // Closing it in there would end the stream, and the test could not tell that from the effect
    // of the signal.
    int deck = -1;
    bool read_whole = false;
    options_.while_running = [&](pid_t pid) {
      deck = open((directory_ / "deck").c_str(), O_WRONLY);
      ASSERT_GE(deck, 0);
      for (std::size_t at = 0; at < stream.size();) {
        const ssize_t put = write(deck, stream.data() + at, stream.size() - at);
        ASSERT_GT(put, 0);
        at += static_cast<std::size_t>(put);
      }
      // The deck plays on, silent: the stream does not end. The signal
      // comes once the program has read all there is.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!read_whole && std::chrono::steady_clock::now() < until) {
        int waiting = 1;
        // FIONREAD tells how many bytes are still in the pipe. At 0 the program has fetched what
        // was written, and the signal cannot cost it a part of the sound.
        read_whole = ioctl(deck, FIONREAD, &waiting) == 0 && waiting == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      kill(pid, signal_number);
    };
    const ProgramRun run = Run({"--read", "-"});
    close(deck);
    EXPECT_TRUE(read_whole) << strsignal(signal_number);
    EXPECT_EQ(run.signal, 0) << strsignal(signal_number);
    EXPECT_EQ(run.exit_status, ended.exit_status) << strsignal(signal_number);
    EXPECT_EQ(run.standard_output, ended.standard_output) << strsignal(signal_number);
    EXPECT_EQ(run.standard_error, ended.standard_error) << strsignal(signal_number);
    EXPECT_EQ(ReadFile("stdin.rks"), hello) << strsignal(signal_number);
    EXPECT_EQ(ReadFile("stdin-2.rks"), cut) << strsignal(signal_number);
  }
}

TEST_F(CliTest, ReadReadsWhatSoxMakesOfTheSoundOfWav) {
  const fs::path sox = "/usr/bin/sox";
  if (!fs::exists(sox)) GTEST_SKIP() << "sox is not installed";
  // A memory image as most are: code, then mostly zero bytes.
  Bytes image(2000, '\0');
  // The first 200 bytes are all filled, after that one in 37. The step is chosen anew at each turn
  // from the present index.
  for (std::size_t i = 0; i < image.size(); i += i < 200 ? 1 : 37) {
    image[i] = static_cast<char>(i * 29 + i / 11 + 1);
  }
  WriteFile("game.obj", image);
  ASSERT_EQ(Run({"game.obj", "4000"}).exit_status, 0);
  ASSERT_EQ(Run({"--wav", "game.rks"}).exit_status, 0);
  const Bytes tape = ReadFile("game.rks");
  // The effects alter shape and scale in turn: filters, a lower sample rate, a tape running 5 %
  // fast, compression, and a volume of -0.05, which turns the wave upside down and leaves a
  // twentieth of its height.
  const std::vector<std::vector<std::string>> kEffects = {
      {"highpass", "250"}, {"highpass", "-1", "500"}, {"lowpass", "1000"},
      {"rate", "8000"},    {"speed", "1.05"},         {"vol", "-0.05"},
      {"compand", "0.02,0.2", "-60,-60,-30,-15,0,-5", "-3"},
  };
  for (const auto& effect : kEffects) {
    std::vector<std::string> command = {sox.string(), "game.wav", "take.wav"};
    command.insert(command.end(), effect.begin(), effect.end());
    ASSERT_EQ(RunProgram(command, options_).exit_status, 0) << effect[0];
    const ProgramRun run = Run({"--read", "-f", "take.wav"});
    EXPECT_EQ(run.exit_status, 0) << effect[0] << ": " << run.standard_output;
    EXPECT_NE(run.standard_output.find(" ok; "), std::string::npos) << run.standard_output;
    EXPECT_TRUE(ReadFile("take.rks") == tape) << effect[0];
  }
}

TEST_F(CliTest, IntelHexGivesTheImageThatObjcopyGives) {
  const fs::path objcopy = "/usr/bin/objcopy";
  if (!fs::exists(objcopy)) GTEST_SKIP() << "objcopy (Debian's binutils) is not installed";
  std::string image(3000, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<char>(i * 29 + i / 11);
  }
  WriteFile("image.bin", image);
  // Written by objcopy: 16-byte records, a start address record.
  ASSERT_EQ(RunProgram({objcopy.string(), "-I", "binary", "-O", "ihex",
                        "--change-addresses=0xB000", "image.bin", "made.obj"},
                       options_).exit_status, 0);
  // Written by hand: with gaps, lower case, an extended
  // segment address and LF line ends (objcopy takes no blanks at line ends).
  WriteFile("gaps.obj",
            ":020000020100FB\n"
            ":0300100041424327\n"
            ":020000020000fc\n:012000007867\n"
            ":00000001FF\n");
  for (const std::string name : {"made", "gaps"}) {
    ASSERT_EQ(RunProgram({objcopy.string(), "-I", "ihex", "-O", "binary",
                          name + ".obj", name + ".bin"},
                         options_).exit_status, 0) << name;
    const ProgramRun run = Run({name + ".obj"});
    EXPECT_EQ(run.exit_status, 0) << name << ": " << run.standard_error;
    const Bytes tape = ReadFile(name + ".rks");
    // The size is asserted first because 6 is subtracted from it below, and an unsigned difference
    // would wrap round to a huge length.
    ASSERT_GE(tape.size(), 6u) << name;
    EXPECT_TRUE(tape.substr(4, tape.size() - 6) == ReadFile(name + ".bin")) << name;
  }
  EXPECT_TRUE(ReadFile("made.bin") == image);
  // The image has 3,000 bytes, 0xBB8. Starting at B000, the last address is B000 + BB7 = BBB7, so
  // the header reads 00 B0 B7 BB.
  EXPECT_EQ(ReadFile("made.rks").substr(0, 4), Bytes("\x00\xB0\xB7\xBB", 4));
  // The first segment record, 0100, adds 1000 to the addresses after it, so three bytes lie from
  // 1010 on. The second sets the base back to 0, and one byte lies at 2000. The tape spans from
  // the lowest address to the highest, and the gap is compared with what objcopy puts there.
  EXPECT_EQ(ReadFile("gaps.rks").substr(0, 4), Bytes("\x10\x10\x00\x20", 4));
}

TEST_F(CliTest, AnEmptyArgumentEndsOnlyTheConvertersArguments) {
  WriteFile("a.rks", HelloTape());
  WriteFile("b.rks", HelloTape());
  // With --check an empty argument is a file name like others: it gets its own line as unreadable,
  // and the file after it is still checked. The converter below stops at it and so never sees
  // 4000.
  const ProgramRun check = Run({"--check", "a.rks", "", "b.rks"});
  EXPECT_EQ(check.exit_status, 1);
  EXPECT_EQ(check.standard_output,
            "a.rks: start 4000 end 4010 length 17 checksum 29EC ok\n"
            ": cannot be read\n"
            "b.rks: start 4000 end 4010 length 17 checksum 29EC ok\n");
  WriteFile("game.obj", "abc");
  EXPECT_EQ(Run({"game.obj", "", "4000"}).exit_status, 0);
  EXPECT_EQ(ReadFile("game.rks"), Bytes("\x00\x00\x02\x00" "abc\x26\xC3", 9));
}

TEST_F(CliTest, CheckResultsThatCannotBeWrittenFail) {
  WriteFile("hello.rks", HelloTape());
  // A write to /dev/full fails as on a full disk. The check itself finds a good tape, so the exit
  // status of 1 can come only from the lost result line.
  options_.standard_output = StandardOutput::kDevFull;
  const ProgramRun run = Run({"--check", "hello.rks"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(std::regex_match(run.standard_error,
                               Report("EInOutError", "I/O error 112\\.")))
      << run.standard_error;
}

TEST_F(CliTest, HelpAndVersionThatCannotBeWrittenFail) {
  options_.standard_output = StandardOutput::kDevFull;
  for (const std::string option : {"--help", "--version"}) {
    const ProgramRun run = Run({option});
    EXPECT_EQ(run.exit_status, 1) << option;
    EXPECT_TRUE(std::regex_match(run.standard_error,
                                 Report("EInOutError", "I/O error 112\\.")))
        << option << ": " << run.standard_error;
  }
}

TEST_F(CliTest, ARefusedFlushIsTheFailureReported) {
  WriteFile("game.obj", "abc");
  // A directory at the output's name makes the conversion fail as well. Two errors are pending at
  // the end, and the one from writing out the banner is the one expected in the report.
  fs::create_directory(directory_ / "game.rks");
  options_.standard_output = StandardOutput::kDevFull;
  const ProgramRun run = Run({"game.obj"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(std::regex_match(run.standard_error,
                               Report("EInOutError", "I/O error 112\\.")))
      << run.standard_error;
}

// A series of names that runs past the longest name a directory holds
// ends there: the read ends, its one tape written.
TEST_F(CliTest, ARecordingWhoseSeriesOfNamesRunsPastTheLongestNameIsReadAndEnds) {
  WriteFile("t.rks", HelloTape());
  ASSERT_EQ(Run({"--wav", "t.rks"}).exit_status, 0);
  const std::string stem(251, 'x');  // with ".rks", the longest name; "-2.rks" is longer
  // The tapes are named after the recording, so it is renamed to the long stem. With ".wav" that
  // is 251 + 4 = 255 bytes, the most that common Linux file systems take, while "-2.rks" would
  // need 257.
  fs::rename(directory_ / "t.wav", directory_ / (stem + ".wav"));
  const ProgramRun run = Run({"--read", stem + ".wav"});
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(run.standard_error, "");
  EXPECT_EQ(ReadFile(stem + ".rks"), HelloTape());
}

// A CSW file of a few bytes may name pulses of days: it is refused, not
// read for days.
TEST_F(CliTest, ACswFileLongerThanAnyCassetteIsRefused) {
  std::string csw = "Compressed Square Wave";
  // The lengths of 10 and 5 are stated because these literals hold zero bytes, at which a plain C
  // string would end.
  csw += std::string("\x1A\x01\x01\xAC\x44\x01\x00\x00\x00\x00", 10);
  // Each of the eight pulses takes five bytes, a zero and then a length in four bytes with its
  // largest value. So 40 bytes of file stand for an enormous time, and the size of the file is no
  // guide to that of the recording.
  for (int pulse = 0; pulse < 8; ++pulse) csw += std::string("\x00\xFF\xFF\xFF\xFF", 5);
  WriteFile("bomb.csw", csw);
  const ProgramRun run = Run({"--read", "bomb.csw"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.standard_error,
            "mkrks: bomb.csw: a CSW file longer than 4 hours, which no cassette holds\n");
  EXPECT_EQ(Files(), std::set<std::string>{"bomb.csw"});
}

}  // namespace
}  // namespace mkrks
