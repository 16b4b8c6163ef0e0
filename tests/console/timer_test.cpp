/*
 * Runs real timer threads with short intervals and counts their ticks in atomics, since callbacks
 * run off the test's thread. The timer takes a notifier (or an application to post to), an
 * interval and a callback, and runs the callback before the notifier on each tick. Waiting is done
 * by polling a condition, so a slow machine delays a test rather than failing it at once.
 */
#include "console/dv_timer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Waits up to two seconds for predicate.
template <typename Predicate>
bool eventually(Predicate predicate) {
  for (int i = 0; i < 200; ++i) {
    if (predicate()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One more look after the last of the 200 sleeps of 10 ms, in case the condition came true
  // during it.
  return predicate();
}

TEST(Timer, StopWithoutStartReturnsAtOnce) {
  dv_timer timer([] {}, 10s, [] {});
  auto before = std::chrono::steady_clock::now();
  timer.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST(Timer, TicksCallThenNotifyAndStopEndsThem) {
  // The counters are declared before the timer so that they outlive it; its callbacks hold
  // references to them.
  std::atomic<int> calls{0};
  std::atomic<int> notified{0};
  std::atomic<bool> order_ok{true};
  dv_timer timer(
      [&] {
        // On the first tick calls is 1 and notified 0. Were the notifier run first, it would see 0
        // and 0 and clear the flag.
        if (notified.load() >= calls.load()) order_ok = false;
        ++notified;
      },
      5ms, [&] { ++calls; });
  timer.start();
  timer.start();  // a second start starts no second thread
  ASSERT_TRUE(eventually([&] { return notified.load() >= 3; }));
  timer.stop();
  int after_stop = calls.load();
  // Six intervals long, enough for a surviving thread to show itself.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(calls.load(), after_stop);
  EXPECT_TRUE(order_ok);
  EXPECT_LE(notified.load() - calls.load(), 0);

  timer.start();  // may be started anew
  ASSERT_TRUE(eventually([&] { return calls.load() > after_stop; }));
}

TEST(Timer, EmptyCallbackStillNotifies) {
  std::atomic<int> notified{0};
  dv_timer timer([&] { ++notified; }, 5ms, nullptr);
  timer.start();
  EXPECT_TRUE(eventually([&] { return notified.load() >= 2; }));
}

TEST(Timer, ThrowingCallbackIsReportedAndEndsTicking) {
  std::atomic<int> calls{0};
  // Capturing has to begin before the thread starts, and the inner block destroys the timer before
  // the text is read.
  testing::internal::CaptureStderr();
  {
    dv_timer timer([] {}, 5ms,
                   [&] {
                     ++calls;
                     throw std::runtime_error("x");
                   });
    timer.start();
    ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls.load(), 1);
    timer.start();  // still marked running: does nothing
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(calls.load(), 1);
    timer.stop();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "dv_timer thread exception: x\n");

  testing::internal::CaptureStderr();
  {
    // An int is no std::exception and has no message, so it takes the other report. The exact
    // match also shows it is printed once in 50 ms of 1 ms intervals.
    dv_timer timer([] {}, 1ms, [] { throw 42; });
    timer.start();
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "dv_timer thread: unknown exception\n");
}

// Nothing takes the posted events here; a second call proves that posting did not block the timer
// thread.
TEST(Timer, PostsToAnApplicationThatIsNotLooping) {
  auto app = ftxui::App::FitComponent();
  std::atomic<int> calls{0};
  dv_timer timer(app, 1ms, [&] { ++calls; });
  timer.start();
  EXPECT_TRUE(eventually([&] { return calls.load() >= 2; }));
}

}  // namespace
