/*
 * Compares before moving, so an unchanged log leaves the reader's selected line alone.
 */
#include "console/dv_log_view.h"

bool dv_log_view::replace(std::vector<std::string> lines) {
  if (lines == m_log_lines) return false;
  m_log_lines = std::move(lines);
  if (!m_log_lines.empty()) m_selected_log_line = static_cast<std::int32_t>(m_log_lines.size() - 1);
  return true;
}
