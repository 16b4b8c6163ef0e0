// The timer's nightly decision and the removal of abandoned upload files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <zmq.h>

#include "common/px_str.h"
#include "common/px_zmqCtx.h"
#include "common/px_zmqSocket.h"
#include "server/protocol/px_inproc_records.h"
#include "server/runtime/px_work_session.h"
#include "server/runtime/px_work_timer.h"
#include "tests/console/temp_dir.h"
#include "tests/server/runtime/log_capture.h"

namespace {

std::tm localAt(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return t;
}

// Runs the schedule as the thread does, waking every 30 s from `start` for
// `seconds`, and returns the times at which it cleaned.
std::vector<std::tm> cleaningsFrom(std::tm start, long seconds) {
  work_timer::px_cleaning_schedule schedule;
  std::vector<std::tm> runs;
  const std::time_t first = std::mktime(&start);
  for (std::time_t now = first; now < first + seconds; now += 30) {
    std::tm local{};
    localtime_r(&now, &local);
    if (schedule.due(local)) runs.push_back(local);
  }
  return runs;
}

TEST(TimerDecision, OnlyTheMinute0300OfANewDay) {
  struct decision {
    int hour, minute, day, last_day;
    bool due;
  };
  for (const decision& d : std::vector<decision>{{3, 0, 5, -1, true},
                                                 {3, 0, 5, 4, true},
                                                 {3, 0, 5, 5, false},
                                                 {3, 1, 5, -1, false},
                                                 {2, 59, 5, -1, false},
                                                 {15, 0, 5, -1, false},
                                                 {4, 0, 5, -1, false}}) {
    const std::tm t = localAt(2026, 3, d.day, d.hour, d.minute, 10);
    EXPECT_EQ(work_timer::isCleaningTime(t, d.last_day), d.due)
        << d.hour << ":" << d.minute << " day " << d.day << " last " << d.last_day;
  }
}

TEST(TimerDecision, StartedAt0259CleansOncePerNight) {
  const auto runs = cleaningsFrom(localAt(2026, 3, 5, 2, 59, 0), 2L * 24 * 3600);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].tm_mday, 5);
  EXPECT_EQ(runs[1].tm_mday, 6);
  for (const std::tm& t : runs) EXPECT_EQ(t.tm_hour * 100 + t.tm_min, 300);
}

TEST(TimerDecision, StartedInsideTheMinuteCleansAtOnce) {
  const auto runs = cleaningsFrom(localAt(2026, 3, 5, 3, 0, 40), 600);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].tm_sec, 40);
}

// A month later the same day-of-month number still counts as a new day.
TEST(TimerDecision, SameDayNumberNextMonthIsDue) {
  work_timer::px_cleaning_schedule schedule;
  EXPECT_TRUE(schedule.due(localAt(2026, 3, 5, 3, 0, 0)));
  EXPECT_TRUE(schedule.due(localAt(2026, 3, 6, 3, 0, 0)));
  EXPECT_FALSE(schedule.due(localAt(2026, 3, 6, 3, 0, 30)));
  EXPECT_EQ(schedule.lastDay(), 6);
}

using quorvex_test::log_capture;

class AbandonedUploads : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(root_ / "tmp"); }

  std::filesystem::path touch(const std::string& hex) {
    const auto file = work_timer::tmpFilePath(root_.string(), hex);
    std::ofstream(file) << "partial upload";
    return file;
  }
  work_timer::px_store_lookup lookup() {
    return
        [this](std::uint64_t id) -> std::string_view { return id == 1 ? std::string_view(root_str_) : ""; };
  }

  temp_dir dir_;
  const std::filesystem::path root_ = dir_.path();
  const std::string root_str_ = root_.string();
};

TEST_F(AbandonedUploads, DeletesListedFilesOnlyAndSkipsGoneOnesSilently) {
  const std::string a(64, 'a'), b(64, 'b'), kept(64, 'c');
  const auto file_a = touch(a);
  const auto file_kept = touch(kept);
  log_capture log;
  work_timer::removeAbandonedUploads({{1, a}, {1, b}}, lookup());
  EXPECT_FALSE(std::filesystem::exists(file_a));
  EXPECT_TRUE(std::filesystem::exists(file_kept));
  EXPECT_EQ(log.text(), "");
}

TEST_F(AbandonedUploads, UnknownTenantIsWarnedAndTheRestGoesOn) {
  const std::string a(64, 'a');
  const auto file_a = touch(a);
  log_capture log;
  work_timer::removeAbandonedUploads({{42, a}, {1, a}}, lookup());
  EXPECT_EQ(log.text(), "W Timer:Tenant 42 store path is empty, skipping.\n");
  EXPECT_FALSE(std::filesystem::exists(file_a));
}

