// The log window's menu over the lines of the server's log.
//
// One entry per line; the selected entry alone carries the mark ("> ", bold)
// and the focus, whether or not the menu itself has the keyboard focus, so a
// yframe around the menu's rendering always scrolls to the selected line
// (by default the last one) while the focus stays on a button or an input.
// Every event and focus question is answered under the log mutex
// (dv_locked); rendering takes no lock, since the frame holds it already.
//
// Thread-safety: the component is used on the UI thread only; the view's
// lines and selection are changed by other threads only under the mutex.
#pragma once

#include <mutex>

#include <ftxui/component/component.hpp>

#include "console/dv_log_view.h"

ftxui::Component dv_log_menu(dv_log_view& view, std::recursive_mutex& log_mutex);
