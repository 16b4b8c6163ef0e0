// The terminal application type of the console.
//
// FTXUI 5 calls its full-screen terminal loop ScreenInteractive; the console
// names it ftxui::App. PostEvent is safe from any thread; everything else is
// for the UI thread.
#pragma once

#include <ftxui/component/screen_interactive.hpp>

namespace ftxui {
using App = ScreenInteractive;
}  // namespace ftxui
