#include "platform/posix_support.h"

#include <fcntl.h>
#include <limits.h>
#if defined(__linux__)
#include <sys/auxv.h>
#endif
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace mkrks {
namespace {

// The signals that end a run by default; none of them may leave an
// unfinished output behind.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM,
                                  SIGUSR1, SIGUSR2, SIGALRM,   SIGXCPU,
                                  SIGXFSZ, SIGPROF, SIGVTALRM};

// Where the signal handler finds the pending name and the file being
// rewritten without asking for memory.
int pending_directory = AT_FDCWD;
char pending_name[NAME_MAX + 1];
volatile sig_atomic_t name_pending = 0;
int rewritten_fd = -1;
timespec rewritten_dated = {};

extern "C" void RemovePendingNameAndEnd(int signal_number) {
  if (name_pending) unlinkat(pending_directory, pending_name, 0);
  if (rewritten_fd >= 0) {
    // No part of an image, dated before its input: make builds it again.
    ftruncate(rewritten_fd, 0);
    const timespec times[2] = {{0, UTIME_OMIT}, rewritten_dated};
    futimens(rewritten_fd, times);
  }
  signal(signal_number, SIG_DFL);
  sigset_t raised;
  sigemptyset(&raised);
  sigaddset(&raised, signal_number);
  sigprocmask(SIG_UNBLOCK, &raised, nullptr);
  raise(signal_number);
  // Still here: the system dropped the signal, as it does for the first
  // process of a PID namespace. End as the signal would have.
  _exit(128 + signal_number);
}

}  // namespace

ErrorCode MapErrno(int error) {
  switch (error) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EMFILE: case ENFILE: return 4;
    case EBADF: return 6;
    case EACCES: case EPERM: case EROFS: case EISDIR: case ENXIO: return 5;
    case EBUSY: case ETXTBSY: return 32;
    case EEXIST: return 80;
    case ENOSPC: case EDQUOT: return 112;
    case ENAMETOOLONG: return 206;
    case EFBIG: return 223;
    case EPIPE: return 232;
    default: return kUnmappedErrno + error;
  }
}

EndingSignalsHeld::EndingSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal_number : kEndingSignals) sigaddset(&held, signal_number);
  sigprocmask(SIG_BLOCK, &held, &previous_);
}

EndingSignalsHeld::~EndingSignalsHeld() {
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

namespace {

/// Lets the signals that end the process remove what is pending first.
void CatchEndingSignals() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  struct sigaction action = {};
  action.sa_handler = RemovePendingNameAndEnd;
  sigfillset(&action.sa_mask);
  // Set and asked in one call; a signal inherited as ignored is ignored
  // again at once, and one that came meanwhile, held, is dropped so.
  EndingSignalsHeld held;
  for (const int signal_number : kEndingSignals) {
    struct sigaction previous;
    if (sigaction(signal_number, &action, &previous) == 0 &&
        previous.sa_handler == SIG_IGN) {
      sigaction(signal_number, &previous, nullptr);
    }
  }
}

bool standard_input_closed = false;
bool standard_output_closed = false;

/// Opens /dev/null on each standard descriptor that is closed.
void FillClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDIN_FILENO) standard_input_closed = true;
    if (fd == STDOUT_FILENO) standard_output_closed = true;
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd != fd && null_fd >= 0) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

}  // namespace

int AboveStandardDescriptors(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  close(fd);
  FillClosedStandardDescriptors();
  errno = error;
  return moved;
}

bool StandardInputWasClosed() { return standard_input_closed; }
bool StandardOutputWasClosed() { return standard_output_closed; }

#if defined(__linux__)
uid_t EffectiveUser() { return static_cast<uid_t>(getauxval(AT_EUID)); }
gid_t EffectiveGroup() { return static_cast<gid_t>(getauxval(AT_EGID)); }
#else
uid_t EffectiveUser() { return geteuid(); }
gid_t EffectiveGroup() { return getegid(); }
#endif

void PrepareSignals() {
  // A reader that went away is an error of the write, EPIPE, not a death.
  signal(SIGPIPE, SIG_IGN);
  if (getpid() == 1) CatchEndingSignals();
}

void SetPendingName(int directory, const char* name) {
  CatchEndingSignals();
  pending_directory = directory;
  std::strncpy(pending_name, name, sizeof pending_name - 1);
  name_pending = 1;
}

void ClearPendingName() { name_pending = 0; }

