#include "console/dv_platform.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <system_error>

#include "console/dv_unique_fd.h"

extern char** environ;

std::filesystem::path dv_executable_dir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

namespace {

// Reports errno to the parent through the pipe and ends the child.
[[noreturn]] void child_fail(int report_fd) {
  int error = errno;
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// Marks every descriptor from 3 on close-on-exec, so only stdio survives exec.
void close_inherited_on_exec() {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  long max_fd = ::sysconf(_SC_OPEN_MAX);
  if (max_fd < 0) max_fd = 65536;
  for (int fd = 3; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Runs in the grandchild: everything here is async-signal-safe.
[[noreturn]] void exec_server(const char* program, const char* cwd, int report_fd) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);

  if (::chdir(cwd) != 0) child_fail(report_fd);
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) child_fail(report_fd);
  for (int target = 0; target <= 2; ++target)
    if (::dup2(null_fd, target) < 0) child_fail(report_fd);
  if (null_fd > 2) ::close(null_fd);
  close_inherited_on_exec();

  char* const argv[] = {const_cast<char*>(program), nullptr};
  ::execve(program, argv, environ);
  child_fail(report_fd);
}

}  // namespace

bool dv_start_detached(const std::filesystem::path& program, const std::filesystem::path& cwd) {
  std::error_code ec;
  if (!std::filesystem::exists(program, ec) || ec) return false;
  const std::string program_text = program.string();
  const std::string cwd_text = cwd.string();

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  dv_unique_fd report_read(pipe_fds[0]);
  dv_unique_fd report_write(pipe_fds[1]);

  pid_t middle = ::fork();
  if (middle < 0) return false;
  if (middle == 0) {
    // The middle process leaves the console's session and forks the server,
    // then ends at once, so the server is adopted and never becomes a zombie.
    if (::setsid() < 0) child_fail(report_write.get());
    pid_t server = ::fork();
    if (server < 0) child_fail(report_write.get());
    if (server == 0) exec_server(program_text.c_str(), cwd_text.c_str(), report_write.get());
    ::_exit(0);
  }
  report_write.reset();

  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }

  // The write end closes on a successful exec; a failure sends its errno.
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}
