// The real POSIX file layer, call by call, in a scratch directory.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// Gives each test a scratch directory and an open handle to it, `folder_`. Calls on outputs take
// both the handle and a full path. The usual order is Inspect, Create, Write, Commit: the facts
// found first tell Commit what it may replace.
class FileSystemPosixTest : public ::testing::Test {
 protected:
  /// Where the scratch directory is made.
  virtual fs::path Base() const { return fs::temp_directory_path(); }

  // Base() is virtual and is called here rather than in a constructor, where a derived fixture's
  // override wouldn't be reached yet.
  void SetUp() override {
    std::random_device random;
    directory_ = Base() / ("mkrks-fs-" + std::to_string(random()));
    ASSERT_TRUE(fs::create_directory(directory_));
    // The path names a file that needn't exist; the handle is of the directory that would hold it,
    // which has to be there by now.
    ASSERT_EQ(files_->OpenOutputDirectory(Path("any.rks"), &folder_), 0);
  }
  void TearDown() override {
    files_->CloseDirectory(folder_);
    fs::remove_all(directory_);
  }

  std::string Path(const std::string& name) const {
    return (directory_ / name).string();
  }
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // Gives an empty string for a file that can't be opened.
  std::string Content(const std::string& name) const {
    std::ifstream in(directory_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void Write(TemporaryFile& file, const std::string& text) {
    std::size_t transferred = 0;
    ASSERT_EQ(file.Write(text.data(), text.size(), &transferred), 0);
    ASSERT_EQ(transferred, text.size());
  }
  // EXPECT and not ASSERT, since a fatal check can't be used in a function that returns a value.
  // After a failure the facts are returned as they stand.
  OutputFacts Inspect(const std::string& name) {
    OutputFacts facts;
    EXPECT_EQ(files_->InspectOutput(folder_, Path(name), &facts), 0) << name;
    return facts;
  }
  /// Opens the input `name` through its own directory, as a run does.
  ErrorCode OpenInput(const std::string& name, FileHandle* file, InputFacts* facts) {
    FileHandle folder = 0;
    // A missing directory is reported from here, before the file is looked for.
    if (const ErrorCode code = files_->OpenOutputDirectory(name, &folder)) return code;
    const ErrorCode code = files_->OpenInput(folder, name, file, facts);
    // The handle of the directory isn't needed once the file is open. On 0 the caller owns `*file`
    // and has to close it.
    files_->CloseDirectory(folder);
    return code;
  }
  // Inspects the name afresh, apart from any facts that the test took earlier and hands to Commit.
  // A test that changes the name on purpose does so after this call.
  std::unique_ptr<TemporaryFile> Create(const std::string& name) {
    std::unique_ptr<TemporaryFile> file;
    EXPECT_EQ(files_->CreateTemporary(folder_, Path(name), Inspect(name), &file), 0) << name;
    return file;
  }
  // The option -c leaves out the header with the file's name and owner, so that lists taken before
  // and after a commit can be compared as text. Where getfacl is missing, the result is empty.
  std::string AccessList(const std::string& name) {
    const std::string command = "getfacl -c " + Path(name) + " 2>/dev/null";
    FILE* const pipe = popen(command.c_str(), "r");
    std::string text;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    pclose(pipe);
    return text;
  }

  // True only for exit status 0. The command goes through the shell unquoted, so paths in it
  // mustn't contain blanks.
  bool Run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

  fs::path directory_;
  std::unique_ptr<FileSystem> files_ = CreateSystemFileSystem();
  FileHandle folder_ = -1;
};

TEST_F(FileSystemPosixTest, ATemporaryHasNoNameUntilItIsCommitted) {
  const auto file = Create("new.rks");
  Write(*file, "image");
  EXPECT_TRUE(Entries().empty());
  // Nothing stands at the name yet, so these facts allow the commit to create the file but not to
  // replace one.
  ASSERT_EQ(file->Commit(Path("new.rks"), Inspect("new.rks")), 0);
  EXPECT_EQ(Entries(), std::set<std::string>{"new.rks"});
  EXPECT_EQ(Content("new.rks"), "image");
}

TEST_F(FileSystemPosixTest, ACommitReplacesTheOldFileAndKeepsItsModeButNoProgramBits) {
  // The set-user-ID and set-group-ID bits have to go and the rest has to stay: 04644 becomes 0644,
  // and 02660 becomes 0660. permissions() reports those bits as well, so one that was kept would
  // fail the comparison.
  for (const mode_t mode : {0604, 0640, 04644, 02660}) {
    std::ofstream(directory_ / "old.rks") << "old content";
    // After the write, because writing to a file may clear its set-ID bits.
    ASSERT_EQ(chmod(Path("old.rks").c_str(), mode), 0);
    // Taken before the temporary exists, so Commit works from what stood there at the start.
    const OutputFacts found = Inspect("old.rks");
    const auto file = Create("old.rks");
    Write(*file, "new");
    EXPECT_EQ(Content("old.rks"), "old content");
    ASSERT_EQ(file->Commit(Path("old.rks"), found), 0);
    EXPECT_EQ(Content("old.rks"), "new");
    EXPECT_EQ(fs::status(directory_ / "old.rks").permissions(), fs::perms(mode & 0777))
        << std::oct << mode;
    EXPECT_EQ(Entries(), std::set<std::string>{"old.rks"});
  }
}

TEST_F(FileSystemPosixTest, AReplacedFileKeepsItsGroupWhereTheDirectoryGivesNewFilesAnother) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files and directories away";
  const gid_t other = 65534;
  // The directory's group, or the process's (0), as the old file's.
  const struct {
    gid_t directory_group;
    bool sets_group;
    gid_t file_group;
  } kCases[] = {
      {other, true, 0}, {other, true, other}, {other, false, 0},
      {0, true, other}, {0, false, 0},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(chown(directory_.c_str(), 0, c.directory_group), 0);
    ASSERT_EQ(chmod(directory_.c_str(), c.sets_group ? 02755 : 0755), 0);
    std::ofstream(directory_ / "old.rks") << "old";
    ASSERT_EQ(chown(Path("old.rks").c_str(), 0, c.file_group), 0);
    const OutputFacts found = Inspect("old.rks");
    const auto file = Create("old.rks");
    Write(*file, "new");
    ASSERT_EQ(file->Commit(Path("old.rks"), found), 0);
    struct stat info;
    ASSERT_EQ(stat(Path("old.rks").c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, c.file_group)
        << "directory of " << c.directory_group << (c.sets_group ? ", set-group-ID" : "");
    fs::remove(directory_ / "old.rks");
  }
}

// The mask r limits the entry for nobody from rw to r. Setting the mode or the entries in the
// wrong order can widen the mask to rw, which would give that user write access; the comparison of
// the lists catches it.
TEST_F(FileSystemPosixTest, AReplacedFileKeepsItsAccessListAndUserAttributes) {
  std::ofstream(directory_ / "old.rks") << "old";
  ASSERT_EQ(chmod(Path("old.rks").c_str(), 0640), 0);
  if (setxattr(Path("old.rks").c_str(), "user.origin", "tape 3", 6, 0) != 0 ||
      std::system(("setfacl -m u:nobody:rw,m::r " + Path("old.rks") + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no user attributes or access lists here (setfacl, from Debian's acl)";
  }
  const std::string before = AccessList("old.rks");
  const auto file = Create("old.rks");
  Write(*file, "new");
  ASSERT_EQ(file->Commit(Path("old.rks"), Inspect("old.rks")), 0);
  EXPECT_EQ(AccessList("old.rks"), before);  // the mask, group::r--, not widened
  // The attribute is stored as 6 bytes without a terminator; the zeros here supply it for the
  // string comparison.
  char value[16] = {};
  EXPECT_EQ(getxattr(Path("old.rks").c_str(), "user.origin", value, sizeof value), 6);
  EXPECT_STREQ(value, "tape 3");
}

TEST_F(FileSystemPosixTest, ADiscardedTemporaryLeavesNothing) {
  std::ofstream(directory_ / "old.rks") << "old";
  // The temporary file belongs to a unique_ptr that dies at the end of this statement,
  // uncommitted. Its destruction is the discard.
  Write(*Create("old.rks"), "new");
  EXPECT_EQ(Entries(), std::set<std::string>{"old.rks"});
  EXPECT_EQ(Content("old.rks"), "old");
}

// `replaceable` is true in each case, even for a missing name and for a file that may not be
// written: replacing a name takes rights to the directory, not to the file. A link is judged as
// itself and not by its target, which doesn't exist.
TEST_F(FileSystemPosixTest, WhatStandsAtAnOutputName) {
  fs::create_directory(directory_ / "dir.rks");
  fs::create_symlink("elsewhere", directory_ / "link.rks");
  std::ofstream(directory_ / "file.rks") << "x";
  std::ofstream(directory_ / "kept.rks") << "x";
  ASSERT_EQ(chmod(Path("kept.rks").c_str(), 0444), 0);
  const bool root = geteuid() == 0;  // root may write any file
  const struct {
    std::string name;
    OutputKind kind;
    bool writable;
  } kCases[] = {
      {"none.rks", OutputKind::kNone, false},
      {"file.rks", OutputKind::kFile, true},
      {"kept.rks", OutputKind::kFile, root},
      {"link.rks", OutputKind::kOther, false},
      {"dir.rks", OutputKind::kDirectory, false},
  };
  for (const auto& c : kCases) {
    const OutputFacts facts = Inspect(c.name);
    EXPECT_EQ(facts.kind, c.kind) << c.name;
    EXPECT_EQ(facts.writable, c.writable) << c.name;
    EXPECT_TRUE(facts.replaceable) << c.name;
  }
  struct stat info;
  ASSERT_EQ(stat(Path("file.rks").c_str(), &info), 0);
  // The device and the inode number together name a file; an inode number alone may recur on
  // another file system.
  EXPECT_EQ(Inspect("file.rks").identity,
            (FileIdentity{static_cast<std::uint64_t>(info.st_dev), info.st_ino}));
  FileHandle folder = -1;
  EXPECT_EQ(files_->OpenOutputDirectory(Path("nodir/x.rks"), &folder), 3);
}

TEST_F(FileSystemPosixTest, ADirectoryPutAtTheNameMeanwhileIsLeftAndRefused) {
  for (const OutputKind kind : {OutputKind::kNone, OutputKind::kFile}) {
    // Clears the directory and its content left by the round before.
    fs::remove_all(directory_ / "game.rks");
    if (kind == OutputKind::kFile) std::ofstream(directory_ / "game.rks") << "old";
    const OutputFacts found = Inspect("game.rks");
    const auto file = Create("game.rks");
    Write(*file, "new");
    // Does nothing in the round where no file was made: a missing name is no error to fs::remove.
    fs::remove(directory_ / "game.rks");
    fs::create_directory(directory_ / "game.rks");
    std::ofstream(directory_ / "game.rks" / "inside") << "kept";
    // Where nothing stood, whatever appeared is kept as it is: the file
    // exists.
    EXPECT_EQ(file->Commit(Path("game.rks"), found), kind == OutputKind::kNone ? 80 : 5);
    EXPECT_EQ(Content("game.rks/inside"), "kept");
  }
  // `file` is gone by now, so this also shows that a refused commit leaves no temporary behind.
  EXPECT_EQ(Entries(), std::set<std::string>{"game.rks"});
}

TEST_F(FileSystemPosixTest, WhereNothingStoodNothingThatAppearsMeanwhileIsReplaced) {
  // The link comes last because the check after the loop reads it. Its target doesn't exist, so a
  // test for existence that followed links would take the name for free.
  for (const char* what : {"a file", "a link"}) {
    fs::remove(directory_ / "game.rks");
    const OutputFacts found = Inspect("game.rks");
    const auto file = Create("game.rks");
    Write(*file, "new");
    if (std::string(what) == "a file") {
      std::ofstream(directory_ / "game.rks") << "theirs";
    } else {
      ASSERT_EQ(symlink("theirs", Path("game.rks").c_str()), 0);
    }
    EXPECT_EQ(file->Commit(Path("game.rks"), found), 80) << what;
    EXPECT_EQ(Entries(), std::set<std::string>{"game.rks"}) << what;
  }
  EXPECT_EQ(fs::read_symlink(directory_ / "game.rks"), "theirs");
}

// Here an old file was found first, so the commit may replace. It has to exchange the name and not
// open it: opening the FIFO for writing would wait for a reader, and opening the link would create
// its target.
TEST_F(FileSystemPosixTest, AnythingButADirectoryPutAtTheNameMeanwhileIsReplaced) {
  const struct {
    const char* what;
    // Lambdas without captures convert to plain function pointers, so the table needs no
    // std::function.
    int (*make)(const std::string& path);
  } kCases[] = {
      {"a FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0644); }},
      {"a link", [](const std::string& path) { return symlink("elsewhere", path.c_str()); }},
  };
  for (const auto& c : kCases) {
    std::ofstream(directory_ / "game.rks") << "old";
    const OutputFacts found = Inspect("game.rks");
    const auto file = Create("game.rks");
    Write(*file, "new");
    fs::remove(directory_ / "game.rks");
    ASSERT_EQ(c.make(Path("game.rks")), 0) << c.what;
    EXPECT_EQ(file->Commit(Path("game.rks"), found), 0) << c.what;
    // symlink_status doesn't follow links, so a link left at the name would fail here.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(directory_ / "game.rks"))) << c.what;
    EXPECT_EQ(Content("game.rks"), "new") << c.what;
    EXPECT_EQ(Entries(), std::set<std::string>{"game.rks"}) << c.what;
  }
}

TEST_F(FileSystemPosixTest, OnlyTheUnlockedLeftoverOfAKilledRunIsRemoved) {
  char leftover[24];
  // The name follows from the output's name alone, so a later run can find what an earlier one
  // left. The other file is named alike but belongs to another output and has to stay.
  LeftoverName("game.rks", leftover);
  std::ofstream(directory_ / leftover) << "complete image of a killed run";
  std::ofstream(directory_ / ".mkrks-0123456789") << "not this output's";
  files_->RemoveLeftovers(folder_, Path("game.rks"));
  EXPECT_EQ(Entries(), std::set<std::string>{".mkrks-0123456789"});

  // A live run holds its file locked.
  std::ofstream(directory_ / leftover) << "being written";
  const int held = open(Path(leftover).c_str(), O_RDONLY);
  // flock locks belong to the open file and not to the process. A second open of the same file,
  // even in this process, meets the lock, so the test can play the live run itself.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  files_->RemoveLeftovers(folder_, Path("game.rks"));
  // Checked while the lock is still held; once it is closed, the file would count as a leftover.
  EXPECT_EQ(Entries().count(leftover), 1u);
  close(held);
}

TEST_F(FileSystemPosixTest, ANamedTemporaryTakesItsNameFromALeftoverButNotFromAnotherUser) {
  char leftover[24];
  LeftoverName("game.rks", leftover);
  std::ofstream(directory_ / leftover) << "a killed run's";
  char name[24];
  // Takes the bare name of the output, relative to the directory handle, and returns a descriptor
  // that is open and locked.
  const int fd = CreateNamedTemporary(static_cast<int>(folder_), "game.rks", 0600, name);
  ASSERT_GE(fd, 0);
  EXPECT_STREQ(name, leftover);
  // The old content is gone although the name is the same: a shorter image must not end in the
  // bytes of the killed run.
  EXPECT_EQ(Content(leftover), "");
  // Needs an open of its own, since a lock taken through `fd` itself would succeed.
  const int other = open(Path(name).c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);  // locked as a live run's
  close(other);
  close(fd);
  ClearPendingName();

  if (geteuid() != 0) return;
  // Another user's file at the name is neither waited for nor written: the
  // next name is taken.
  ASSERT_EQ(chown(Path(leftover).c_str(), 65534, 65534), 0);
  std::ofstream(directory_ / leftover) << "theirs";
  const int next = CreateNamedTemporary(static_cast<int>(folder_), "game.rks", 0600, name);
  ASSERT_GE(next, 0);
  char second[24];
  // The index picks a further name for the same output; without it the first is given.
  LeftoverName("game.rks", second, 1);
  EXPECT_STREQ(name, second);
  EXPECT_EQ(Content(leftover), "theirs");
  close(next);
  ClearPendingName();
}

TEST_F(FileSystemPosixTest, ARewriteIsOfTheFileInspectedSizedFirstAndDated) {
  std::ofstream(directory_ / "game.rks") << "old image";
  std::ofstream(directory_ / "other.rks") << "other";
  const FileIdentity identity = Inspect("game.rks").identity;
  FileHandle file = 0;
  // The name is right for a file, but the identity is that of game.rks, so the open is refused.
  EXPECT_EQ(files_->OpenForRewrite(folder_, Path("other.rks"), identity, &file), 5);
  ASSERT_EQ(files_->OpenForRewrite(folder_, Path("game.rks"), identity, &file), 0);
  EXPECT_EQ(Content("game.rks"), "old image");
  // Room for 1 MiB is set aside without changing the size: the content read back next is still 9
  // bytes long.
  ASSERT_EQ(files_->Reserve(file, 1 << 20), 0);
  EXPECT_EQ(Content("game.rks"), "old image");
  // Cuts the 9 bytes to 3, the length of the new content, before that is written.
  ASSERT_EQ(files_->SetSize(file, 3), 0);
  // FileTime counts nanoseconds here: the last 5 comes back as tv_nsec and the rest as
  // 1,000,000,000 seconds.
  constexpr FileTime kDated = 1'000'000'000 * kOneSecond + 5;
  ASSERT_EQ(files_->SetModified(file, &kDated), 0);
  struct stat info;
  ASSERT_EQ(stat(Path("game.rks").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1'000'000'000);
  EXPECT_EQ(info.st_mtim.tv_nsec, 5);
  EXPECT_EQ(info.st_size, 3);
  std::size_t transferred = 0;
  ASSERT_EQ(files_->Write(file, "new", 3, &transferred), 0);
  // A null pointer means the present time, which is later than the date set above.
  ASSERT_EQ(files_->SetModified(file, nullptr), 0);
  ASSERT_EQ(files_->Close(file), 0);
  ASSERT_EQ(stat(Path("game.rks").c_str(), &info), 0);
  EXPECT_GT(info.st_mtim.tv_sec, 1'000'000'000);
  EXPECT_EQ(Content("game.rks"), "new");
  EXPECT_EQ(Content("other.rks"), "other");
}

TEST_F(FileSystemPosixTest, MakingRoomForARewriteLeavesItsTimeAndARewriteNoProgramBits) {
  std::ofstream(directory_ / "game.rks") << "old image";
  ASSERT_EQ(chmod(Path("game.rks").c_str(), 06775), 0);
  const timespec old[2] = {{0, UTIME_OMIT}, {1'000'000'000, 5}};
  // Last of the preparations, because writing the file dates it. UTIME_OMIT leaves the access time
  // alone.
  ASSERT_EQ(utimensat(AT_FDCWD, Path("game.rks").c_str(), old, 0), 0);
  FileHandle file = 0;
  ASSERT_EQ(files_->OpenForRewrite(folder_, Path("game.rks"), Inspect("game.rks").identity, &file),
            0);
  // The room made dates the file on ext4 and tmpfs; a full disk there
  // would leave the old content dated after its input.
  ASSERT_EQ(files_->Reserve(file, 1 << 20), 0);
  struct stat info;
  ASSERT_EQ(stat(Path("game.rks").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1'000'000'000);
  EXPECT_EQ(info.st_mtim.tv_nsec, 5);
  // The wide mask lets the set-ID bits show if they are still there: 06775 has to become 0775.
  // They are gone before any new content is written.
  EXPECT_EQ(info.st_mode & 07777, 0775u);
  EXPECT_EQ(Content("game.rks"), "old image");
  ASSERT_EQ(files_->Close(file), 0);
}

/// On tmpfs, where attributes and access lists may be larger than a block.
class FileSystemPosixMemoryTest : public FileSystemPosixTest {
 protected:
  // Where there is no /dev/shm the tests run in the usual place and skip themselves if it can't
  // hold what they need.
  fs::path Base() const override {
    return fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : FileSystemPosixTest::Base();
  }
};

// The attribute of 5000 bytes is larger than a 4 KiB block, and the 200 names take about 7000
// bytes as a list. A copy through a fixed buffer of one block would lose some of them.
TEST_F(FileSystemPosixMemoryTest, AReplacedFileKeepsAttributesOfAnySizeAndNoAccessListItHadNot) {
  std::ofstream(directory_ / "old.rks") << "old";
  ASSERT_EQ(chmod(Path("old.rks").c_str(), 0640), 0);
  const std::string large(5000, 'v');
  if (setxattr(Path("old.rks").c_str(), "user.large", large.data(), large.size(), 0) != 0 ||
      !Run("setfacl -d -m u:nobody:rw " + directory_.string())) {
    GTEST_SKIP() << "no large user attributes or default access lists here";
  }
  // More attribute names than 4 KiB hold.
  for (int i = 0; i < 200; ++i) {
    const std::string attribute = "user.attribute-with-a-long-name-" + std::to_string(i);
    ASSERT_EQ(setxattr(Path("old.rks").c_str(), attribute.c_str(), "x", 1, 0), 0);
  }
  const auto file = Create("old.rks");
  Write(*file, "new");
  ASSERT_EQ(file->Commit(Path("old.rks"), Inspect("old.rks")), 0);
  // Larger than the value, so a returned 5000 is its true length and not the limit of the buffer.
  std::string value(6000, '\0');
  EXPECT_EQ(getxattr(Path("old.rks").c_str(), "user.large", value.data(), value.size()), 5000);
  EXPECT_EQ(value.substr(0, 5000), large);
  // With no buffer and size 0, getxattr only returns the length of the value, here 1.
  EXPECT_EQ(getxattr(Path("old.rks").c_str(), "user.attribute-with-a-long-name-199", nullptr, 0), 1);
  // The directory's default is no access list of the replaced file's.
  EXPECT_EQ(getxattr(Path("old.rks").c_str(), "system.posix_acl_access", nullptr, 0), -1);
  EXPECT_EQ(fs::status(directory_ / "old.rks").permissions(), fs::perms(0640));
}

TEST_F(FileSystemPosixMemoryTest, ALargeAccessListIsKeptWhole) {
  std::ofstream(directory_ / "old.rks") << "old";
  std::string entries = "m::r";
  // 601 named users at 8 bytes each make 4808 bytes in the stored list, more than a block of 4096.
  // The mask r again limits each rw.
  for (int user = 20000; user < 20601; ++user) entries += ",u:" + std::to_string(user) + ":rw";
  if (!Run("setfacl -m " + entries + " " + Path("old.rks"))) {
    GTEST_SKIP() << "no access lists here (setfacl, from Debian's acl)";
  }
  const std::string before = AccessList("old.rks");
  const auto file = Create("old.rks");
  Write(*file, "new");
  ASSERT_EQ(file->Commit(Path("old.rks"), Inspect("old.rks")), 0);
  EXPECT_EQ(AccessList("old.rks"), before);  // the mask, group::r--, not widened
}

// In a directory that all may write to, with the sticky bit set, anyone can put a file at a name
// before its user does. `planted` needs both such a directory and a foreign owner: the process's
// own file in the same place isn't planted.
TEST_F(FileSystemPosixTest, AnotherUsersFileInASharedStickyDirectoryIsPlanted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files away";
  ASSERT_EQ(chmod(directory_.c_str(), 01777), 0);
  std::ofstream(directory_ / "theirs.rks") << "planted";
  std::ofstream(directory_ / "mine.rks") << "mine";
  ASSERT_EQ(chown(Path("theirs.rks").c_str(), 65534, 65534), 0);
  EXPECT_TRUE(Inspect("theirs.rks").planted);
  EXPECT_FALSE(Inspect("mine.rks").planted);
  // Not where only the directory's owner may put files.
  ASSERT_EQ(chmod(directory_.c_str(), 01755), 0);
  EXPECT_FALSE(Inspect("theirs.rks").planted);
}

// After the directory is opened, its path is made to lead to another one. Each later call gets the
// same path text, so only the handle can bring the file to the right place.
TEST_F(FileSystemPosixTest, TheOutputStaysInTheDirectoryOpenedWhateverItsPathComesToLeadTo) {
  fs::create_directory(directory_ / "sub");
  fs::create_directory(directory_ / "victim");
  std::ofstream(directory_ / "sub" / "g.rks") << "old";
  std::ofstream(directory_ / "victim" / "g.rks") << "victim's";
  FileHandle folder = -1;
  ASSERT_EQ(files_->OpenOutputDirectory(Path("sub/g.rks"), &folder), 0);
  OutputFacts found;
  ASSERT_EQ(files_->InspectOutput(folder, Path("sub/g.rks"), &found), 0);
  fs::rename(directory_ / "sub", directory_ / "moved");
  // The target is relative to the link's own directory, so sub/g.rks now means victim/g.rks.
  fs::create_directory_symlink("victim", directory_ / "sub");
  std::unique_ptr<TemporaryFile> file;
  ASSERT_EQ(files_->CreateTemporary(folder, Path("sub/g.rks"), found, &file), 0);
  Write(*file, "new");
  EXPECT_EQ(file->Commit(Path("sub/g.rks"), found), 0);
  files_->CloseDirectory(folder);
  EXPECT_EQ(Content("moved/g.rks"), "new");
  EXPECT_EQ(Content("victim/g.rks"), "victim's");
}

// In an append-only directory new names can be added, but none removed or renamed. The file itself
// can still be written, so `writable` stays true while the other two facts are false.
TEST_F(FileSystemPosixTest, AnAppendOnlyDirectoryKeepsItsNames) {
  std::ofstream(directory_ / "game.rks") << "old";
  if (std::system(("chattr +a " + directory_.string() + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no append-only directories here (chattr, as root, on ext4)";
  }
  const OutputFacts facts = Inspect("game.rks");
  // Undone before the checks, since TearDown couldn't remove the files otherwise.
  std::system(("chattr -a " + directory_.string()).c_str());
  EXPECT_TRUE(facts.writable);
  EXPECT_FALSE(facts.replaceable);
  EXPECT_FALSE(facts.names_removable);
}

// /proc/self/status calls itself a regular file on Linux, so the file type alone doesn't explain
// its 5. A link is refused even when it leads to a regular file that would open. The two 3s come
// from opening the directory, before the input is tried.
TEST_F(FileSystemPosixTest, OnlyRegularFilesOpenAsInput) {
  ASSERT_EQ(mkfifo(Path("fifo.obj").c_str(), 0644), 0);
  fs::create_directory(directory_ / "dir.obj");
  std::ofstream(directory_ / "file.obj") << "abc";
  fs::create_symlink("file.obj", directory_ / "link.obj");
  const struct {
    std::string name;
    ErrorCode code;
  } kCases[] = {
      {Path("file.obj"), 0},         {Path("fifo.obj"), 5},
      {Path("dir.obj"), 5},          {"/dev/null", 5},
      {"/proc/self/status", 5},      {Path("none.obj"), 2},
      {Path("none/file.obj"), 3},    {Path("file.obj/x.obj"), 3},
      {Path("link.obj"), 5},
  };
  for (const auto& c : kCases) {
    FileHandle file = -1;
    InputFacts facts;
    EXPECT_EQ(OpenInput(c.name, &file, &facts), c.code) << c.name;
    if (c.code == 0) {
      EXPECT_EQ(facts.size, 3u);
      EXPECT_EQ(files_->Close(file), 0);
    }
  }
}

// open() gives out the lowest free number. With descriptor 1 closed, an input could become
// standard output, and messages meant for the user would go to it. Each case runs in a child, so
// the test's own descriptors stay open.
TEST_F(FileSystemPosixTest, AFileOpenedWhileStandardDescriptorsAreClosedTakesNoneOfThem) {
  std::ofstream(directory_ / "game.obj") << "abc";
  for (const int closed : {0, 1, 2}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Descriptors from `closed` to 2 closed: the input gets `closed`.
      for (int fd = closed; fd <= 2; ++fd) close(fd);
      FileHandle input = -1;
      InputFacts facts;
      // A sum of bits that becomes the exit status: 1 for an open that failed or gave a number
      // below 3, 2 for a closed descriptor not filled by a character device, 4 for a wrong
      // StandardOutputWasClosed, 8 for wrong content.
      int faults = 0;
      if (OpenInput(Path("game.obj"), &input, &facts) != 0 || input < 3) faults |= 1;
      for (int fd = 0; fd <= 2; ++fd) {
        struct stat info;
        // Only the descriptors closed above are judged; the inherited ones may be pipes or files,
        // depending on how the tests are run.
        if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) faults |= fd >= closed ? 2 : 0;
      }
      // Descriptors are closed from `closed` upward, so 1 is among them for 0 and 1 but not for 2.
      if (StandardOutputWasClosed() != (closed <= 1)) faults |= 4;
      char text[4] = {};
      // Asks for 4 bytes and has to get 3, so the fourth stays zero and ends the string.
      if (read(static_cast<int>(input), text, sizeof text) != 3 || std::string(text) != "abc") {
        faults |= 8;
      }
      // _exit skips the exit handlers and stream buffers copied from the parent, which would
      // otherwise print its pending output twice.
      _exit(faults);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "closed from " << closed;
  }
}

// EEXIST maps to 80, the code that Commit returns above when a name has been taken meanwhile.
// ELOOP has no number of its own and keeps its system value on top of kUnmappedErrno, so it can't
// be mistaken for a mapped one.
TEST(MapErrnoTest, EachSystemErrorHasItsWindowsNumber) {
  const struct {
    int error;
    ErrorCode code;
  } kCases[] = {
      {0, 0},         {ENOENT, 2},    {ENOTDIR, 3},   {EMFILE, 4},
      {ENFILE, 4},    {EACCES, 5},    {EPERM, 5},     {EROFS, 5},
      {EISDIR, 5},    {ENXIO, 5},     {EBUSY, 32},    {ETXTBSY, 32},
      {EEXIST, 80},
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
