// The real POSIX file layer, call by call, in a scratch directory.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "platform/file_system.h"
#include "platform/posix_support.h"

namespace mkrks {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty directory of its own and the system's FileSystem to use in it. Setup
// and inspection go through the standard library, so a fault in the layer can't hide behind its
// own calls.
class FileSystemPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    directory_ = fs::temp_directory_path() /
                 ("mkrks-fs-" + std::to_string(random()));
    // create_directory returns false for a directory that already exists, so a clash of random
    // names stops the test instead of letting it start among old files.
    ASSERT_TRUE(fs::create_directory(directory_));
  }
  void TearDown() override { fs::remove_all(directory_); }

  std::string Path(const std::string& name) const {
    return (directory_ / name).string();
  }
  // A set, because directory_iterator promises no order. It skips "." and "..", so an empty set
  // means an empty directory.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // A file that can't be opened reads as an empty string, so a check for some content also fails
  // when the file is missing.
  std::string Content(const std::string& name) const {
    std::ifstream in(directory_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // A failed ASSERT leaves only this helper; the test that called it goes on.
  void Write(FileHandle file, const std::string& text) {
    std::size_t transferred = 0;
    ASSERT_EQ(files_->Write(file, text.data(), text.size(), &transferred), 0);
    ASSERT_EQ(transferred, text.size());
  }

  fs::path directory_;
  std::unique_ptr<FileSystem> files_ = CreateSystemFileSystem();
};

TEST_F(FileSystemPosixTest, ATemporaryHasNoNameUntilItIsCommitted) {
  FileHandle file = 0;
  ASSERT_EQ(files_->CreateTemporary(Path("new.rks"), &file), 0);
  Write(file, "image");
  EXPECT_TRUE(Entries().empty());
  ASSERT_EQ(files_->CommitTemporary(file, Path("new.rks")), 0);
  EXPECT_EQ(Entries(), std::set<std::string>{"new.rks"});
  EXPECT_EQ(Content("new.rks"), "image");
}

TEST_F(FileSystemPosixTest, ACommitReplacesTheOldFileAndKeepsItsMode) {
  std::ofstream(directory_ / "old.rks") << "old content";
  // chmod isn't subject to the umask, and 0604 is no mode a new file gets by default, so finding
  // it after the commit shows that it was carried over.
  ASSERT_EQ(chmod(Path("old.rks").c_str(), 0604), 0);
  FileHandle file = 0;
  ASSERT_EQ(files_->CreateTemporary(Path("old.rks"), &file), 0);
  Write(file, "new");
  EXPECT_EQ(Content("old.rks"), "old content");
  ASSERT_EQ(files_->CommitTemporary(file, Path("old.rks")), 0);
  EXPECT_EQ(Content("old.rks"), "new");
  EXPECT_EQ(fs::status(directory_ / "old.rks").permissions(), fs::perms(0604));
  EXPECT_EQ(Entries(), std::set<std::string>{"old.rks"});
}

TEST_F(FileSystemPosixTest, ADiscardedTemporaryLeavesNothing) {
  std::ofstream(directory_ / "old.rks") << "old";
  FileHandle file = 0;
  ASSERT_EQ(files_->CreateTemporary(Path("old.rks"), &file), 0);
  Write(file, "new");
  files_->DiscardTemporary(file);
  EXPECT_EQ(Entries(), std::set<std::string>{"old.rks"});
  EXPECT_EQ(Content("old.rks"), "old");
}

TEST_F(FileSystemPosixTest, TheWayEachKindOfOutputNameIsWritten) {
  fs::create_directory(directory_ / "dir.rks");
  // The target doesn't exist: the link itself has to count as replaceable, without being followed.
  fs::create_symlink("elsewhere", directory_ / "link.rks");
  std::ofstream(directory_ / "file.rks") << "x";
  const struct {
    std::string name;
    ErrorCode code;
  } kCases[] = {
      {"none.rks", 0}, {"file.rks", 0}, {"link.rks", 0}, {"dir.rks", 5},
  };
  for (const auto& c : kCases) {
    // Starts as the value not expected, so kReplace below proves that the call set it, even for
    // dir.rks, where it returns 5.
    OutputWay way = OutputWay::kRewrite;
    EXPECT_EQ(files_->CheckOutput(Path(c.name), &way), c.code) << c.name;
    EXPECT_EQ(way, OutputWay::kReplace) << c.name;
  }
  FileHandle file = 0;
  EXPECT_EQ(files_->CreateTemporary(Path("nodir/x.rks"), &file), 3);
}

TEST_F(FileSystemPosixTest, OnlyRegularFilesOpenAsInput) {
  // Nothing writes to this FIFO, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo(Path("fifo.obj").c_str(), 0644), 0);
  fs::create_directory(directory_ / "dir.obj");
  std::ofstream(directory_ / "file.obj") << "abc";
  // open() fails with ENOENT for none.obj and for none/file.obj alike, yet 2 and 3 are expected: a
  // missing file is told from a missing directory.
  const struct {
    std::string name;
    ErrorCode code;
  } kCases[] = {
      {Path("file.obj"), 0},         {Path("fifo.obj"), 5},
      {Path("dir.obj"), 5},          {"/dev/null", 5},
      {"/proc/self/status", 5},      {Path("none.obj"), 2},
      {Path("none/file.obj"), 3},    {Path("file.obj/x.obj"), 3},
  };
  for (const auto& c : kCases) {
    FileHandle file = -1;
    EXPECT_EQ(files_->OpenInput(c.name, &file), c.code) << c.name;
    if (c.code == 0) {
      std::uint64_t size = 0;
      EXPECT_EQ(files_->FileSize(file, &size), 0);
      EXPECT_EQ(size, 3u);
      EXPECT_EQ(files_->Close(file), 0);
    }
  }
}

// Errors without a number of their own are offset by kUnmappedErrno. EIO is 5 on Linux, and
// without the offset it would read as the 5 of EACCES.
TEST(MapErrnoTest, EachSystemErrorHasItsWindowsNumber) {
  const struct {
    int error;
    ErrorCode code;
  } kCases[] = {
      {0, 0},         {ENOENT, 2},    {ENOTDIR, 3},   {EMFILE, 4},
      {ENFILE, 4},    {EACCES, 5},    {EPERM, 5},     {EROFS, 5},
      {EISDIR, 5},    {ENXIO, 5},     {EBUSY, 32},    {ETXTBSY, 32},
      {ENOSPC, 112},  {EDQUOT, 112},  {ENAMETOOLONG, 206},
      {EFBIG, 223},   {EPIPE, 232},   {EIO, kUnmappedErrno + EIO},
      {ELOOP, kUnmappedErrno + ELOOP},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(MapErrno(c.error), c.code) << "errno " << c.error;
  }
}

}  // namespace
}  // namespace mkrks
