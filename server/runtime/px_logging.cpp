#include "server/runtime/px_logging.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <iostream>

void initLog(const std::string& file_name) {
  try {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file_name, false);
    auto logger = std::make_shared<spdlog::logger>(px_logger_name, sink);
    logger->set_pattern(px_log_pattern);
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::trace);
    spdlog::set_default_logger(logger);
    SPDLOG_INFO("Succeed to init logger");
  } catch (const spdlog::spdlog_ex& e) {
    std::cout << "Failed to init logger: " << e.what() << std::endl;
  }
}
