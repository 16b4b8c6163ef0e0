// px_timestamp: a wall-clock time point with microsecond ticks and the fixed
// local-time text form "%Y-%m-%d %H:%M:%S" (whole seconds). Parsing lets the
// C library decide daylight-saving time, so text and time point round-trip
// all year. A text that does not parse throws std::runtime_error "Failed to
// parse time string" and leaves the object unchanged.
//
// Thread safety: a plain value. The conversions use the process's time zone
// (localtime_r, mktime); changing TZ while other threads convert is unsafe.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

class px_timestamp {
 public:
  using time_point = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
  static constexpr const char* m_format_string = "%Y-%m-%d %H:%M:%S";

  // Now.
  px_timestamp();
  explicit px_timestamp(time_point point) : m_point(point) {}
  explicit px_timestamp(const std::string& text) : m_point(string_to_time_point(text)) {}

  void set_time_point(time_point point) { m_point = point; }
  time_point get_time_point() const { return m_point; }
  void from_string(const std::string& text) { m_point = string_to_time_point(text); }
  std::string to_string() const { return time_point_to_string(m_point); }

  static time_point string_to_time_point(const std::string& text);
  static std::string time_point_to_string(time_point point);

  // Adds whole seconds; throws std::overflow_error when the ticks would
  // leave the signed 64-bit range.
  px_timestamp& operator+=(uint64_t seconds);
  px_timestamp operator+(uint64_t seconds) const {
    px_timestamp later(*this);
    return later += seconds;
  }

  friend auto operator<=>(const px_timestamp&, const px_timestamp&) = default;
  friend bool operator==(const px_timestamp&, const px_timestamp&) = default;

  friend std::ostream& operator<<(std::ostream& out, const px_timestamp& stamp) {
    return out << stamp.to_string();
  }

 private:
  time_point m_point;
};
