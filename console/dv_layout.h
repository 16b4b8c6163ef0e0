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
// dv_status_text shows a result in the room its box gives it: the full text
// where it fits, else its short form ("Pass", "Fail", "Done" ...).
//
// dv_action_row lays out the row of the three action buttons, the two
// status boxes and the state badge. The buttons and the badge keep their
// width. Where the row is short of room, the wide gaps between the groups
// narrow first, then the status box with the longer text gives way (to its
// short form), then the other; a status box never gets narrower than its
// floor, the longest short form it may have to show, so a result stays
// legible on an 80-column terminal. Room to spare goes to the status boxes.
//
// Thread-safety: elements are built and drawn on one thread.
#pragma once

#include <string>
#include <vector>

#include <ftxui/dom/elements.hpp>

struct dv_line_part {
  ftxui::Element element;
  bool elastic;  // an input box: shares the free width; else keeps its own
};

ftxui::Element dv_form_line(std::vector<dv_line_part> parts);

ftxui::Element dv_fit_height(ftxui::Element upper, ftxui::Element compact_upper, ftxui::Element rest,
                             int rest_min_rows);

ftxui::Element dv_status_text(std::string full, std::string brief);

// The text of one status box (the box is drawn by the row) and the columns
// it keeps for its text however narrow the row.
struct dv_status_box {
  ftxui::Element text;
  int floor = 0;
};

// check_button, check_status, init_button, init_status, toggle_button and
// badge, spaced as the screen has them.
ftxui::Element dv_action_row(ftxui::Element check_button, dv_status_box check_status,
                             ftxui::Element init_button, dv_status_box init_status,
                             ftxui::Element toggle_button, ftxui::Element badge);
