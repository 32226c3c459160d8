/*
 * Runs a program in a forked child and gathers its output and how it ended. The child rewires its
 * descriptors, drops privileges, sets limits and execs, while the parent drains both pipes before
 * it waits. A checked setup step that fails ends the child with 125, a failed exec with 127.
 */
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/run_program.h"

namespace mkrks {
namespace {

// An empty limit keeps the inherited one; soft and hard are set alike, so an unprivileged program
// cannot raise it again.
void SetLimit(int resource, const std::optional<rlim_t>& limit) {
  if (!limit) return;
  const rlimit value = {*limit, *limit};
  if (setrlimit(resource, &value) != 0) _exit(125);
}

/// In the child: everything the options ask for, then the program.
[[noreturn]] void ExecChild(const std::vector<std::string>& arguments,
                            const RunOptions& options, int out_fd, int err_fd,
                            int broken_fd) {
  // Made before the limits, under which the test's own allocator may fail.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  if (chdir(options.directory.c_str()) != 0) _exit(125);
  // Opened after chdir, so a relative path starts from options.directory.
  const int in = open(options.standard_input.empty() ? "/dev/null" : options.standard_input.c_str(),
                      O_RDONLY);
  if (in < 0) _exit(125);
  dup2(in, STDIN_FILENO);
  if (options.standard_input_closed) close(STDIN_FILENO);
  dup2(err_fd, STDERR_FILENO);
  switch (options.standard_output) {
    case StandardOutput::kCaptured: dup2(out_fd, STDOUT_FILENO); break;
    case StandardOutput::kMissing: close(STDOUT_FILENO); break;
    case StandardOutput::kWithStandardError:
      dup2(err_fd, STDOUT_FILENO);
      break;
    case StandardOutput::kDevFull: {
      const int full = open("/dev/full", O_WRONLY);
      dup2(full, STDOUT_FILENO);
      break;
    }
    case StandardOutput::kBrokenPipe: dup2(broken_fd, STDOUT_FILENO); break;
  }
  // A spare write end left in the program would keep ReadAll waiting even after the program closed
  // its own output.
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  // An ignored signal stays ignored across exec, so a write past the file size limit fails with an
  // error instead of killing the program.
  signal(SIGXFSZ, options.ignore_file_size_signal ? SIG_IGN : SIG_DFL);
  if (options.unprivileged) {
    if (const auto user = UnprivilegedUser()) {
      // The group goes first: once the user is no longer root, setgid would be refused.
      if (setgid(user->second) != 0 || setuid(user->first) != 0) _exit(125);
    }
  }
  SetLimit(RLIMIT_CORE, 0);  // a death by SIGQUIT leaves no core file
  SetLimit(RLIMIT_FSIZE, options.file_size_limit);
  SetLimit(RLIMIT_AS, options.address_space_limit);
  SetLimit(RLIMIT_NOFILE, options.open_files_limit);
  execv(argv[0], argv.data());
  _exit(127);
}

/// Reads both pipes to their ends.
void ReadAll(int out_fd, int err_fd, std::string& out, std::string& err) {
  // Both pipes are polled together, as draining one to its end first could leave the program
  // blocked on the other, full one.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        // poll passes over a negative descriptor, so a finished pipe can keep its slot.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

std::optional<std::pair<uid_t, gid_t>> UnprivilegedUser() {
  if (geteuid() != 0) return std::nullopt;
  const passwd* user = getpwnam("nobody");
  if (user == nullptr || user->pw_uid == 0) return std::nullopt;
  return std::make_pair(user->pw_uid, user->pw_gid);
}

ProgramRun RunProgram(const std::vector<std::string>& arguments,
                      const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  int broken_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(broken_pipe) != 0) {
    std::abort();
  }
  close(broken_pipe[0]);  // its reader is gone before the program starts
  const pid_t pid = fork();
  if (pid == 0) {
    ExecChild(arguments, options, out_pipe[1], err_pipe[1], broken_pipe[1]);
  }
  // Unless the parent closes its write ends, ReadAll never sees the end of either pipe.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(broken_pipe[1]);
  // Called before any output is read, so a program that fills a pipe stays blocked until this
  // returns.
  if (options.while_running) options.while_running(pid);
  ProgramRun run;
  ReadAll(out_pipe[0], err_pipe[0], run.standard_output, run.standard_error);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

}  // namespace mkrks
