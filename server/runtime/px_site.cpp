/*
 * Turns a constant site and a runtime argument into one log line, formatting the text here and
 * handing spdlog the finished result.
 */
#include "server/runtime/px_site.h"

#include <fmt/format.h>

#include <string>

void logSite(const px_site& site, spdlog::level::level_enum fallback, std::string_view argument) {
  if (site.log.empty()) return;
  const spdlog::level::level_enum level = site.level == spdlog::level::off ? fallback : site.level;
  const spdlog::source_loc where{site.file, static_cast<int>(site.line), ""};
  std::string line;
  try {
    line = fmt::format(fmt::runtime(site.log), argument);
  } catch (const fmt::format_error&) {
    line = std::string(site.log);  // a site text without a usable placeholder is logged as it stands
  }
  // The text passes as an argument of "{}", so braces left in it are not parsed again.
  spdlog::default_logger_raw()->log(where, level, "{}", line);
}
