#include "console/dv_log_follower.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/console/temp_dir.h"

namespace {

using lines = std::vector<std::string>;

void append(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
}

TEST(LogFollower, LineEnds) {
  struct row {
    const char* name;
    std::string bytes;
    lines expected;
  };
  const row rows[] = {
      {"empty file", "", {}},
      {"final line feed adds no empty line", "a\nb\n", {"a", "b"}},
      {"no final line feed keeps the partial line", "a\nb", {"a", "b"}},
      {"carriage returns dropped", "a\r\nb\r\n", {"a", "b"}},
      {"only one carriage return dropped", "a\r\r\n", {"a\r"}},
      {"a partial line loses its carriage return too", "a\nb\r", {"a", "b"}},
      {"empty lines kept", "\n\nx\n", {"", "", "x"}},
      {"bytes kept as they stand", "[I] 服务器\tx\n", {"[I] 服务器\tx"}},
  };
  for (const row& r : rows) {
    temp_dir dir;
    dv_log_view view;
    dv_log_follower follower(dir.write("quorvex_server.log", r.bytes));
    follower.refresh(view);
    EXPECT_EQ(view.m_log_lines, r.expected) << r.name;
  }
}

TEST(LogFollower, MissingOrUnreadableFileGivesNoLines) {
  temp_dir dir;
  dv_log_view view;
  EXPECT_FALSE(dv_log_follower(dir.path() / "quorvex_server.log").refresh(view));
  EXPECT_FALSE(dv_log_follower(dir.path()).refresh(view));  // a folder
  EXPECT_TRUE(view.m_log_lines.empty());
}

// Appended bytes are read on their own and joined to a last line that had
// no line feed yet; bytes that only end the last line change nothing.
TEST(LogFollower, ReadsWhatWasAppended) {
  temp_dir dir;
  auto file = dir.write("quorvex_server.log", "a\nb");
  dv_log_view view;
  dv_log_follower follower(file);
  EXPECT_TRUE(follower.refresh(view));
  EXPECT_EQ(view.m_log_lines, (lines{"a", "b"}));
  EXPECT_EQ(view.m_selected_log_line, 1);

  view.m_selected_log_line = 0;  // the user scrolls up; the file stays
  EXPECT_FALSE(follower.refresh(view));
  EXPECT_EQ(view.m_selected_log_line, 0);

  struct step {
    std::string bytes;
    bool changed;
    lines expected;
  };
  const step steps[] = {
      {"c\nd\n", true, {"a", "bc", "d"}},      {"e", true, {"a", "bc", "d", "e"}},
      {"\r", false, {"a", "bc", "d", "e"}},    {"\n", false, {"a", "bc", "d", "e"}},
      {"\n", true, {"a", "bc", "d", "e", ""}}, {"f\r\ng", true, {"a", "bc", "d", "e", "", "f", "g"}},
  };
  for (const step& s : steps) {
    append(file, s.bytes);
    EXPECT_EQ(follower.refresh(view), s.changed) << s.bytes;
    EXPECT_EQ(view.m_log_lines, s.expected) << s.bytes;
    if (s.changed) {
      EXPECT_EQ(view.m_selected_log_line, static_cast<int>(s.expected.size()) - 1);
    }
  }
}

// A file that was replaced or shortened is read again from its top; one
// that vanished empties the list and keeps the selection index.
TEST(LogFollower, ReadsAReplacedOrShortenedFileAgain) {
  temp_dir dir;
  auto file = dir.write("quorvex_server.log", "one\ntwo\nthree\n");
  dv_log_view view;
  dv_log_follower follower(file);
  follower.refresh(view);

  dir.write("replacement.log", "one\ntwo\nthree\n");
  std::filesystem::rename(dir.path() / "replacement.log", file);
  EXPECT_FALSE(follower.refresh(view));  // the same lines

  dir.write("replacement.log", "new one\n");
  std::filesystem::rename(dir.path() / "replacement.log", file);
  EXPECT_TRUE(follower.refresh(view));
  EXPECT_EQ(view.m_log_lines, (lines{"new one"}));

  std::filesystem::resize_file(file, 0);
  append(file, "x\n");
  EXPECT_TRUE(follower.refresh(view));
  EXPECT_EQ(view.m_log_lines, (lines{"x"}));
  append(file, "y\n");
  EXPECT_TRUE(follower.refresh(view));
  EXPECT_EQ(view.m_log_lines, (lines{"x", "y"}));

  std::filesystem::remove(file);
  EXPECT_TRUE(follower.refresh(view));
  EXPECT_TRUE(view.m_log_lines.empty());
  EXPECT_EQ(view.m_selected_log_line, 1);
  append(file, "back\n");
  EXPECT_TRUE(follower.refresh(view));
  EXPECT_EQ(view.m_log_lines, (lines{"back"}));
}

// The view keeps the last lines only, both when a long file is first read
// and while it grows.
TEST(LogFollower, KeepsTheLastLines) {
  temp_dir dir;
  std::string log;
  for (int i = 0; i < 12345; ++i) log += "line " + std::to_string(i) + "\n";
  auto file = dir.write("quorvex_server.log", log);
  dv_log_view view;
  dv_log_follower follower(file);
  follower.refresh(view);
  ASSERT_EQ(view.m_log_lines.size(), dv_log_max_lines);
  EXPECT_EQ(view.m_log_lines.front(), "line 2345");
  EXPECT_EQ(view.m_log_lines.back(), "line 12344");

  dv_log_follower small(file, 3);
  dv_log_view small_view;
  small.refresh(small_view);
  append(file, "next\n");
  EXPECT_TRUE(small.refresh(small_view));
  EXPECT_EQ(small_view.m_log_lines, (lines{"line 12343", "line 12344", "next"}));
  EXPECT_EQ(small_view.m_selected_log_line, 2);
}

// New lines select the new last line while the view follows the log; while
// the reader holds an earlier line, that same line stays selected, also when
// lines drop off the top.
TEST(LogFollower, KeepsTheReadersLineWhileTheViewDoesNotFollow) {
  temp_dir dir;
  auto file = dir.write("quorvex_server.log", "l0\nl1\nl2\nl3\nl4\n");
  dv_log_view view;
  dv_log_follower follower(file, 5);
  follower.refresh(view);
  ASSERT_EQ(view.m_selected_log_line, 4);
  append(file, "l5\n");
  follower.refresh(view);
  EXPECT_EQ(view.m_log_lines[static_cast<size_t>(view.m_selected_log_line)], "l5");

  view.m_selected_log_line = 3;  // "l4", the reader's line
  view.m_follow = false;
  append(file, "l6\nl7\n");
  EXPECT_TRUE(follower.refresh(view));
  EXPECT_EQ(view.m_log_lines, (lines{"l3", "l4", "l5", "l6", "l7"}));
  EXPECT_EQ(view.m_log_lines[static_cast<size_t>(view.m_selected_log_line)], "l4");

  view.m_follow = true;
  append(file, "l8\n");
  follower.refresh(view);
  EXPECT_EQ(view.m_log_lines[static_cast<size_t>(view.m_selected_log_line)], "l8");
}

}  // namespace
