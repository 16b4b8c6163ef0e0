// Captures the default logger's lines (by default "<level letter> <message>",
// or in the pattern given) for the life of the object, then restores the
// previous default logger. The last 1024 lines are kept; reading them is safe
// while other threads log.
//
// Not thread-safe to construct or destroy while other threads log.
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace quorvex_test {

class log_capture {
 public:
  explicit log_capture(const std::string& pattern = "%L %v")
      : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1024)),
        previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_pattern(pattern);
    spdlog::set_default_logger(logger);
  }
  ~log_capture() { spdlog::set_default_logger(previous_); }
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  // The captured lines, each with its line end.
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  std::string text() const {
    std::string all;
    for (const std::string& line : lines()) all += line;
    return all;
  }
  // How many captured lines are `line` (given without its line end).
  int count(const std::string& line) const {
    const std::vector<std::string> all = lines();
    return static_cast<int>(std::count(all.begin(), all.end(), line + "\n"));
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace quorvex_test
