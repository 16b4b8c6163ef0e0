/*
 * Cuts the schema script into five views by working on whole lines. The text is first split into
 * lines with their offsets; blank and comment lines at both ends are then skipped to find BEGIN
 * and COMMIT, and the seed INSERT is searched for between them. The offsets turn back into spans
 * of the original text, so the views are valid only as long as that text.
 */
#include "console/schema/dv_init_script.h"

#include <stdexcept>
#include <vector>

namespace dv_schema {
namespace {

struct script_line {
  std::size_t start;
  std::size_t end;  // one past the last character, line break excluded
  std::string_view text;
};

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

std::vector<script_line> lines_of(std::string_view script) {
  std::vector<script_line> lines;
  std::size_t pos = 0;
  // The <= also yields the empty line after a final break, "a\n" giving "a" and "", and one empty
  // line for an empty script.
  while (pos <= script.size()) {
    auto nl = script.find('\n', pos);
    if (nl == std::string_view::npos) nl = script.size();
    lines.push_back({pos, nl, script.substr(pos, nl - pos)});
    pos = nl + 1;
  }
  return lines;
}

bool is_significant(const script_line& line) {
  const auto t = trim(line.text);
  return !t.empty() && !t.starts_with("--");
}

}  // namespace

init_script_pieces split_init_script(std::string_view script) {
  const auto lines = lines_of(script);
  std::size_t first = 0;
  while (first < lines.size() && !is_significant(lines[first])) ++first;
  std::size_t last = lines.size();
  while (last > first && !is_significant(lines[last - 1])) --last;
  if (first == lines.size() || trim(lines[first].text) != "BEGIN;")
    throw std::invalid_argument("schema script does not begin with BEGIN;");
  if (last == first + 1 || trim(lines[last - 1].text) != "COMMIT;")
    throw std::invalid_argument("schema script does not end with COMMIT;");
  const std::size_t commit_line = last - 1;

  std::size_t seed_first = first + 1;
  // Compares the untrimmed text, so an indented INSERT is not found.
  while (seed_first < commit_line && !lines[seed_first].text.starts_with("INSERT INTO tbl_employee"))
    ++seed_first;
  // The ';' must be the last character after trimming: a line such as "); -- note" does not end
  // the statement.
  std::size_t seed_last = seed_first;
  while (seed_last < commit_line && !trim(lines[seed_last].text).ends_with(';')) ++seed_last;
  // Catches both a missing INSERT and one with no line ending in ';' before COMMIT.
  if (seed_last >= commit_line) throw std::invalid_argument("schema script has no seed account INSERT");

  const auto span = [&](std::size_t from, std::size_t to) { return script.substr(from, to - from); };
  init_script_pieces pieces;
  pieces.begin = trim(lines[first].text);
  pieces.before_seed = span(lines[first].end, lines[seed_first].start);
  pieces.seed_insert = span(lines[seed_first].start, lines[seed_last].end);
  pieces.after_seed = span(lines[seed_last].end, lines[commit_line].start);
  pieces.commit = trim(lines[commit_line].text);
  if (pieces.seed_insert.find("$1") == std::string_view::npos)
    throw std::invalid_argument("the seed account INSERT does not take the password hash as $1");
  return pieces;
}

}  // namespace dv_schema
