#include "console/dv_log_follower.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "console/dv_unique_fd.h"

namespace {

constexpr std::size_t read_chunk = 1 << 20;

std::string shown(std::string_view raw) {
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  return std::string(raw);
}

void select_last(dv_log_view& view) {
  if (!view.m_log_lines.empty())
    view.m_selected_log_line = static_cast<std::int32_t>(view.m_log_lines.size() - 1);
}

}  // namespace

dv_log_follower::dv_log_follower(std::filesystem::path path, std::size_t max_lines)
    : m_path(std::move(path)), m_max_lines(std::max<std::size_t>(max_lines, 1)) {}

void dv_log_follower::forget_file() {
  m_known = false;
  m_offset = 0;
  m_partial.clear();
  m_has_partial = false;
}

bool dv_log_follower::refresh(dv_log_view& view) {
  dv_unique_fd fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    forget_file();
    return view.replace({});
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const bool same_file = m_known && st.st_dev == m_device && st.st_ino == m_inode && size >= m_offset;
  if (same_file) {
    if (size == m_offset) return false;
    // New bytes change the list unless they only end the last line (a line
    // feed, a carriage return before it).
    const std::string last_before = m_has_partial ? view.m_log_lines.back() : std::string();
    const bool had_partial = m_has_partial;
    const bool following = view.following();
    const std::size_t lines_before = view.m_log_lines.size();
    const std::size_t added = read_new_bytes(fd.get(), size, view);
    const bool changed = added > 0 || (had_partial && view.m_log_lines.back() != last_before);
    if (changed && following) {
      select_last(view);
    } else if (changed) {
      // The reader's line stays selected; lines dropped at the top move it up.
      const auto dropped = static_cast<std::int32_t>(lines_before + added - view.m_log_lines.size());
      view.m_selected_log_line = std::max(0, view.m_selected_log_line - dropped);
    }
    return changed;
  }

  // A new, replaced or shortened file: read it from its top into a fresh
  // list, which replaces the shown one only when it differs.
  forget_file();
  m_known = true;
  m_device = st.st_dev;
  m_inode = st.st_ino;
  dv_log_view fresh;
  read_new_bytes(fd.get(), size, fresh);
  return view.replace(std::move(fresh.m_log_lines));
}

std::size_t dv_log_follower::read_new_bytes(int fd, std::uint64_t end, dv_log_view& view) {
  std::size_t added = 0;
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(read_chunk, end - m_offset)));
  while (m_offset < end) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - m_offset));
    ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(m_offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // read what could be read; the rest on the next refresh
    m_offset += static_cast<std::uint64_t>(n);
    added += append_bytes(std::string_view(buffer.data(), static_cast<std::size_t>(n)), view);
  }
  auto& lines = view.m_log_lines;
  if (lines.size() > m_max_lines)
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(m_max_lines));
  return added;
}

std::size_t dv_log_follower::append_bytes(std::string_view bytes, dv_log_view& view) {
  auto& lines = view.m_log_lines;
  std::size_t added = 0;
  while (!bytes.empty()) {
    const auto feed = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, feed);
    if (m_has_partial) {
      m_partial.append(piece);
      lines.back() = shown(m_partial);
    } else {
      m_partial.assign(piece);
      lines.push_back(shown(m_partial));
      m_has_partial = true;
      ++added;
    }
    if (feed == std::string_view::npos) break;
    m_has_partial = false;  // that line is complete
    m_partial.clear();
    bytes.remove_prefix(feed + 1);
    // Keep the list bounded while a large file is read.
    if (lines.size() >= 2 * m_max_lines)
      lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(m_max_lines));
  }
  return added;
}
