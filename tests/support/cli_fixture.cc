/*
 * Gives command-line tests the texts they expect and a scratch directory to run the real program
 * in. SetUp picks the program and makes the directory, which the file helpers and Run then share
 * through directory_ and options_, and TearDown removes it. A test that needs access rights to
 * count calls HandOverDirectory after writing its files and before Run, since it gives away what
 * exists by then and swaps program_ for a copy.
 */
#include "support/cli_fixture.h"

#include "support/rks_model.h"

#include <cstdlib>
#include <fstream>
#include <random>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace mkrks {

namespace fs = std::filesystem;

std::string Banner(const std::string& input_name) {
  return "Tasm obj to Specialist rks converter\r\n\r\n\r\n" + input_name +
         "\r\n\r\n";
}

// The dots of the module name are escaped, so mkrks.exe goes in as mkrks\.exe, while `class_name`
// and `message` are used as patterns unchanged.
std::regex Report(const std::string& class_name, const std::string& message) {
  return std::regex("Exception " + class_name + " in module " +
                    std::regex_replace(kModuleName, std::regex("\\."), "\\.") +
                    " at [0-9A-F]{8}\\.\r\n" + message + "\r\n\r\n");
}

std::string OffsetIn(const std::string& report) {
  std::smatch match;
  if (!std::regex_search(report, match, std::regex(" at ([0-9A-F]{8})\\."))) {
    return "";
  }
  return match[1];
}

namespace {

/// A new, empty directory under the system's temporary directory.
fs::path MakeScratchDirectory(const std::string& prefix) {
  std::random_device random;
  for (;;) {
    const fs::path path = fs::temp_directory_path() /
                          (prefix + std::to_string(random()));
    // False means the name was already taken, so the loop tries another number; other errors
    // throw.
    if (fs::create_directory(path)) return path;
  }
}

/// A program path from the build, as this system names it.
std::string SystemPath(std::string path) {
#ifdef _WIN32
  // Under Wine the build's POSIX paths lie on drive Z:.
  if (!path.empty() && path[0] == '/') {
    for (char& c : path) c = c == '/' ? '\\' : c;
    // For example, /build/mkrks.exe becomes Z:\build\mkrks.exe.
    path = "Z:" + path;
  }
#endif
  // An absolute path still names the program when it runs from the scratch directory.
  return fs::absolute(path).string();
}

}  // namespace

void CliTest::SetUp() {
  const char* sanitized = std::getenv("MKRKS_SANITIZED_PROGRAM");
  const char* program = sanitized ? sanitized : std::getenv("MKRKS_PROGRAM");
  // A failed assertion returns from SetUp here, before the null pointer would be made into a
  // string.
  ASSERT_NE(program, nullptr)
      << "MKRKS_PROGRAM or MKRKS_SANITIZED_PROGRAM names the program to test";
  program_ = SystemPath(program);
  sanitized_ = sanitized != nullptr;
  directory_ = MakeScratchDirectory("mkrks-cli-");
  options_.directory = directory_.string();
}

void CliTest::TearDown() {
  for (const auto& entry : fs::recursive_directory_iterator(directory_)) {
    std::error_code ignored;  // a link may point nowhere
    // Write permission comes back first, because a directory (POSIX) or file (Windows) without it
    // can block the removal below.
    fs::permissions(entry.path(), fs::perms::owner_write,
                    fs::perm_options::add, ignored);
  }
  fs::remove_all(directory_);
  if (!program_copy_.empty()) fs::remove_all(program_copy_);
}

void CliTest::WriteFile(const std::string& name, const Bytes& content) {
  // The stream is a temporary, so the file is flushed and closed when this statement ends, ready
  // for the program to read.
  std::ofstream(directory_ / name, std::ios::binary) << content;
}

Bytes CliTest::HelloTape() {
  std::ifstream in(fs::path(MKRKS_SOURCE_DIR) / "examples/hello.obj",
                   std::ios::binary);
  const std::vector<unsigned char> image =
      ModelImage({std::istreambuf_iterator<char>(in), {}}, 0x4000);
  return {image.begin(), image.end()};
}

Bytes CliTest::ReadFile(const std::string& name) {
  std::ifstream in(directory_ / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::set<std::string> CliTest::Files() {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(directory_)) {
    names.insert(fs::relative(entry.path(), directory_).generic_string());
  }
  return names;
}

void CliTest::SetReadOnly(const std::string& name, bool read_only) {
  constexpr fs::perms kWrite =
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  fs::permissions(directory_ / name, kWrite,
                  read_only ? fs::perm_options::remove : fs::perm_options::add);
}

ProgramRun CliTest::Run(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), program_);
  return RunProgram(arguments, options_);
}

bool CliTest::AccessRightsCount() {
#ifdef _WIN32
  return true;
#else
  return geteuid() != 0 || UnprivilegedUser().has_value();
#endif
}

void CliTest::HandOverDirectory() {
#ifndef _WIN32
  const auto user = UnprivilegedUser();
  if (!user) return;
  program_copy_ = MakeScratchDirectory("mkrks-bin-");
  // The other user has to enter this directory to run the copy, whatever rights the umask left it.
  fs::permissions(program_copy_, fs::perms(0755));
  fs::copy_file(program_, program_copy_ / "mkrks");
  program_ = (program_copy_ / "mkrks").string();
  for (const auto& entry : fs::recursive_directory_iterator(directory_)) {
    // lchown changes a link itself and not its target, so a link to nowhere does not fail the
    // test.
    ASSERT_EQ(lchown(entry.path().c_str(), user->first, user->second), 0);
  }
  // The iterator does not yield directory_ itself, and the user needs it to create files there.
  ASSERT_EQ(chown(directory_.c_str(), user->first, user->second), 0);
  options_.unprivileged = true;
#endif
}

}  // namespace mkrks
