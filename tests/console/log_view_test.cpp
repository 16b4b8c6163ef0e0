#include "console/dv_log_view.h"

#include <gtest/gtest.h>

namespace {

TEST(LogView, FollowsTheEndOfTheLog) {
  dv_log_view view;
  EXPECT_FALSE(view.replace({}));  // no file: stays empty without a redraw

  EXPECT_TRUE(view.replace({"a", "b"}));
  EXPECT_EQ(view.m_selected_log_line, 1);

  view.m_selected_log_line = 0;  // the user scrolls up
  EXPECT_FALSE(view.replace({"a", "b"}));
  EXPECT_EQ(view.m_selected_log_line, 0);

  EXPECT_TRUE(view.replace({"a", "b", "c"}));  // a new line takes the selection
  EXPECT_EQ(view.m_selected_log_line, 2);

  EXPECT_TRUE(view.replace({"a", "B", "c"}));  // same count, other bytes
  EXPECT_EQ(view.m_log_lines[1], "B");

  EXPECT_TRUE(view.replace({}));  // the file was deleted
  EXPECT_TRUE(view.m_log_lines.empty());
  EXPECT_EQ(view.m_selected_log_line, 2);
}

}  // namespace
