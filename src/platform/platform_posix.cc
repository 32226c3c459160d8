// The platform layer on POSIX systems. System errors are carried as the
// Windows error numbers that the rest of the program knows.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cli/names.h"
#include "platform/platform.h"
#include "report/io_result.h"

extern "C" const char __executable_start;  // set by the linker

namespace mkrks {
namespace {

/// Errors that the table below does not name are carried above the range
/// of the system's own numbers, in the bit Windows keeps for applications.
constexpr ErrorCode kUnmappedErrno = 0x20000000;

ErrorCode MapErrno(int error) {
  switch (error) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EMFILE: case ENFILE: return 4;
    case EACCES: case EPERM: case EROFS: case EISDIR: return 5;
    case EBUSY: case ETXTBSY: return 32;
    case ENOSPC: case EDQUOT: return 112;
    case ENAMETOOLONG: return 206;
    case EFBIG: return 223;
    default: return kUnmappedErrno + error;
  }
}

/// The directory part of a name, its final slash included; empty for a
/// name in the working directory.
std::string DirectoryPart(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

/// The code for a name that could not be opened: a missing file is 2, but a
/// missing directory on the way to it is 3.
ErrorCode OpenFailure(const std::string& name, int error) {
  if (error == ENOENT) {
    const std::string directory = DirectoryPart(name);
    struct stat info;
    if (!directory.empty() && stat(directory.c_str(), &info) != 0) return 3;
  }
  return MapErrno(error);
}

// The signals that end a run by default and so must not leave an
// unfinished output behind.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

// The unfinished output, where the signal handler can reach it without
// asking for memory.
char pending_output[PATH_MAX + 64];
volatile sig_atomic_t output_pending = 0;

extern "C" void RemovePendingOutputAndEnd(int signal_number) {
  if (output_pending) unlink(pending_output);
  signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered, by default, once this handler returns
}

void CatchEndingSignals() {
  for (const int signal_number : kEndingSignals) {
    struct sigaction current;
    // A signal inherited as ignored stays ignored.
    if (sigaction(signal_number, nullptr, &current) != 0 ||
        current.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action = {};
    action.sa_handler = RemovePendingOutputAndEnd;
    sigfillset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

/// Holds the ending signals back while it lives, so that the pending output
/// and its flag change together.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : kEndingSignals) {
      sigaddset(&held, signal_number);
    }
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

/// Whether descriptor `fd` is open; when it is not, opens /dev/null on it
/// so that no file the run opens can take its number.
bool KeepStandardDescriptor(int fd) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return true;
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd != fd && null_fd >= 0) {
    dup2(null_fd, fd);
    close(null_fd);
  }
  return false;
}

template <typename Call>
auto RetryInterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

class PosixPlatform final : public Platform {
 public:
  PosixPlatform() {
    KeepStandardDescriptor(STDIN_FILENO);
    stdout_usable_ = KeepStandardDescriptor(STDOUT_FILENO);
    KeepStandardDescriptor(STDERR_FILENO);
    CatchEndingSignals();
  }

  bool (*AnsiLeadByteTest() const)(unsigned char) override {
    return NoLeadBytes;
  }
  bool NamesTellCaseApart() const override { return true; }

  ErrorCode OpenInput(const std::string& name, FileHandle* file) override {
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return OpenFailure(name, errno);
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
      const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
      close(fd);
      return MapErrno(error);
    }
    *file = fd;
    return 0;
  }

  ErrorCode FileSize(FileHandle file, std::uint64_t* size) override {
    struct stat info;
    if (fstat(static_cast<int>(file), &info) != 0) return MapErrno(errno);
    *size = static_cast<std::uint64_t>(info.st_size);
    return 0;
  }

  ErrorCode Read(FileHandle file, void* data, std::size_t count,
                 std::size_t* transferred) override {
    const ssize_t got = RetryInterrupted(
        [&] { return read(static_cast<int>(file), data, count); });
    if (got < 0) return MapErrno(errno);
    *transferred = static_cast<std::size_t>(got);
    return 0;
  }

  ErrorCode CloseInput(FileHandle file) override {
    return close(static_cast<int>(file)) == 0 ? 0 : MapErrno(errno);
  }

  ErrorCode CreateOutput(const std::string& name, FileHandle* file) override {
    if (const ErrorCode refused = RefuseUnwritableOutput(name)) return refused;
    output_name_ = name;
    const std::string directory = DirectoryPart(name);
    for (unsigned attempt = 0;; ++attempt) {
      char temporary[64];
      std::snprintf(temporary, sizeof temporary, ".mkrks-%ld-%u.tmp",
                    static_cast<long>(getpid()), attempt);
      const std::string path = directory + temporary;
      if (path.size() >= sizeof pending_output) return MapErrno(ENAMETOOLONG);
      EndingSignalsHeld held;
      // Created exclusively: never an existing file, never through a link.
      const int fd = open(path.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                          0666);
      if (fd >= 0) {
        std::memcpy(pending_output, path.c_str(), path.size() + 1);
        output_pending = 1;
        *file = fd;
        return 0;
      }
      if (errno != EEXIST || attempt == 100) return OpenFailure(path, errno);
    }
  }

  ErrorCode Write(FileHandle file, const void* data, std::size_t count,
                  std::size_t* transferred) override {
    const ssize_t put = RetryInterrupted(
        [&] { return write(static_cast<int>(file), data, count); });
    if (put < 0) return MapErrno(errno);
    *transferred = static_cast<std::size_t>(put);
    return 0;
  }

  ErrorCode CloseOutput(FileHandle file) override {
    if (close(static_cast<int>(file)) != 0) return MapErrno(errno);
    EndingSignalsHeld held;
    // The rename replaces a link at the output name, never what it points to.
    if (rename(pending_output, output_name_.c_str()) != 0) {
      return MapErrno(errno);
    }
    output_pending = 0;
    return 0;
  }

  void DiscardOutput() override {
    EndingSignalsHeld held;
    if (output_pending) unlink(pending_output);
    output_pending = 0;
  }

  ErrorCode OpenStandardOutput(bool* is_console) override {
    struct stat info;
    if (!stdout_usable_ || fstat(STDOUT_FILENO, &info) != 0) {
      return kIoNotOpenForOutput;
    }
    *is_console = isatty(STDOUT_FILENO) == 1;
    return 0;
  }

  ErrorCode WriteStandardOutput(const void* data, std::size_t count) override {
    const ssize_t put =
        RetryInterrupted([&] { return write(STDOUT_FILENO, data, count); });
    return put < 0 ? MapErrno(errno) : 0;
  }

  void WriteStandardError(const void* data, std::size_t count) override {
    RetryInterrupted([&] { return write(STDERR_FILENO, data, count); });
  }

  std::size_t ExecutableFileName(char* name, std::size_t capacity) override {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0) return 0;
    std::string_view file_name(path, static_cast<std::size_t>(length));
    file_name.remove_prefix(file_name.rfind('/') + 1);  // npos + 1 is 0
    const std::size_t count = std::min(file_name.size(), capacity);
    std::memcpy(name, file_name.data(), count);
    return count;
  }

