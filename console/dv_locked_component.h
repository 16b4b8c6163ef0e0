// A component that shares its child's data with another thread: every event
// the child handles and every question whether it can take the focus is
// answered while holding a mutex.
//
// The containers above the child ask it whether it is focusable while they
// route any event (a redraw request included) and while the frame is drawn,
// so those questions read the child's data too and need the lock. The mutex
// is recursive because the frame already holds it while it draws, and
// drawing asks the same question again. Rendering itself takes no lock: the
// caller draws under the mutex.
//
// Thread-safety: the component itself is used on the UI thread only; the
// mutex is what the other thread takes before it changes the child's data.
#pragma once

#include <mutex>

#include <ftxui/component/component_base.hpp>
#include <ftxui/component/event.hpp>

class dv_locked_component : public ftxui::ComponentBase {
 public:
  dv_locked_component(ftxui::Component child, std::recursive_mutex& mutex);

  bool OnEvent(ftxui::Event event) override;
  bool Focusable() const override;
  ftxui::Component ActiveChild() override;

 private:
  std::recursive_mutex& m_mutex;
};

ftxui::Component dv_locked(ftxui::Component child, std::recursive_mutex& mutex);
