// Follows the server's log file for the console's log view: each refresh
// reads only the bytes appended since the last one.
//
// The follower remembers the file (device and inode), how far it has read
// and the last line when it had no line feed yet. A refresh then reads the
// new bytes, completes that line and appends the new ones; nothing new means
// nothing changed and costs one stat. A file that shrank or was replaced is
// read again from its top; a file that vanished empties the view. The view
// keeps the last max_lines lines; whenever it changes while it follows the
// log (dv_log_view::following), the new last line is selected.
//
// Lines are the bytes between line feeds as they stand in the file; a line
// that ends with a carriage return loses that one character, a last line
// without a line feed is shown, and no empty line follows a final line feed.
//
// Thread-safety: none of its own; the owner calls refresh under the lock
// that guards the view.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "console/dv_log_view.h"

// Lines the log view keeps.
inline constexpr std::size_t dv_log_max_lines = 10000;

class dv_log_follower {
 public:
  explicit dv_log_follower(std::filesystem::path path, std::size_t max_lines = dv_log_max_lines);

  // Brings view up to date with the file; true when view changed (the caller
  // then redraws).
  bool refresh(dv_log_view& view);

 private:
  // Reads from m_offset to end (the file's size at the stat) into view;
  // returns how many lines it began.
  std::size_t read_new_bytes(int fd, std::uint64_t end, dv_log_view& view);
  std::size_t append_bytes(std::string_view bytes, dv_log_view& view);
  void forget_file();

  std::filesystem::path m_path;
  std::size_t m_max_lines;
  bool m_known = false;  // a file was read; m_device, m_inode name it
  dev_t m_device = 0;
  ino_t m_inode = 0;
  std::uint64_t m_offset = 0;  // bytes read so far
  std::string m_partial;       // the last line's bytes while it has no line feed
  bool m_has_partial = false;  // the view's last line is m_partial
};
