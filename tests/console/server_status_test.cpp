/*
 * Drives a status object with made-up time points, so seconds of waiting are tested without
 * sleeping. A poll has two halves: begin_poll turns what the previous probe found into label and
 * badge, then record_probe stores the new result. A probe therefore shows on screen one poll after
 * it was recorded. The toggle adds a busy period during which both stay at "checking" and further
 * clicks are refused.
 */
#include "console/dv_server_status.h"

#include <gtest/gtest.h>

namespace {

using K = dv_i18n_manager;
using S = dv_server_status;
using std::chrono::milliseconds;

// One hour past the clock's zero, so a status that is busy since time 0 is long past its busy
// period at t0.
const S::clock::time_point t0 = S::clock::time_point{} + std::chrono::hours(1);

// Without an argument this is a server that is alive but sent no version.
dv_probe_result answered(std::optional<std::string> version = std::nullopt) { return {true, version}; }
const dv_probe_result silent{};

TEST(ServerStatus, StartUpShowsCheckingThenTheStateFromTheSecondPoll) {
  S status;  // busy since time 0
  // Still refused although the busy period has long run out: it takes a begin_poll to clear the
  // flag, not the passing of time alone.
  EXPECT_FALSE(status.accept_toggle(t0));
  status.begin_poll(t0);  // clears busy, leaves label and badge
  EXPECT_EQ(status.m_toggle_label_key, K::CHECKING);
  EXPECT_EQ(status.server_state, S::STATE_UNKNOWN);
  status.record_probe(answered("26.10.2"));
  status.begin_poll(t0 + milliseconds(2000));
  EXPECT_EQ(status.m_toggle_label_key, K::STOP_SERVER);
  EXPECT_EQ(status.server_state, S::STATE_RUNNING);
  EXPECT_EQ(status.m_server_version, "26.10.2");
}

TEST(ServerStatus, ClickIsBusyForFiveSecondsThenSettlesOnePollLater) {
  S status;
  status.begin_poll(t0);
  status.record_probe(silent);
  status.begin_poll(t0 + milliseconds(2000));
  EXPECT_EQ(status.m_toggle_label_key, K::START_SERVER);
  EXPECT_EQ(status.server_state, S::STATE_DEAD);

  auto click = t0 + milliseconds(3000);
  EXPECT_TRUE(status.accept_toggle(click));
  EXPECT_FALSE(status.accept_toggle(click + milliseconds(4000)));  // second click ignored
  // The refused click must not move the toggle time, or repeated clicking would prolong the busy
  // period.
  EXPECT_EQ(status.m_last_toggle_time, click);

  struct tick {
    int ms_after_click;
    dv_probe_result probe;
    std::uint32_t label;
    std::uint32_t state;
  };
  const tick ticks[] = {
      {1000, silent, K::CHECKING, S::STATE_UNKNOWN},
      {4999, answered(), K::CHECKING, S::STATE_UNKNOWN},
      {5000, answered(), K::CHECKING, S::STATE_UNKNOWN},  // clears busy, keeps label and badge
      {7000, answered(), K::STOP_SERVER, S::STATE_RUNNING},
  };
  // The expectations run before record_probe, so a row's probe can show in the next row at the
  // earliest. The answer at 4999 stays hidden at 5000, which ends the busy period; the one
  // recorded at 5000 gives STOP_SERVER at 7000.
  for (const tick& t : ticks) {
    status.begin_poll(click + milliseconds(t.ms_after_click));
    EXPECT_EQ(status.m_toggle_label_key, t.label) << t.ms_after_click;
    EXPECT_EQ(status.server_state, t.state) << t.ms_after_click;
    status.record_probe(t.probe);
  }
  EXPECT_FALSE(status.m_busy);
  EXPECT_TRUE(status.accept_toggle(click + milliseconds(7001)));
}

// No begin_poll is needed here: record_probe updates the version and the alive flag at once,
// unlike label and badge.
TEST(ServerStatus, VersionIsKeptUntilAnotherIsReceived) {
  S status;
  status.record_probe(answered("26.10.2"));
  status.record_probe(silent);
  EXPECT_EQ(status.m_server_version, "26.10.2");
  status.record_probe(answered());  // an answer other than "version"
  EXPECT_EQ(status.m_server_version, "26.10.2");
  EXPECT_TRUE(status.m_server_alive);
  status.record_probe(answered("27.0.0"));
  EXPECT_EQ(status.m_server_version, "27.0.0");
}

TEST(ServerStatus, BadgeKeys) {
  EXPECT_EQ(dv_state_badge_key(S::STATE_UNKNOWN), K::UNKNOWN);
  EXPECT_EQ(dv_state_badge_key(S::STATE_RUNNING), K::RUNNING);
  EXPECT_EQ(dv_state_badge_key(S::STATE_DEAD), K::DEAD);
}

}  // namespace
