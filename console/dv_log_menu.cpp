#include "console/dv_log_menu.h"

#include <memory>
#include <string>
#include <utility>

#include <ftxui/dom/elements.hpp>
#include <ftxui/dom/node.hpp>
#include <ftxui/screen/screen.hpp>

#include "console/dv_locked_component.h"

namespace {

// One log line. The log window shows a few dozen of the view's thousands of
// lines, so a line is measured and drawn only when it lies inside the part
// of the screen being drawn; it asks for no width of its own (the window
// cuts long lines at its edge either way).
class log_line : public ftxui::Node {
 public:
  explicit log_line(std::string text) : m_text(std::move(text)) {}

  void ComputeRequirement() override {
    requirement_ = {};
    requirement_.min_y = 1;
  }

  void Render(ftxui::Screen& screen) override {
    const ftxui::Box& visible = screen.stencil;
    if (box_.y_max < visible.y_min || box_.y_min > visible.y_max || box_.x_min > visible.x_max) return;
    ftxui::Element text = ftxui::text(m_text);
    text->ComputeRequirement();
    text->SetBox(box_);
    text->Render(screen);
  }

 private:
  std::string m_text;
};

ftxui::Element line(std::string text) { return std::make_shared<log_line>(std::move(text)); }

// The mark follows the selection only: the menu's own highlight of the entry
// under its keyboard or mouse cursor would mark a second line once the log
// timer moves the selection to a new last line.
ftxui::Element log_entry(const ftxui::EntryState& state) {
  if (!state.active) return line("  " + state.label);
  return line("> " + state.label) | ftxui::bold | ftxui::focus;
}

}  // namespace

ftxui::Component dv_log_menu(dv_log_view& view, std::recursive_mutex& log_mutex) {
  ftxui::MenuOption option = ftxui::MenuOption::Vertical();
  option.entries_option.transform = log_entry;
  return dv_locked(ftxui::Menu(&view.m_log_lines, &view.m_selected_log_line, option), log_mutex);
}
