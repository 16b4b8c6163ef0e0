// Stop signals of the server process.
//
// px_stop_signals blocks SIGTERM and SIGINT for the whole process and makes
// them readable from a signalfd, which the main thread polls beside its
// sockets: a signal then stops the server in order, as "TERMINATE" does,
// instead of killing it with requests in flight. SIGPIPE is ignored, so a
// write to a closed connection is an error return and never ends the process.
//
// The object must be made by the main thread before any other thread exists
// (threads inherit the blocked mask). The signals stay blocked for the rest
// of the process, so one arriving during shutdown does not cut it short.
//
// Thread-safety: one owner (the main thread).
#pragma once

#include <signal.h>

class px_stop_signals {
 public:
  px_stop_signals();
  ~px_stop_signals();
  px_stop_signals(const px_stop_signals&) = delete;
  px_stop_signals& operator=(const px_stop_signals&) = delete;

  // The descriptor that becomes readable when a stop signal is pending; -1
  // when no signalfd could be made (signals then keep their default action).
  int fd() const { return fd_; }

  // Takes one pending stop signal; its number, or 0 when none is pending.
  int take();

 private:
  int fd_ = -1;
};
