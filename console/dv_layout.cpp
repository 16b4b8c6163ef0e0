/*
 * Provides FTXUI nodes that divide a limited width or height by their own rules. FTXUI first calls
 * ComputeRequirement, which measures the children, then SetBox, which hands out the space, then
 * Render; SetBox relies on the measured sizes, and Render on what SetBox stored. The free
 * functions at the end of each part only pack their arguments into these nodes. Sizes are terminal
 * columns and rows.
 */
#include "console/dv_layout.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include <ftxui/dom/node.hpp>
#include <ftxui/screen/string.hpp>

namespace {

using ftxui::Box;
using ftxui::Element;

// Box edges are inclusive, so 3 to 5 is three columns; an empty box has x_max = x_min - 1 and
// gives 0.
int width_of(const Box& box) { return std::max(0, box.x_max - box.x_min + 1); }
int height_of(const Box& box) { return std::max(0, box.y_max - box.y_min + 1); }

// Widths for elastic parts of the given natural widths within room columns:
// natural widths plus equal shares of any surplus; in a shortfall, the
// widest parts are cut down to a common level first.
std::vector<int> share_width(const std::vector<int>& natural, int room) {
  std::vector<int> widths = natural;
  if (natural.empty()) return widths;
  const int count = static_cast<int>(natural.size());
  const int total = std::accumulate(natural.begin(), natural.end(), 0);
  if (total <= room) {
    int surplus = room - total;
    for (int i = 0; i < count; ++i) {
      // Dividing by the parts still to be served uses up the rounding remainder: widths 4 and 10
      // in 17 columns have 3 to spare, get 1 and 2, and become 5 and 12.
      int share = surplus / (count - i);
      widths[static_cast<size_t>(i)] += share;
      surplus -= share;
    }
    return widths;
  }
  // The highest level L with sum(min(natural, L)) <= room.
  std::vector<int> sorted = natural;
  std::sort(sorted.begin(), sorted.end());
  int below = 0;  // sum of the parts that stay whole
  int level = 0;
  int leftover = 0;
  // Goes from the narrowest part up, keeping each one whole while an equal split of the remaining
  // room covers it. With widths 3, 20, 30 and room 26, the 3 stays (26 / 3 = 8), then 23 / 2 = 11
  // is less than 20, so level is 11 and leftover 1. The loop always finds a level, because the
  // total exceeds the room.
  for (int i = 0; i < count; ++i) {
    const int remaining = count - i;
    const int candidate = std::max(0, room - below) / remaining;
    if (candidate < sorted[static_cast<size_t>(i)]) {
      level = candidate;
      leftover = std::max(0, room - below) - level * remaining;
      break;
    }
    below += sorted[static_cast<size_t>(i)];
  }
  for (int i = 0; i < count; ++i) {
    int& w = widths[static_cast<size_t>(i)];
    // Only the parts that did not stay whole are above level, and the first of them take the
    // leftover columns: the example ends as 3, 12, 11, which is 26 again. A part above level is at
    // least one column wider, so the extra column never exceeds its natural width.
    if (w > level) {
      w = level + (leftover > 0 ? 1 : 0);
      if (leftover > 0) --leftover;
    }
  }
  return widths;
}

// m_elastic runs parallel to children_: the flag at an index belongs to the child at that index.
class form_line : public ftxui::Node {
 public:
  form_line(ftxui::Elements children, std::vector<bool> elastic)
      : Node(std::move(children)), m_elastic(std::move(elastic)) {}

  void ComputeRequirement() override {
    requirement_ = {};
    for (auto& child : children_) {
      child->ComputeRequirement();
      requirement_.min_x += child->requirement().min_x;
      requirement_.min_y = std::max(requirement_.min_y, child->requirement().min_y);
      if (requirement_.selection < child->requirement().selection) {
        requirement_.selection = child->requirement().selection;
        requirement_.selected_box = child->requirement().selected_box;
      }
    }
    // Lets the parent give this line more or less than its natural width; SetBox then divides
    // whatever arrives.
    requirement_.flex_grow_x = requirement_.flex_shrink_x = 1;
  }

  void SetBox(Box box) override {
    Node::SetBox(box);
    int fixed = 0;
    std::vector<int> natural;
    for (size_t i = 0; i < children_.size(); ++i) {
      if (m_elastic[i])
        natural.push_back(children_[i]->requirement().min_x);
      else
        fixed += children_[i]->requirement().min_x;
    }
    std::vector<int> shared = share_width(natural, std::max(0, width_of(box) - fixed));
    int x = box.x_min;
    size_t next_shared = 0;
    for (size_t i = 0; i < children_.size(); ++i) {
      int width = m_elastic[i] ? shared[next_shared++] : children_[i]->requirement().min_x;
      Box part = box;  // never beyond the line's own box
      // A part that starts past the right edge gets an empty box: in columns 0 to 9, a part due at
      // 12 gets x_min 10 and x_max 9.
      part.x_min = std::min(x, box.x_max + 1);
      part.x_max = std::min(x + width - 1, box.x_max);
      children_[i]->SetBox(part);
      x += width;
    }
  }

