#include "platform/posix_support.h"

#include <fcntl.h>
#include <limits.h>
#if defined(__linux__)
#include <sys/auxv.h>
#endif
#include <sys/file.h>
#include <sys/socket.h>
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
/// handler does, and the socket whose end tells it the run is over.
pid_t watcher = -1;
int watcher_socket = -1;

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
/// then, so that no other run comes between. It is started once it has
/// left the run's process group and session, so that nothing sent to them
/// reaches it once the file is changed.
int StartWatcher(int fd, const timespec& dated) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return errno;
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    // No signal that can be held ends it before it has done its work: a
    // signal to every process leaves it too.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    CloseAllBut(fd, ends[0]);
    // A run that ended before it heard this never changed the file.
    if (send(ends[0], "r", 1, MSG_NOSIGNAL) != 1) _exit(0);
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
  char ready = 0;
  if (RetryInterrupted([&] { return read(ends[1], &ready, 1); }) != 1) {
    // It ended before it was ready: as if it could not be started.
    close(ends[1]);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return EAGAIN;
  }
  watcher = child;
  watcher_socket = ends[1];
  return 0;
}

void StopWatcher() {
  if (watcher < 0) return;
  // Told it is done or ended unheard: either way it leaves the file as the
  // run made it.
  if (send(watcher_socket, "d", 1, MSG_NOSIGNAL) != 1) kill(watcher, SIGKILL);
  close(watcher_socket);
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

bool WatcherLives() {
  if (watcher < 0) return true;
  // Its end of the socket closes as it ends: nothing to read then.
  char said = 0;
  return recv(watcher_socket, &said, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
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

namespace {

/// Opens what stands at `name` in `directory` to look at it, without
/// following a link or waiting; -1 with errno set.
int OpenToLookAt(int directory, const char* name) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = openat(directory, name, O_RDONLY | kFlags);
  if (fd < 0 && errno == EACCES) fd = openat(directory, name, O_WRONLY | kFlags);
  return AboveStandardDescriptors(fd);
}

/// Removes the name `name` in `directory` of the regular file open as
/// `fd`, found as `held`, unless a live run or another program holds a lock
/// on it: a run holds its new file locked from before it has a name.
NameFound RemoveUnlessLocked(int directory, const char* name, int fd, const struct stat& held) {
  struct stat named;
  if (RetryInterrupted([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    return errno == EWOULDBLOCK ? NameFound::kLocked : NameFound::kOther;
  }
  if (fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? NameFound::kNothing : NameFound::kOther;
  }
  if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
    return NameFound::kHeld;  // another run's new file, made meanwhile
  }
  return unlinkat(directory, name, 0) == 0 || errno == ENOENT ? NameFound::kLeftover
                                                              : NameFound::kOther;
}

}  // namespace

NameFound FreeTemporaryName(int directory, const char* name, std::string_view file_name) {
  const int fd = OpenToLookAt(directory, name);
  if (fd < 0) return errno == ENOENT ? NameFound::kNothing : NameFound::kOther;
  NameFound found = NameFound::kOther;
  struct stat held;
  if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_nlink == 1 &&
      (held.st_uid == EffectiveUser() || IsOwnerOf(directory, file_name, held.st_uid))) {
    found = RemoveUnlessLocked(directory, name, fd, held);
  }
  close(fd);
  return found;
}

int RemoveSwappedOut(int directory, const char* name) {
  // Anything but a regular file is no run's new file, and is not opened:
  // opening a device may do what the device does.
  struct stat found;
  if (fstatat(directory, name, &found, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  const int fd = S_ISREG(found.st_mode) ? OpenToLookAt(directory, name) : -1;
  if (fd < 0) {
    if (S_ISREG(found.st_mode) && errno == ENOENT) return 0;
    return unlinkat(directory, name, 0) == 0 || errno == ENOENT ? 0 : errno;
  }
  struct stat held;
  int error = 0;
  // What took the name meanwhile, if not a regular file, is left.
  if (fstat(fd, &held) != 0) {
    error = errno;
  } else if (S_ISREG(held.st_mode)) {
    // The run that put it in place holds it locked until its next call:
    // it is looked at again a few times, briefly, before it is left to a
    // live run or another program.
    NameFound found = RemoveUnlessLocked(directory, name, fd, held);
    for (int look = 0; look < 50 && found == NameFound::kLocked; ++look) {
      const timespec pause = {0, 200'000};
      nanosleep(&pause, nullptr);
      found = RemoveUnlessLocked(directory, name, fd, held);
    }
    if (found == NameFound::kOther) error = errno;
  }
  close(fd);
  return error;
}

}  // namespace mkrks