namespace {

/// The process that outlives a run killed by SIGKILL to do what the signal
/// handler does, and the pipe whose end tells it the run is over.
pid_t watcher = -1;
int watcher_pipe = -1;

/// Closes the descriptors from `low` to `high`: one by one, up to the
/// highest a process may have, where the system has no close_range
/// (before Linux 5.9).
void CloseFromTo(unsigned low, unsigned high) {
  if (close_range(low, high, 0) == 0) return;
  const long most = sysconf(_SC_OPEN_MAX);
  const unsigned last = most > 0 && static_cast<unsigned long>(most) <= high
                            ? static_cast<unsigned>(most) - 1
                            : high;
  for (unsigned fd = low; fd <= last; ++fd) close(static_cast<int>(fd));
}

/// Closes every descriptor but `kept` and `also`.
void CloseAllBut(int kept, int also) {
  const int low = kept < also ? kept : also;
  const int high = kept < also ? also : kept;
  if (low > 0) CloseFromTo(0, static_cast<unsigned>(low) - 1);
  if (high > low + 1) CloseFromTo(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1);
  CloseFromTo(static_cast<unsigned>(high) + 1, ~0U);
}

/// Starts a process of its own session that waits for the run to say it
/// is done with the file `fd`; where the run ends without saying so, it
/// empties the file and dates it `dated`. It holds the file's lock till
/// then, so that no other run comes between.
int StartWatcher(int fd, const timespec& dated) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return errno;
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    // No signal that can be held ends it before it has done its work: a
    // signal to the run's group or session, or to every process, leaves it.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    CloseAllBut(fd, ends[0]);
    char said = 0;
    ssize_t got;
    do {
      got = read(ends[0], &said, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1) {
      ftruncate(fd, 0);
      const timespec times[2] = {{0, UTIME_OMIT}, dated};
      futimens(fd, times);
    }
    _exit(0);
  }
  const int error = errno;
  close(ends[0]);
  if (child < 0) {
    close(ends[1]);
    return error;
  }
  watcher = child;
  watcher_pipe = ends[1];
  return 0;
}

void StopWatcher() {
  if (watcher < 0) return;
  // Told it is done or ended unheard: either way it leaves the file as the
  // run made it.
  if (write(watcher_pipe, "d", 1) != 1) kill(watcher, SIGKILL);
  close(watcher_pipe);
  while (waitpid(watcher, nullptr, 0) < 0 && errno == EINTR) {
  }
  watcher = -1;
}

}  // namespace

int SetPendingRewrite(int fd, const timespec& dated) {
  CatchEndingSignals();
  if (const int error = StartWatcher(fd, dated)) return error;
  rewritten_dated = dated;
  rewritten_fd = fd;
  return 0;
}

void ClearPendingRewrite(int fd) {
  if (rewritten_fd != fd) return;
  EndingSignalsHeld held;
  rewritten_fd = -1;
  StopWatcher();
}

std::string DirectoryPart(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string_view FilePart(std::string_view name) {
  return name.substr(name.rfind('/') + 1);  // npos + 1 is 0
}

int OpenDirectoryOf(const std::string& name) {
#if defined(O_PATH)
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  const std::string directory = DirectoryPart(name);
  if (directory.empty()) return AT_FDCWD;
  return AboveStandardDescriptors(open(directory.c_str(), kFlags));
}

void CloseDirectory(int directory) {
  if (directory != AT_FDCWD) close(directory);
}

namespace {

/// Whether what stands at `file_name` in `directory` belongs to `owner`.
bool IsOwnerOf(int directory, std::string_view file_name, uid_t owner) {
  const std::string name(file_name);
  struct stat info;
  return fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         info.st_uid == owner;
}

}  // namespace

ErrorCode OpenFailure(const std::string& name, int error) {
  if (error == ENOENT) {
    const std::string directory = DirectoryPart(name);
    struct stat info;
    if (!directory.empty() && stat(directory.c_str(), &info) != 0) return 3;
  }
  return MapErrno(error);
}

NameFound FreeTemporaryName(int directory, const char* name, std::string_view file_name) {
  int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && errno == EACCES) {
    fd = openat(directory, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  }
  if (fd < 0) return errno == ENOENT ? NameFound::kNothing : NameFound::kOther;
  fd = AboveStandardDescriptors(fd);
  NameFound found = NameFound::kOther;
  struct stat held;
  if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_nlink == 1 &&
      (held.st_uid == EffectiveUser() || IsOwnerOf(directory, file_name, held.st_uid))) {
    // A live run holds its file locked until it is done with the name.
    struct stat named;
    if (RetryInterrupted([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
      found = errno == EWOULDBLOCK ? NameFound::kHeld : NameFound::kOther;
    } else if (fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
      found = errno == ENOENT ? NameFound::kNothing : NameFound::kOther;
    } else if (named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      found = unlinkat(directory, name, 0) == 0 || errno == ENOENT ? NameFound::kLeftover
                                                                   : NameFound::kOther;
    } else {
      found = NameFound::kHeld;  // another run's new file, made meanwhile
    }
  }
  close(fd);
  return found;
}

}  // namespace mkrks
