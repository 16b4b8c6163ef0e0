// Two layout elements of the console's screen that FTXUI's boxes lack.
//
// dv_form_line lays out one line of labels and input boxes: labels keep
// their width, the boxes share the rest. When there is room every box gets
// its content's width plus an equal share of what is left; when there is
// not, the widest boxes give up width first, so a short value (a port, a
// chunk size) stays whole beside a long one (a file path). FTXUI's hbox
// would shrink every box in proportion to its width instead.
//
// dv_fit_height draws the first of two versions of a screen's upper part
// that leaves at least rest_min_rows rows for the element below it (else the
// second, more compact version), and gives that lower element all the rows
// left over, down to none (it is then not drawn at all). The two versions
// may share elements: only the drawn one lays them out and draws them.
//
// dv_action_row lays out the row of the three action buttons, the two
// status boxes and the state badge: the status boxes are its only flexible
// members, so a long status text is cut and never squeezes a button.
//
// Thread-safety: elements are built and drawn on one thread.
#pragma once

#include <vector>

#include <ftxui/dom/elements.hpp>

struct dv_line_part {
  ftxui::Element element;
  bool elastic;  // an input box: shares the free width; else keeps its own
};

ftxui::Element dv_form_line(std::vector<dv_line_part> parts);

ftxui::Element dv_fit_height(ftxui::Element upper, ftxui::Element compact_upper, ftxui::Element rest,
                             int rest_min_rows);

// check_button, check_status (the text alone; the box is drawn here),
// init_button, init_status, toggle_button and badge, spaced as the screen
// has them.
ftxui::Element dv_action_row(ftxui::Element check_button, ftxui::Element check_status,
                             ftxui::Element init_button, ftxui::Element init_status,
                             ftxui::Element toggle_button, ftxui::Element badge);
