#include "console/dv_locked_component.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>

namespace {

// True when some thread other than the caller holds mutex.
bool held_elsewhere(std::recursive_mutex& mutex) {
  return !std::async(std::launch::async, [&mutex] {
            bool got = mutex.try_lock();
            if (got) mutex.unlock();
            return got;
          }).get();
}

// A focusable leaf that records, at each access the containers make to it,
// whether the mutex was held at that moment.
class access_probe : public ftxui::ComponentBase {
 public:
  explicit access_probe(std::recursive_mutex& mutex) : m_mutex(mutex) {}

  bool Focusable() const override {
    note();
    return true;
  }
  bool OnEvent(ftxui::Event) override {
    note();
    return false;
  }
  ftxui::Element Render() override { return ftxui::text("probe"); }

  std::atomic<int> accesses{0};
  std::atomic<int> unlocked_accesses{0};

 private:
  void note() const {
    ++const_cast<access_probe*>(this)->accesses;
    if (!held_elsewhere(m_mutex)) ++const_cast<access_probe*>(this)->unlocked_accesses;
  }
  std::recursive_mutex& m_mutex;
};

// The log menu sits below the form in the root container. Moving the focus
// down to it (arrow, Tab, End) makes the container ask the menu whether it
// can take the focus, which reads the lines the log timer replaces; events
// that reach the menu read them too. Every such access must hold the lock.
TEST(LockedComponent, EveryAccessOfTheChildFromTheTreeHoldsTheLock) {
  std::recursive_mutex mutex;
  auto probe = std::make_shared<access_probe>(mutex);
  auto button = ftxui::Button("b", [] {});
  auto root = ftxui::Container::Vertical({button, dv_locked(probe, mutex)});
  auto main = ftxui::Renderer(root, [&] { return root->Render(); });

  for (ftxui::Event event : {ftxui::Event::ArrowDown, ftxui::Event::Tab, ftxui::Event::End}) {
    root->SetActiveChild(root->ChildAt(0));
    main->OnEvent(event);
    EXPECT_EQ(root->ActiveChild(), root->ChildAt(1)) << event.input();
  }
  for (ftxui::Event event : {ftxui::Event::Custom, ftxui::Event::Character('x'), ftxui::Event::ArrowUp}) {
    root->SetActiveChild(root->ChildAt(1));
    main->OnEvent(event);
  }
  EXPECT_GT(probe->accesses.load(), 0);
  EXPECT_EQ(probe->unlocked_accesses.load(), 0);
}

// A frame draws while it holds the lock; drawing asks the same questions
// again on the same thread and must not deadlock.
TEST(LockedComponent, DrawingWhileHoldingTheLockDoesNotDeadlock) {
  std::recursive_mutex mutex;
  auto menu_lines = std::vector<std::string>{"one", "two"};
  int selected = 0;
  auto root = ftxui::Container::Vertical(
      {ftxui::Button("b", [] {}), dv_locked(ftxui::Menu(&menu_lines, &selected), mutex)});
  root->SetActiveChild(root->ChildAt(1));

  auto frame = std::async(std::launch::async, [&] {
    std::lock_guard lock(mutex);
    ftxui::Element element = root->Render();
    return element != nullptr;
  });
  ASSERT_EQ(frame.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(frame.get());

  // With no lines the menu takes no focus, answered through the wrapper.
  menu_lines.clear();
  EXPECT_FALSE(root->ChildAt(1)->Focusable());
}

}  // namespace
