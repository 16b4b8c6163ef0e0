// The lines of the server's log as the log view shows them, with the
// selected line.
//
// Thread-safety: none of its own; the owner guards it with its log mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct dv_log_view {
  std::vector<std::string> m_log_lines;
  std::int32_t m_selected_log_line = 0;

  // Replaces the lines when they differ from the shown ones and selects the
  // last line (an empty list keeps the index). False when nothing changed.
  bool replace(std::vector<std::string> lines);
};
