/*
 * Checks the text that reaches the log, in two ways. One test lets initLog write to a real file
 * and reads it back, so it sees the pattern and the escaping of line ends as stored. The other
 * captures lines in memory and looks for the source file that failures in the codec and in sending
 * name. Both swap the process-wide default logger and put the earlier one back.
 */
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <unistd.h>
#include <zmq.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "server/core/px_bufferPool.h"
#include "server/protocol/px_execute_info.h"
#include "server/protocol/px_msg.h"
#include "server/protocol/px_send_msg.h"
#include "server/runtime/px_logging.h"
#include "tests/server/runtime/log_capture.h"

namespace {

std::vector<std::string> readLines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ServerLog, EveryRecordIsOneLineInThePattern) {
  const auto file = std::filesystem::temp_directory_path() / ("qv_log_" + std::to_string(getpid()) + ".log");
  std::filesystem::remove(file);
  // Kept so that later tests do not log to the file, which is removed below.
  const auto previous = spdlog::default_logger();
  initLog(file.string());
  SPDLOG_CRITICAL("Failed: ERROR:  relation \"x\" does not exist\nLINE 1: select\r\n       ^");
  SPDLOG_WARN("name {} here", "two\nlines");
  spdlog::set_default_logger(previous);

  const std::vector<std::string> lines = readLines(file);
  std::filesystem::remove(file);
  // Two calls but three lines: lines[0] is written before them, during initLog, so the records
  // under test start at index 1.
  ASSERT_EQ(lines.size(), 3u);
  const std::regex pattern(
      R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} [+-]\d{2}:\d{2}\] \[[TDIWEC]\] \[logging_test\.cpp:\d+\] .*)");
  EXPECT_TRUE(std::regex_match(lines[1], pattern)) << lines[1];
  EXPECT_NE(lines[1].find(R"(does not exist\nLINE 1: select\r\n       ^)"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(R"(name two\nlines here)"), std::string::npos) << lines[2];
}

TEST(ServerLog, CodecAndSendFailuresNameTheirSource) {
  quorvex_test::log_capture capture("%L [%s:%#] %v");
  mx_executeInfo info;
  EXPECT_FALSE(msg::deserialized("\xc1", 1, info));
  const std::string text = capture.text();
  EXPECT_NE(text.find("E [px_msg.cpp:"), std::string::npos) << text;

  // A REP socket that has received nothing refuses to send.
  void* ctx = zmq_ctx_new();
  void* rep = zmq_socket(ctx, ZMQ_REP);
  px_bufferPool pool;
  EXPECT_FALSE(pool.sendMsg(rep, info, 0));
  zmq_close(rep);
  zmq_ctx_term(ctx);
  // Read again, because the earlier string is a copy taken before the send failed.
  const std::string after = capture.text();
  EXPECT_NE(after.find("C [px_bufferPool.cpp:"), std::string::npos) << after;
  EXPECT_NE(after.find("Failed to send msg:"), std::string::npos) << after;
}

}  // namespace