  void AnsiToOem(char*, std::size_t) override {}  // one code page here

  std::uintptr_t ImageOffset(const void* location) override {
    return reinterpret_cast<std::uintptr_t>(location) -
           reinterpret_cast<std::uintptr_t>(&__executable_start);
  }

  bool ReportsFailures() override { return true; }

  [[noreturn]] void ExitProcess(int status) override { std::exit(status); }

 private:
  /// An existing output that may not be written is refused before anything
  /// is written, as writing it in place would be.
  static ErrorCode RefuseUnwritableOutput(const std::string& name) {
    struct stat info;
    if (lstat(name.c_str(), &info) != 0) return 0;
    if (S_ISDIR(info.st_mode)) return MapErrno(EISDIR);
    if (S_ISREG(info.st_mode) &&
        faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) {
      return MapErrno(errno);
    }
    return 0;
  }

  bool stdout_usable_ = true;
  std::string output_name_;
};

}  // namespace

std::unique_ptr<Platform> CreateSystemPlatform() {
  return std::make_unique<PosixPlatform>();
}

void* AllocateMemory(std::size_t size) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (size < 2 * kHugePage) return std::malloc(size);
  // Aligned to huge pages, so that they can back all of a large image:
  // filling it then takes a few hundred page faults instead of one for
  // every 4 KiB, which is most of the cost of reading a large input.
  void* block = nullptr;
  if (posix_memalign(&block, kHugePage, size) != 0) return nullptr;
  madvise(block, size & ~(kHugePage - 1), MADV_HUGEPAGE);
  return block;
}

std::vector<std::string> ProcessArguments(int argc, char** argv) {
  // Counted, as on a command line the program splits itself, up to the
  // first argument that is empty.
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && argv[i][0] == '\0') break;
    arguments.emplace_back(argv[i]);
  }
  return arguments;
}

}  // namespace mkrks
