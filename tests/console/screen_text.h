// The characters of a drawn FTXUI screen as text, one line per row; a row
// that holds an inverted cell ends with " [inverted]". Stateless.
#pragma once

#include <string>
#include <vector>

#include <ftxui/screen/screen.hpp>

inline std::vector<std::string> screen_rows(const ftxui::Screen& screen) {
  std::vector<std::string> rows;
  auto& cells = const_cast<ftxui::Screen&>(screen);
  for (int y = 0; y < screen.dimy(); ++y) {
    std::string row;
    bool inverted = false;
    for (int x = 0; x < screen.dimx(); ++x) {
      row += cells.PixelAt(x, y).character;
      inverted = inverted || cells.PixelAt(x, y).inverted;
    }
    rows.push_back(row + (inverted ? " [inverted]" : ""));
  }
  return rows;
}

inline std::string joined_rows(const std::vector<std::string>& rows) {
  std::string text;
  for (const auto& row : rows) text += row + "\n";
  return text;
}
