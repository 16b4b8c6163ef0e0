#include "console/dv_log_menu.h"

#include <gtest/gtest.h>

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/screen.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "tests/console/screen_text.h"

namespace {

// The console's log window under a focusable button, drawn into a screen of
// fixed size as the frame draws it.
struct log_window_fixture {
  std::recursive_mutex mutex;
  dv_log_view view;
  ftxui::Component button = ftxui::Button("button", [] {});
  ftxui::Component menu = dv_log_menu(view, mutex);
  ftxui::Component root = ftxui::Container::Vertical({button, menu});

  explicit log_window_fixture(int lines) {
    std::vector<std::string> log;
    for (int i = 0; i < lines; ++i) log.push_back("log line " + std::to_string(i) + " end");
    view.replace(std::move(log));
  }

  // The rows of the log window, drawn 60 columns wide and 12 rows high.
  std::vector<std::string> draw() {
    std::lock_guard lock(mutex);
    auto screen = ftxui::Screen::Create(ftxui::Dimension::Fixed(60), ftxui::Dimension::Fixed(12));
    ftxui::Element frame = ftxui::vbox({
        root->ChildAt(0)->Render(),
        ftxui::window(ftxui::text("log"), menu->Render()) | ftxui::flex,
    });
    ftxui::Render(screen, frame);
    return screen_rows(screen);
  }
};

int rows_with(const std::vector<std::string>& rows, const std::string& needle) {
  int n = 0;
  for (const auto& row : rows) n += row.find(needle) != std::string::npos;
  return n;
}

// The focus starts on a button above the log: the window must still show
// the selected last line, not the top of the file.
TEST(LogMenu, ShowsTheSelectedLastLineWithoutTheFocus) {
  log_window_fixture f(300);
  ASSERT_TRUE(f.button->Focused());
  auto rows = f.draw();
  EXPECT_EQ(rows_with(rows, "> log line 299 end"), 1) << joined_rows(rows);
  EXPECT_EQ(rows_with(rows, "log line 0 end"), 0) << joined_rows(rows);

  // A new line appended by the server is shown the same way.
  std::vector<std::string> grown = f.view.m_log_lines;
  grown.push_back("the newest line");
  f.view.replace(std::move(grown));
  rows = f.draw();
  EXPECT_EQ(rows_with(rows, "> the newest line"), 1) << joined_rows(rows);
}

// After the user moved through the log in the menu, a refresh selects the
// new last line: that line alone is marked, no other line stays highlighted.
TEST(LogMenu, MarksOnlyTheSelectedLine) {
  log_window_fixture f(50);
  f.root->SetActiveChild(f.menu);
  ASSERT_TRUE(f.menu->Focused());
  for (int i = 0; i < 3; ++i) f.root->OnEvent(ftxui::Event::ArrowUp);
  EXPECT_EQ(f.view.m_selected_log_line, 46);
  auto rows = f.draw();
  EXPECT_EQ(rows_with(rows, "> "), 1) << joined_rows(rows);
  EXPECT_EQ(rows_with(rows, "> log line 46 end"), 1) << joined_rows(rows);

  std::vector<std::string> grown = f.view.m_log_lines;
  grown.push_back("the newest line");
  f.view.replace(std::move(grown));
  rows = f.draw();
  EXPECT_EQ(rows_with(rows, "> "), 1) << joined_rows(rows);
  EXPECT_EQ(rows_with(rows, "> the newest line"), 1) << joined_rows(rows);
  EXPECT_EQ(rows_with(rows, "[inverted]"), 0) << joined_rows(rows);
}

// The user's own selection stays in view while the file does not change.
TEST(LogMenu, KeepsTheUsersSelectionInView) {
  log_window_fixture f(300);
  f.root->SetActiveChild(f.menu);
  f.root->OnEvent(ftxui::Event::Home);
  auto rows = f.draw();
  EXPECT_EQ(rows_with(rows, "> log line 0 end"), 1) << joined_rows(rows);
  EXPECT_EQ(rows_with(rows, "log line 299 end"), 0) << joined_rows(rows);
}

// Tab and Esc leave the focused log view forwards, Shift+Tab backwards; each
// selects the last line again.
TEST(LogMenu, TabShiftTabAndEscLeaveTheLogView) {
  struct exit_case {
    ftxui::Event key;
    int forward, backward;
  };
  const exit_case cases[] = {
      {ftxui::Event::Tab, 1, 0}, {ftxui::Event::Escape, 1, 0}, {ftxui::Event::TabReverse, 0, 1}};
  for (const auto& c : cases) {
    std::recursive_mutex mutex;
    dv_log_view view;
    view.replace({"a", "b", "c", "d"});
    int forward = 0, backward = 0;
    auto button = ftxui::Button("button", [] {});
    auto menu = dv_log_menu(view, mutex, {[&] { ++forward, button->TakeFocus(); }, [&] { ++backward; }});
    auto root = ftxui::Container::Vertical({button, menu});
    root->SetActiveChild(menu);
    root->OnEvent(ftxui::Event::ArrowUp);
    ASSERT_EQ(view.m_selected_log_line, 2);
    EXPECT_TRUE(root->OnEvent(c.key));
    EXPECT_EQ(forward, c.forward) << c.key.input();
    EXPECT_EQ(backward, c.backward) << c.key.input();
    EXPECT_EQ(view.m_selected_log_line, 3) << c.key.input();
    EXPECT_TRUE(view.following());
  }
}

// PageUp and PageDown move the selection by the rows the window shows, not
// by the length of the whole log.
TEST(LogMenu, PageKeysMoveByTheVisibleRows) {
  log_window_fixture f(300);
  f.root->SetActiveChild(f.menu);
  f.draw();  // the window shows 12 - 3 (button) - 2 (border) = 7 rows
  f.root->OnEvent(ftxui::Event::PageUp);
  EXPECT_EQ(f.view.m_selected_log_line, 299 - 7);
  f.root->OnEvent(ftxui::Event::PageUp);
  EXPECT_EQ(f.view.m_selected_log_line, 299 - 14);
  f.root->OnEvent(ftxui::Event::PageDown);
  EXPECT_EQ(f.view.m_selected_log_line, 299 - 7);
  auto rows = f.draw();
  EXPECT_EQ(rows_with(rows, "> log line 292 end"), 1) << joined_rows(rows);
}

// The view follows the log unless the focused log view's selection is away
// from the last line (the follower then keeps the reader's line).
TEST(LogMenu, FollowsTheLogExceptWhileTheFocusedViewReadsAnEarlierLine) {
  log_window_fixture f(50);
  f.draw();
  EXPECT_TRUE(f.view.following());  // no focus
  f.root->SetActiveChild(f.menu);
  f.draw();
  EXPECT_TRUE(f.view.following());  // focused, at the last line
  for (int i = 0; i < 5; ++i) f.root->OnEvent(ftxui::Event::ArrowUp);
  EXPECT_FALSE(f.view.following());
  f.draw();
  EXPECT_FALSE(f.view.following());
  f.root->OnEvent(ftxui::Event::End);
  EXPECT_TRUE(f.view.following());
  f.root->OnEvent(ftxui::Event::ArrowUp);
  f.button->TakeFocus();
  f.draw();
  EXPECT_TRUE(f.view.following());  // the focus went elsewhere
}

}  // namespace