TEST_F(AbandonedUploads, EmptyListTouchesNothing) {
  const auto file = touch(std::string(64, 'd'));
  log_capture log;
  work_timer::removeAbandonedUploads({}, lookup());
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(log.text(), "");
}

TEST_F(AbandonedUploads, RemovalFailureIsLoggedPerFile) {
  // A directory under the file's name cannot be removed as a file while it
  // holds something.
  const std::string hex(64, 'e');
  const auto dir = work_timer::tmpFilePath(root_.string(), hex);
  std::filesystem::create_directories(dir / "inner");
  log_capture log;
  work_timer::removeAbandonedUploads({{1, hex}}, lookup());
  EXPECT_NE(log.text().find("E Timer:failed to delete tmp file: " + dir.string() + ", error: "),
            std::string::npos)
      << log.text();
}

// The nightly sweep of files no lease names: only old temporary files of
// digests without a live lease go; the rest of the folder stays.
TEST_F(AbandonedUploads, SweepRemovesOnlyOldUnleasedTemporaryFiles) {
  const auto aged = [](const std::filesystem::path& file) {
    std::filesystem::last_write_time(file,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    return file;
  };
  const std::string leased(64, 'a'), stale(64, 'b'), young(64, 'c');
  const auto leased_file = aged(touch(leased));
  const auto stale_file = aged(touch(stale));
  const auto young_file = touch(young);
  const auto marker = aged(touch(std::string(64, 'd') + ".moving"));
  const auto other = aged(touch("notes.txt"));
  EXPECT_EQ(work_timer::removeUnleasedTmpFiles(root_str_, {leased}), 1);
  EXPECT_TRUE(std::filesystem::exists(leased_file));
  EXPECT_FALSE(std::filesystem::exists(stale_file));
  EXPECT_TRUE(std::filesystem::exists(young_file));
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_TRUE(std::filesystem::exists(other));
  // A store without a temporary folder is nothing to sweep.
  EXPECT_EQ(work_timer::removeUnleasedTmpFiles((root_ / "none").string(), {}), 0);
}

// Counts live cleaning-list replies, to see that a late one is freed.
std::atomic<int> live_replies{0};
struct counted_cleaning_list : mx_SW_cleaning_list {
  counted_cleaning_list() { ++live_replies; }
  ~counted_cleaning_list() override { --live_replies; }
};

// A REQ socket whose question timed out cannot ask again: the link replaces
// it, and the reply that comes late to the old socket is still freed.
TEST(TimerSessionLink, ReplacesTheSocketAfterATimeOutAndFreesTheLateReply) {
  px_zmqCtx ctx;
  px_zmqRepSocket fake_session(ctx.get(), px_str::session_addr, false, "");
  fake_session.launch();
  work_timer::px_session_link link(ctx.get());

  auto unanswered = work_session::get_cleaning_list(link.socket());  // waits out the 2 s time-out
  EXPECT_EQ(unanswered, nullptr);
  link.replace();
  EXPECT_EQ(link.staleCount(), 1u);

  // The session thread answers the old question late.
  void* request = nullptr;
  ASSERT_EQ(zmq_recv(fake_session.get(), &request, sizeof request, 0), static_cast<int>(sizeof request));
  delete static_cast<mx_WS_base*>(request);
  const mx_WS_base* late = new counted_cleaning_list;
  ASSERT_EQ(zmq_send(fake_session.get(), &late, sizeof late, 0), static_cast<int>(sizeof late));
  for (int i = 0; i < 100 && link.staleCount() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    link.collectStale();
  }
  EXPECT_EQ(link.staleCount(), 0u);
  EXPECT_EQ(live_replies.load(), 0);

  // The fresh socket asks and gets its answer.
  std::thread answer([&] {
    void* next = nullptr;
    zmq_recv(fake_session.get(), &next, sizeof next, 0);
    delete static_cast<mx_WS_base*>(next);
    const mx_WS_base* reply = new mx_SW_cleaning_list;
    zmq_send(fake_session.get(), &reply, sizeof reply, 0);
  });
  auto answered = work_session::get_cleaning_list(link.socket());
  answer.join();
  EXPECT_NE(answered, nullptr);
}

TEST(TimerPaths, TmpFileLiesInTheStoresTmpFolder) {
  EXPECT_EQ(work_timer::tmpFilePath("/srv/store", "ab12"), std::filesystem::path("/srv/store/tmp/ab12"));
}

}  // namespace
