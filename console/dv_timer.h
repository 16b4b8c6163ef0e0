// A periodic timer: calls its callback again and again on a thread of its
// own, pausing for the interval before each call, and after each call asks
// the terminal loop to redraw.
//
// Thread-safety: start(), stop() and the destructor are called by the owner's
// thread only; the callback runs on the timer's thread and must take the
// locks its state needs. An exception from the callback (or from the redraw
// request) is written to stderr and ends the ticking; stop() still returns.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "console/dv_app.h"

class dv_timer {
 public:
  using callback = std::function<void()>;

  // Posts ftxui::Event::Custom to app after each tick.
  dv_timer(ftxui::App& app, std::chrono::milliseconds interval, callback cb);
  // Calls notify after each tick in place of posting to an application.
  dv_timer(callback notify, std::chrono::milliseconds interval, callback cb);
  ~dv_timer();
  dv_timer(const dv_timer&) = delete;
  dv_timer& operator=(const dv_timer&) = delete;

  // Starts the thread unless it is running already.
  void start();
  // Clears the running flag and joins the thread; waits for the current
  // pause and, if it had begun, the current callback.
  void stop();

 private:
  void loop();

  callback m_notify;
  std::chrono::milliseconds m_interval;
  callback m_callback;
  std::atomic<bool> m_running{false};
  std::thread m_thread;
};
