// px_site: what one call site of a handler or reader says when it fails or
// finds nothing -- its log line, its reply text and its result code -- kept as
// data beside the statement it belongs to.
//
//   constexpr px_site k_rows_failed{
//       "84daab44_...:Failed to query data from tbl_material:{}",   // log; {} = database message
//       "62891f33_...:Failed to query data from tbl_material",      // reply text
//       px_result_code::DATABASE_FAILED};
//
// A site records where it is defined (std::source_location), and its log
// lines carry that file and line, so a line in the log leads to the site's
// statement. The log text may hold one "{}", which takes the argument given
// to logSite (the database's error message, or an empty text). The level is
// the caller's (critical for failures, warn for nothing found) unless the
// site names its own.
//
// Thread-safety: sites are constants; logSite writes to the default logger,
// which is thread-safe.
#pragma once

#include <spdlog/spdlog.h>

#include <source_location>
#include <string_view>

#include "server/protocol/px_result_code.h"

struct px_site {
  std::string_view log;
  std::string_view reply;
  px_result_code code = px_result_code::DATABASE_FAILED;
  // spdlog::level::off: the level the caller uses for this kind of outcome.
  spdlog::level::level_enum level = spdlog::level::off;
  // Where the site is defined. Kept as its file and line rather than as a
  // std::source_location object: g++ 12 places the latter's data of a static
  // member of a class template in a section it later discards (link error in
  // unoptimised builds).
  const char* file = std::source_location::current().file_name();
  unsigned line = std::source_location::current().line();
};

// Writes the site's log line at its own level, or at `fallback` when it names
// none. An empty log text writes nothing.
void logSite(const px_site& site, spdlog::level::level_enum fallback, std::string_view argument = {});
