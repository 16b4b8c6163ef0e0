/*
 * Converts between local-time text and microsecond time points, and adds seconds with an overflow
 * check. Both directions share m_format_string, so the fraction of a second is lost in text.
 * Failed parsing or adding throws before any member is assigned.
 */
#include "server/core/px_timestamp.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <stdexcept>

namespace {

constexpr const char* kParseMessage = "Failed to parse time string";

}  // namespace

px_timestamp::px_timestamp()
    : m_point(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now())) {}

px_timestamp::time_point px_timestamp::string_to_time_point(const std::string& text) {
  std::tm fields{};
  if (strptime(text.c_str(), m_format_string, &fields) == nullptr) throw std::runtime_error(kParseMessage);
  // Let the C library decide whether daylight-saving time applies at that
  // moment, so that printing gives back the same wall-clock text.
  fields.tm_isdst = -1;
  // mktime's -1 is also a real time, one second before the epoch, so only errno, cleared
  // beforehand, can mark a failure.
  errno = 0;
  const std::time_t seconds = std::mktime(&fields);
  if (seconds == static_cast<std::time_t>(-1) && errno != 0) throw std::runtime_error(kParseMessage);
  return time_point(std::chrono::seconds(seconds));
}

std::string px_timestamp::time_point_to_string(time_point point) {
  // Floor, not truncation, keeps times before the epoch in the right second: -0.5 s becomes -1,
  // not 0.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(point);
  const std::time_t raw = static_cast<std::time_t>(seconds.time_since_epoch().count());
  std::tm fields{};
  if (localtime_r(&raw, &fields) == nullptr) return {};
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, m_format_string, &fields);
  return std::string(text, length);
}

px_timestamp& px_timestamp::operator+=(uint64_t seconds) {
  constexpr uint64_t kTicksPerSecond = 1000000;
  int64_t ticks = 0;
  // The first test keeps the multiplication in range (at most 9223372036854 seconds); only then
  // can the addition be checked.
  if (seconds > static_cast<uint64_t>(INT64_MAX) / kTicksPerSecond ||
      __builtin_add_overflow(m_point.time_since_epoch().count(),
                             static_cast<int64_t>(seconds * kTicksPerSecond), &ticks))
    throw std::overflow_error("Timestamp overflow when adding seconds");
  m_point = time_point(std::chrono::microseconds(ticks));
  return *this;
}
