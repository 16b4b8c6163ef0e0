// The lines of the server's log as the log view shows them, with the
// selected line. While the view follows the log (m_follow, or the selection
// on the last line) a change selects the new last line; while the user reads
// an earlier line in the focused log view, a change keeps that line selected.
//
// Thread-safety: none of its own; the owner guards it with its log mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct dv_log_view {
  std::vector<std::string> m_log_lines;
  std::int32_t m_selected_log_line = 0;
  // False while the log view has the focus away from the last line (the
  // log menu sets it as it is drawn and handles events).
  bool m_follow = true;

  bool at_last_line() const {
    return m_log_lines.empty() || m_selected_log_line >= static_cast<std::int32_t>(m_log_lines.size()) - 1;
  }
  bool following() const { return m_follow || at_last_line(); }

  // Replaces the lines when they differ from the shown ones and selects the
  // last line (an empty list keeps the index). False when nothing changed.
  bool replace(std::vector<std::string> lines);
};