 private:
  std::vector<bool> m_elastic;
};

// Children 0 and 1 are the full and the compact upper part, child 2 is the element below. SetBox
// picks the version and Render follows that choice.
class fit_height : public ftxui::Node {
 public:
  fit_height(Element upper, Element compact_upper, Element rest, int rest_min_rows)
      : Node({std::move(upper), std::move(compact_upper), std::move(rest)}), m_rest_min_rows(rest_min_rows) {}

  void ComputeRequirement() override {
    Node::ComputeRequirement();
    const auto& compact = children_[1]->requirement();
    requirement_ = {};
    requirement_.min_x = std::max(children_[0]->requirement().min_x, compact.min_x);
    // Only the compact height is asked for, so a parent short of rows can still go down to it.
    requirement_.min_y = compact.min_y;
    requirement_.flex_grow_x = requirement_.flex_grow_y = 1;
    requirement_.flex_shrink_x = requirement_.flex_shrink_y = 1;
  }

  void SetBox(Box box) override {
    Node::SetBox(box);
    const int rows = height_of(box);
    const int full_rows = children_[0]->requirement().min_y;
    // With a full part of 20 rows, a compact one of 12 and rest_min_rows 5, 25 rows show the full
    // part; 24 rows show the compact one and leave 12 for the rest.
    m_upper = rows >= full_rows + m_rest_min_rows ? 0 : 1;
    const int upper_rows = std::min(rows, children_[m_upper]->requirement().min_y);
    Box upper = box;
    upper.y_max = box.y_min + upper_rows - 1;
    children_[m_upper]->SetBox(upper);
    m_rest_shown = rows > upper_rows;
    if (m_rest_shown) {
      Box rest = box;
      rest.y_min = upper.y_max + 1;
      children_[2]->SetBox(rest);
    }
  }

  // Replaces the base method, which would draw all three children, including those that got no box
  // in this pass.
  void Render(ftxui::Screen& screen) override {
    children_[m_upper]->Render(screen);
    if (m_rest_shown) children_[2]->Render(screen);
  }

 private:
  int m_rest_min_rows;
  size_t m_upper = 0;
  bool m_rest_shown = false;
};

}  // namespace

Element dv_form_line(std::vector<dv_line_part> parts) {
  ftxui::Elements children;
  std::vector<bool> elastic;
  for (auto& part : parts) {
    children.push_back(std::move(part.element));
    elastic.push_back(part.elastic);
  }
  return std::make_shared<form_line>(std::move(children), std::move(elastic));
}

Element dv_fit_height(Element upper, Element compact_upper, Element rest, int rest_min_rows) {
  return std::make_shared<fit_height>(std::move(upper), std::move(compact_upper), std::move(rest),
                                      rest_min_rows);
}

namespace {

using ftxui::Elements;

// Asks for the width of the full text but chooses the text only in Render, when the final box is
// known.
class status_text : public ftxui::Node {
 public:
  status_text(std::string full, std::string brief) : m_full(std::move(full)), m_brief(std::move(brief)) {}

  void ComputeRequirement() override {
    requirement_ = {};
    // Counts screen columns, not bytes: "通过" is 6 bytes in UTF-8 but 4 columns wide.
    requirement_.min_x = ftxui::string_width(m_full);
    requirement_.min_y = 1;
  }

  void Render(ftxui::Screen& screen) override {
    const bool fits = width_of(box_) >= ftxui::string_width(m_full);
    Element shown = ftxui::text(fits ? m_full : m_brief);
    // This element is made during drawing and is not in the tree, so it must be measured and
    // placed by hand first.
    shown->ComputeRequirement();
    shown->SetBox(box_);
    shown->Render(screen);
  }

 private:
  std::string m_full;
  std::string m_brief;
};

// The parts of the action row, in screen order.
enum class part_kind { fixed, gap, status };
struct row_part {
  Element element;
  part_kind kind;
  int floor = 0;  // gaps: the narrowest; status boxes: the text's floor plus the border
};

constexpr int narrowest_gap = 1;

class action_row : public ftxui::Node {
 public:
  // The base is built before m_parts, so elements_of copies the element pointers while parts is
  // still filled. Both lists keep the same order and are indexed together.
  explicit action_row(std::vector<row_part> parts) : Node(elements_of(parts)), m_parts(std::move(parts)) {}

