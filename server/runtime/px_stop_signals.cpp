/*
 * Moves the two stop signals from asynchronous delivery to a descriptor: the constructor blocks
 * them and opens it, take() reads one record per call, and the destructor closes it without
 * unblocking.
 */
#include "server/runtime/px_stop_signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace {

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

px_stop_signals::px_stop_signals() {
  ::signal(SIGPIPE, SIG_IGN);
  const sigset_t set = stopSet();
  sigset_t previous;
  if (pthread_sigmask(SIG_BLOCK, &set, &previous) != 0) return;
  fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  // With no descriptor to read them from, blocked signals would go unnoticed, so the earlier mask
  // is restored.
  if (fd_ < 0) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

px_stop_signals::~px_stop_signals() {
  if (fd_ >= 0) ::close(fd_);
}

int px_stop_signals::take() {
  if (fd_ < 0) return 0;
  signalfd_siginfo info{};
  ssize_t n;
  do {
    // The descriptor is non-blocking: with nothing pending, read fails with EAGAIN and the result
    // is 0.
    n = ::read(fd_, &info, sizeof info);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}
