// The log window's menu over the lines of the server's log.
//
// One entry per line; the selected entry alone carries the mark ("> ", bold)
// and the focus, whether or not the menu itself has the keyboard focus, so
// the window always scrolls to the selected line (by default the last one)
// while the focus stays on a button or an input. The component draws the
// lines in their scrolling frame with the scroll indicator.
//
// Keys while the log view has the focus: the arrows, Home and End move the
// selection; PageUp and PageDown move it by the rows the window shows; Tab
// and Esc leave the view through exits.forward, Shift+Tab through
// exits.backward (both select the last line again, so the view follows the
// log once more). While the focused view's selection is away from the last
// line, new lines do not move it (dv_log_view::m_follow).
//
// Every event and focus question is answered under the log mutex
// (dv_locked); rendering takes no lock, since the frame holds it already.
//
// Thread-safety: the component is used on the UI thread only; the view's
// lines and selection are changed by other threads only under the mutex.
#pragma once

#include <functional>
#include <mutex>

#include <ftxui/component/component.hpp>

#include "console/dv_log_view.h"

struct dv_log_menu_exits {
  std::function<void()> forward;   // Tab, Esc
  std::function<void()> backward;  // Shift+Tab
};

ftxui::Component dv_log_menu(dv_log_view& view, std::recursive_mutex& log_mutex,
                             dv_log_menu_exits exits = {});
