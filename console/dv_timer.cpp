/*
 * Runs a callback periodically on its own thread, with m_running as the signal between owner and
 * thread.
 */
#include "console/dv_timer.h"

#include <exception>
#include <iostream>
#include <utility>

#include <ftxui/component/event.hpp>

// The lambda keeps a reference, so app must outlive the ticking.
dv_timer::dv_timer(ftxui::App& app, std::chrono::milliseconds interval, callback cb)
    : dv_timer([&app] { app.PostEvent(ftxui::Event::Custom); }, interval, std::move(cb)) {}

dv_timer::dv_timer(callback notify, std::chrono::milliseconds interval, callback cb)
    : m_notify(std::move(notify)), m_interval(interval), m_callback(std::move(cb)) {}

// Destroying a joinable std::thread would end the program, hence the stop.
dv_timer::~dv_timer() { stop(); }

void dv_timer::start() {
  if (m_running.exchange(true)) return;
  if (m_thread.joinable()) m_thread.join();
  m_thread = std::thread([this] { loop(); });
}

void dv_timer::stop() {
  // After an exception the flag is still set, so this call still joins the finished thread;
  // start() does nothing until then.
  if (!m_running.exchange(false)) return;
  if (m_thread.joinable()) m_thread.join();
}

void dv_timer::loop() {
  try {
    while (m_running.load()) {
      if (m_interval.count() > 0) std::this_thread::sleep_for(m_interval);
      // A stop during the pause must not trigger one more callback.
      if (!m_running.load()) return;
      if (m_callback) m_callback();
      if (m_notify) m_notify();
    }
  } catch (const std::exception& e) {
    std::cerr << "dv_timer thread exception: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "dv_timer thread: unknown exception" << std::endl;
  }
}
