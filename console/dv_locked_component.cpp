/*
 * Wraps a component so that its event handling and focus queries hold a mutex supplied by the
 * caller.
 */
#include "console/dv_locked_component.h"

#include <memory>
#include <utility>

// Only a reference is kept, so the mutex must outlive the component.
dv_locked_component::dv_locked_component(ftxui::Component child, std::recursive_mutex& mutex)
    : m_mutex(mutex) {
  Add(std::move(child));
}

bool dv_locked_component::OnEvent(ftxui::Event event) {
  // The mutex is recursive, so a handler may lock it again on this thread.
  std::lock_guard lock(m_mutex);
  return ftxui::ComponentBase::OnEvent(std::move(event));
}

bool dv_locked_component::Focusable() const {
  std::lock_guard lock(m_mutex);
  return ftxui::ComponentBase::Focusable();
}

ftxui::Component dv_locked_component::ActiveChild() {
  std::lock_guard lock(m_mutex);
  return ftxui::ComponentBase::ActiveChild();
}

ftxui::Component dv_locked(ftxui::Component child, std::recursive_mutex& mutex) {
  return std::make_shared<dv_locked_component>(std::move(child), mutex);
}
