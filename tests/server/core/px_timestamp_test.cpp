/*
 * Checks a timestamp that is read and printed as local time but held as a point in time. Results
 * therefore depend on the process's time zone, and tests that compare fixed texts or epoch values
 * set it first through a guard object. The rest covers refused texts, adding seconds with overflow
 * checks, and comparison below the precision of the text form.
 */
#include "server/core/px_timestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/exception_text.h"

namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

// Sets the process's time zone for one test and restores it afterwards.
class scoped_time_zone {
 public:
  explicit scoped_time_zone(const char* zone) {
    // The old value is copied because setenv may invalidate the pointer that getenv returned.
    const char* old = std::getenv("TZ");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    setenv("TZ", zone, 1);
    // The C library must be told to read TZ again.
    tzset();
  }
  // A variable that was unset is removed again rather than set to empty, which could mean a
  // different zone.
  ~scoped_time_zone() {
    if (had_old_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_old_ = false;
  std::string old_;
};

// Central European time with its summer time, written as a POSIX rule so the
// test needs no zone database.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

std::string parse_message(const std::string& text) {
  return quorvex_test::exception_text<std::runtime_error>([&] { px_timestamp stamp(text); });
}

// In UTC0 local time equals UTC, so texts can be compared with epoch seconds directly. The case
// one second before the epoch matters because its value, -1, is also the error result of C
// functions such as mktime.
TEST(PxTimestamp, ParsesAndPrintsInUtc) {
  scoped_time_zone zone("UTC0");
  struct {
    const char* text;
    int64_t epoch_seconds;
    const char* printed;
  } const cases[] = {
      {"2024-05-01 08:30:00", 1714552200, "2024-05-01 08:30:00"},
      {"1970-01-01 00:00:00", 0, "1970-01-01 00:00:00"},
      {"1969-12-31 23:59:59", -1, "1969-12-31 23:59:59"},
      {"2024-05-01 08:30:00.123+08", 1714552200, "2024-05-01 08:30:00"},  // the rest is ignored
      {"2024-02-30 00:00:00", 1709251200, "2024-03-01 00:00:00"},         // normalised
  };
  for (const auto& c : cases) {
    const px_timestamp stamp{std::string(c.text)};
    EXPECT_EQ(stamp.get_time_point().time_since_epoch(), microseconds(seconds(c.epoch_seconds))) << c.text;
    EXPECT_EQ(stamp.to_string(), c.printed);
    std::ostringstream out;
    out << stamp;
    EXPECT_EQ(out.str(), c.printed);
  }
}

// Each field is checked against its own range, so month 13, day 32 and hour 24 fail. 30 February
// passes that check and is carried over to 1 March in the test above.
TEST(PxTimestamp, TextsThatDoNotMatchTheFormatAreRefused) {
  scoped_time_zone zone("UTC0");
  for (const char* text : {"2024-13-01 00:00:00", "2024-05-01", "", "2024-05-01 24:00:00",
                           "2024-05-32 00:00:00", "2024/05/01 08:30:00", "yesterday"})
    EXPECT_EQ(parse_message(text), "Failed to parse time string") << text;

  px_timestamp kept{std::string("2024-05-01 08:30:00")};
  // A failed parse leaves the earlier value in place.
  EXPECT_THROW(kept.from_string("2024-05-01"), std::runtime_error);
  EXPECT_EQ(kept.to_string(), "2024-05-01 08:30:00");
}

// In 2024 the clocks change on 31 March and 27 October. 03:30 lies just after the hour skipped in
// spring and 04:00 after the hour repeated in autumn, so each text names exactly one instant.
TEST(PxTimestamp, RoundTripsAllYearInAZoneWithSummerTime) {
  scoped_time_zone zone(kCentralEurope);
  for (const char* text : {"2024-01-15 12:00:00", "2024-07-01 12:00:00", "2024-03-31 03:30:00",
                           "2024-10-27 04:00:00", "2024-12-31 23:59:59"}) {
    EXPECT_EQ(px_timestamp(std::string(text)).to_string(), text);
  }
  // Summer time is one hour further from UTC than winter time.
  EXPECT_EQ(px_timestamp(std::string("2024-07-01 12:00:00")).get_time_point().time_since_epoch(),
            microseconds(seconds(1719828000)));
  // Noon is 11:00 UTC here, against 10:00 UTC in the July case.
  EXPECT_EQ(px_timestamp(std::string("2024-01-15 12:00:00")).get_time_point().time_since_epoch(),
            microseconds(seconds(1705316400)));
}

TEST(PxTimestamp, AddsWholeSeconds) {
  scoped_time_zone zone("UTC0");
  px_timestamp stamp{std::string("2024-02-28 08:30:00")};
  const px_timestamp next_day = stamp + 86400;
  EXPECT_EQ(next_day.to_string(), "2024-02-29 08:30:00");
  EXPECT_EQ(stamp.to_string(), "2024-02-28 08:30:00");
  // 2024 is a leap year, so two days after 28 February is 1 March.
  stamp += 2 * 86400;
  EXPECT_EQ(stamp.to_string(), "2024-03-01 08:30:00");
  EXPECT_THROW(stamp += UINT64_MAX, std::overflow_error);
  // INT64_MAX / 1000000 seconds still fits in 64 bits as microseconds. It is adding the stamp's
  // own value that overflows, so the sum needs a check as well as the multiplication above.
  EXPECT_THROW(stamp += static_cast<uint64_t>(INT64_MAX / 1000000), std::overflow_error);
  EXPECT_EQ(stamp.to_string(), "2024-03-01 08:30:00");
}

TEST(PxTimestamp, ComparesTicks) {
  scoped_time_zone zone("UTC0");
  const px_timestamp a{std::string("2024-05-01 08:30:00")};
  const px_timestamp b{std::string("2024-05-01 08:30:00")};
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  EXPECT_TRUE(a <= b);
  const px_timestamp later = a + 1;
  EXPECT_TRUE(a < later);
  EXPECT_TRUE(later > a);
  EXPECT_TRUE(later >= a);

  // Now keeps its microseconds; its text form drops them.
  const px_timestamp now{px_timestamp::time_point(seconds(1714552200) + microseconds(250))};
  // The text drops the 250 microseconds, so the reparsed stamp is earlier although both print the
  // same.
  const px_timestamp reparsed{now.to_string()};
  EXPECT_TRUE(now > reparsed);
  EXPECT_EQ(now.to_string(), reparsed.to_string());

  const px_timestamp current;
  // The default constructor takes the current time; five seconds leave room for a slow machine.
  EXPECT_LE(std::abs(std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch() -
                                                         current.get_time_point().time_since_epoch())
                         .count()),
            5);
}

}  // namespace
