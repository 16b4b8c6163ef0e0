/*
 * Installs the process-wide spdlog logger and keeps a message with line breaks on one line of the
 * log file. initLog wraps the sink in a logger and makes it the default, after which records reach
 * sink_it_, which sends only messages holding a line break through px_one_line before formatting.
 * The base class holds its mutex around sink_it_ and flush_, so neither locks anything itself.
 */
#include "server/runtime/px_logging.h"

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <iostream>
#include <mutex>

namespace {

// The file sink (appending, as spdlog's basic file sink), writing each
// record's message on one line.
class px_one_line_file_sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit px_one_line_file_sink(const std::string& file_name) { file_.open(file_name, false); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view payload(msg.payload.data(), msg.payload.size());
    spdlog::memory_buf_t formatted;
    if (payload.find_first_of("\r\n") == std::string_view::npos) {
      formatter_->format(msg, formatted);
    } else {
      const std::string flat = px_one_line(payload);
      // The copy keeps the record's level, time and source location. Its payload only points into
      // flat, so flat must stay alive until format returns.
      spdlog::details::log_msg copy(msg);
      copy.payload = spdlog::string_view_t(flat.data(), flat.size());
      formatter_->format(copy, formatted);
    }
    file_.write(formatted);
  }
  void flush_() override { file_.flush(); }

 private:
  spdlog::details::file_helper file_;
};

}  // namespace

std::string px_one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

void initLog(const std::string& file_name) {
  try {
    auto sink = std::make_shared<px_one_line_file_sink>(file_name);
    auto logger = std::make_shared<spdlog::logger>(px_logger_name, sink);
    logger->set_pattern(px_log_pattern);
    logger->set_level(spdlog::level::info);
    // trace is the lowest level, so a record that passes the info filter is on its way to the file
    // before the logging call returns.
    logger->flush_on(spdlog::level::trace);
    spdlog::set_default_logger(logger);
    SPDLOG_INFO("Succeed to init logger");
  } catch (const spdlog::spdlog_ex& e) {
    std::cout << "Failed to init logger: " << e.what() << std::endl;
  }
}
