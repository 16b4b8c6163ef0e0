// Reading of the server's log file for the console's log view.
//
// Thread-safety: a free function without shared state.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// All lines of the file at path, without line ends (a trailing carriage
// return is dropped too); a last line without a line feed is included and no
// empty line follows a final line feed. Empty when there is no file or it
// cannot be read.
std::vector<std::string> dv_read_log_lines(const std::filesystem::path& path);
