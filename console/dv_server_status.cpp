/*
 * Turns clicks, elapsed time and probe answers into the button label and badge. A click raises
 * m_busy; once a later poll has lowered it, m_server_alive decides what begin_poll shows.
 */
#include "console/dv_server_status.h"

bool dv_server_status::accept_toggle(clock::time_point now) {
  if (m_busy) return false;
  m_busy = true;
  m_last_toggle_time = now;
  return true;
}

void dv_server_status::begin_poll(clock::time_point now) {
  if (m_busy) {
    if (now - m_last_toggle_time < busy_window) {
      m_toggle_label_key = dv_i18n_manager::CHECKING;
      server_state = STATE_UNKNOWN;
    } else {
      // Only the flag changes here. After a click at 0 s, a poll at 4 s shows CHECKING, one at 5 s
      // clears the flag, and the next shows the server's state.
      m_busy = false;
    }
  } else if (m_server_alive) {
    m_toggle_label_key = dv_i18n_manager::STOP_SERVER;
    server_state = STATE_RUNNING;
  } else {
    m_toggle_label_key = dv_i18n_manager::START_SERVER;
    server_state = STATE_DEAD;
  }
}

void dv_server_status::record_probe(const dv_probe_result& result) {
  m_server_alive = result.alive;
  // An answer without a version keeps the last known text.
  if (result.alive && result.version) m_server_version = *result.version;
}

dv_i18n_manager::Key dv_state_badge_key(std::uint32_t server_state) {
  switch (server_state) {
    case dv_server_status::STATE_RUNNING:
      return dv_i18n_manager::RUNNING;
    case dv_server_status::STATE_DEAD:
      return dv_i18n_manager::DEAD;
    default:
      return dv_i18n_manager::UNKNOWN;
  }
}
