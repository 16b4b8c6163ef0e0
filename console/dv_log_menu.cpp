#include "console/dv_log_menu.h"

#include <ftxui/dom/elements.hpp>

#include "console/dv_locked_component.h"

namespace {

// The mark follows the selection only: the menu's own highlight of the entry
// under its keyboard or mouse cursor would mark a second line once the log
// timer moves the selection to a new last line.
ftxui::Element log_entry(const ftxui::EntryState& state) {
  if (!state.active) return ftxui::text("  " + state.label);
  return ftxui::text("> " + state.label) | ftxui::bold | ftxui::focus;
}

}  // namespace

ftxui::Component dv_log_menu(dv_log_view& view, std::recursive_mutex& log_mutex) {
  ftxui::MenuOption option = ftxui::MenuOption::Vertical();
  option.entries_option.transform = log_entry;
  return dv_locked(ftxui::Menu(&view.m_log_lines, &view.m_selected_log_line, option), log_mutex);
}
