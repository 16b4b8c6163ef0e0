// What the console knows of the server's state, as the start/stop button
// and the state badge show it.
//
// A start or stop makes the state "busy" for 5 seconds: the button shows
// CHECKING and further clicks are ignored. Each status poll first sets label
// and badge from the previous probe, then records the new probe's answer, so
// the screen follows the server one poll behind.
//
// Thread-safety: none of its own; the owner guards it with its status mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "console/dv_i18n.h"
#include "console/dv_status_probe.h"

struct dv_server_status {
  using clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds busy_window{5};

  enum state : std::uint32_t { STATE_UNKNOWN = 0, STATE_RUNNING = 1, STATE_DEAD = 2 };

  bool m_busy = true;
  bool m_server_alive = false;
  clock::time_point m_last_toggle_time{};
  std::uint32_t m_toggle_label_key = dv_i18n_manager::CHECKING;
  std::uint32_t server_state = STATE_UNKNOWN;
  std::string m_server_version;

  // A click on start/stop at now: false (and nothing changes) while busy;
  // otherwise becomes busy and returns true. The caller then stops the
  // server when m_server_alive was set before the call, else starts it.
  bool accept_toggle(clock::time_point now);

  // Step 1 of a poll: label and state from the flags before this probe.
  void begin_poll(clock::time_point now);
  // The probe's outcome: alive or not; a version text replaces the last one.
  void record_probe(const dv_probe_result& result);
};

// Text key of the state badge for a server_state value.
dv_i18n_manager::Key dv_state_badge_key(std::uint32_t server_state);