  void ComputeRequirement() override {
    Node::ComputeRequirement();
    requirement_ = {};
    for (std::size_t i = 0; i < children_.size(); ++i) {
      const auto& r = children_[i]->requirement();
      // Reports the narrowest usable width, with gaps and status boxes at their floors; SetBox
      // starts from the natural widths instead.
      requirement_.min_x += m_parts[i].kind == part_kind::fixed ? r.min_x : m_parts[i].floor;
      requirement_.min_y = std::max(requirement_.min_y, r.min_y);
    }
    requirement_.flex_grow_x = requirement_.flex_shrink_x = 1;
  }

  void SetBox(Box box) override {
    Node::SetBox(box);
    std::vector<int> widths;
    int natural = 0;
    for (auto& child : children_) {
      widths.push_back(child->requirement().min_x);
      natural += widths.back();
    }
    int room = width_of(box);
    if (natural <= room) {
      share_surplus(widths, room - natural);
    } else {
      // For a natural width of 90 in 80 columns, two gaps of 4 give 3 each, and the remaining 4
      // come from the wider status box as far as its floor allows.
      int shortfall = natural - room;
      shortfall = narrow(widths, shortfall, part_kind::gap);
      narrow(widths, shortfall, part_kind::status);
    }
    int x = box.x_min;
    for (std::size_t i = 0; i < children_.size(); ++i) {
      Box part = box;
      part.x_min = std::min(x, box.x_max + 1);
      part.x_max = std::min(x + widths[i] - 1, box.x_max);
      // vcenter: the part's own rows in the middle of the row's.
      const int rows = children_[i]->requirement().min_y;
      // A one-row part in a three-row line is moved down by (3 - 1) / 2 = 1. A part taller than
      // the row starts at the top and is cut off below.
      part.y_min = box.y_min + std::max(0, (height_of(box) - rows) / 2);
      part.y_max = std::min(box.y_max, part.y_min + rows - 1);
      children_[i]->SetBox(part);
      x += widths[i];
    }
  }

 private:
  static Elements elements_of(const std::vector<row_part>& parts) {
    Elements elements;
    for (const auto& part : parts) elements.push_back(part.element);
    return elements;
  }

  // Equal shares of the surplus to the status boxes.
  void share_surplus(std::vector<int>& widths, int surplus) const {
    int boxes = 0;
    for (const auto& part : m_parts) boxes += part.kind == part_kind::status;
    for (std::size_t i = 0; i < m_parts.size() && boxes > 0; ++i) {
      if (m_parts[i].kind != part_kind::status) continue;
      // The last box takes the rounding remainder: a surplus of 5 is split into 2 and 3.
      const int share = surplus / boxes--;
      widths[i] += share;
      surplus -= share;
    }
  }

  // Takes up to shortfall columns from the parts of one kind, the widest
  // first, none below its floor; returns what is still missing.
  int narrow(std::vector<int>& widths, int shortfall, part_kind kind) const {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < m_parts.size(); ++i)
      if (m_parts[i].kind == kind) order.push_back(i);
    // The sort is stable, so of two equally wide parts the left one gives way first.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return widths[a] > widths[b]; });
    for (std::size_t i : order) {
      // A part already at or below its floor gives nothing. The shortfall never drops below zero,
      // which keeps the clamp range valid.
      const int take = std::clamp(widths[i] - m_parts[i].floor, 0, shortfall);
      widths[i] -= take;
      shortfall -= take;
    }
    return shortfall;
  }

  std::vector<row_part> m_parts;
};

}  // namespace

Element dv_status_text(std::string full, std::string brief) {
  return std::make_shared<status_text>(std::move(full), std::move(brief));
}

Element dv_action_row(Element check_button, dv_status_box check_status, Element init_button,
                      dv_status_box init_status, Element toggle_button, Element badge) {
  using namespace ftxui;
  auto fixed = [](Element e) { return row_part{std::move(e), part_kind::fixed}; };
  auto gap = [] { return row_part{text("    "), part_kind::gap, narrowest_gap}; };
  auto status = [](dv_status_box s) {
    // The border takes one column on each side, hence the 2 added to the text's floor.
    return row_part{std::move(s.text) | border, part_kind::status, s.floor + 2};
  };
  std::vector<row_part> parts;
  parts.push_back(fixed(std::move(check_button)));
  parts.push_back(fixed(text(" ")));
  parts.push_back(status(std::move(check_status)));
  parts.push_back(gap());
  parts.push_back(fixed(std::move(init_button)));
  parts.push_back(fixed(text(" ")));
  parts.push_back(status(std::move(init_status)));
  parts.push_back(gap());
  parts.push_back(fixed(std::move(toggle_button)));
  parts.push_back(fixed(text("  ")));
  parts.push_back(fixed(std::move(badge)));
  return std::make_shared<action_row>(std::move(parts));
}
