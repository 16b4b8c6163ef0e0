/*
 * Writes byte strings to a log file in a temporary folder and checks the whole vector of lines
 * that dv_read_log_lines returns.
 */
#include "console/dv_log_reader.h"

#include <gtest/gtest.h>

#include "tests/console/temp_dir.h"

namespace {

using lines = std::vector<std::string>;

TEST(LogReader, LineEnds) {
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
      {"empty lines kept", "\n\nx\n", {"", "", "x"}},
      {"bytes kept as they stand", "[I] 服务器\tx\n", {"[I] 服务器\tx"}},
  };
  for (const row& r : rows) {
    // A new folder for each row, so no row reads the bytes of the one before.
    temp_dir dir;
    EXPECT_EQ(dv_read_log_lines(dir.write("quorvex_server.log", r.bytes)), r.expected) << r.name;
  }
}

TEST(LogReader, MissingOrUnreadableFileGivesNoLines) {
  temp_dir dir;
  // An empty vector is the same answer an empty file gives.
  EXPECT_TRUE(dv_read_log_lines(dir.path() / "quorvex_server.log").empty());
  EXPECT_TRUE(dv_read_log_lines(dir.path()).empty());  // a folder
}

}  // namespace
