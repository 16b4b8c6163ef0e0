// Owning wrapper of a POSIX file descriptor, and a whole-buffer write.
//
// Not thread-safe; one owner at a time (movable, not copyable).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

class dv_unique_fd {
 public:
  dv_unique_fd() = default;
  explicit dv_unique_fd(int fd) : m_fd(fd) {}
  ~dv_unique_fd() { reset(); }
  dv_unique_fd(dv_unique_fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  dv_unique_fd& operator=(dv_unique_fd&& other) noexcept {
    if (this != &other) {
      reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  dv_unique_fd(const dv_unique_fd&) = delete;
  dv_unique_fd& operator=(const dv_unique_fd&) = delete;

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  int release() { return std::exchange(m_fd, -1); }
  void reset() {
    if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
  }
  // Closes now and reports whether close succeeded (a late write error).
  bool close() { return m_fd < 0 || ::close(std::exchange(m_fd, -1)) == 0; }

 private:
  int m_fd = -1;
};

// Writes all of data, retrying on EINTR and short writes.
inline bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}
