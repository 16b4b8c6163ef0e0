#include "console/dv_log_menu.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <ftxui/component/event.hpp>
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

// The menu with the log view's own keys and its scrolling frame.
class log_view_menu : public ftxui::ComponentBase {
 public:
  log_view_menu(ftxui::Component menu, dv_log_view& view, dv_log_menu_exits exits)
      : m_view(view), m_exits(std::move(exits)) {
    Add(std::move(menu));
  }

  ftxui::Element Render() override {
    m_view.m_follow = !Focused();
    return ChildAt(0)->Render() | ftxui::vscroll_indicator | ftxui::yframe | ftxui::reflect(m_visible);
  }

  bool OnEvent(ftxui::Event event) override {
    if (Focused() && !event.is_mouse()) {
      if (event == ftxui::Event::Tab || event == ftxui::Event::Escape) return leave(m_exits.forward);
      if (event == ftxui::Event::TabReverse) return leave(m_exits.backward);
      if (event == ftxui::Event::PageUp) return move_selection(-page_rows());
      if (event == ftxui::Event::PageDown) return move_selection(page_rows());
    }
    const bool handled = ChildAt(0)->OnEvent(event);
    m_view.m_follow = !Focused();
    return handled;
  }

 private:
  int page_rows() const { return std::max(1, m_visible.y_max - m_visible.y_min + 1); }

  bool move_selection(int rows) {
    const int last = static_cast<int>(m_view.m_log_lines.size()) - 1;
    if (last < 0) return true;
    m_view.m_selected_log_line = std::clamp(m_view.m_selected_log_line + rows, 0, last);
    return true;
  }

  bool leave(const std::function<void()>& exit) {
    if (!m_view.m_log_lines.empty())
      m_view.m_selected_log_line = static_cast<std::int32_t>(m_view.m_log_lines.size() - 1);
    m_view.m_follow = true;
    if (exit) exit();
    return true;
  }

  dv_log_view& m_view;
  dv_log_menu_exits m_exits;
  ftxui::Box m_visible;
};

}  // namespace

ftxui::Component dv_log_menu(dv_log_view& view, std::recursive_mutex& log_mutex, dv_log_menu_exits exits) {
  ftxui::MenuOption option = ftxui::MenuOption::Vertical();
  option.entries_option.transform = log_entry;
  auto menu = ftxui::Menu(&view.m_log_lines, &view.m_selected_log_line, option);
  return dv_locked(std::make_shared<log_view_menu>(std::move(menu), view, std::move(exits)), log_mutex);
}
