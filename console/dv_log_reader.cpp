/*
 * Reads a whole text file into a list of lines in one pass, keeping nothing between calls.
 */
#include "console/dv_log_reader.h"

#include <fstream>
#include <system_error>

std::vector<std::string> dv_read_log_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || ec) return lines;
  std::ifstream in(path);
  if (!in) return lines;
  auto size = std::filesystem::file_size(path, ec);
  // Reserves for 100 bytes a line: 5000 bytes give room for 50 lines.
  if (!ec && size > 0) lines.reserve(static_cast<size_t>(size / 100));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}
