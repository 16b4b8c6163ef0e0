// px_unique_fd: owning wrapper of one POSIX file descriptor (closed in the
// destructor; close() reports a late write error).
//
// Not thread-safe; one owner at a time (movable, not copyable).
#pragma once

#include <unistd.h>

#include <utility>

class px_unique_fd {
 public:
  px_unique_fd() = default;
  explicit px_unique_fd(int fd) : m_fd(fd) {}
  ~px_unique_fd() { reset(); }
  px_unique_fd(px_unique_fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  px_unique_fd& operator=(px_unique_fd&& other) noexcept {
    if (this != &other) {
      reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  px_unique_fd(const px_unique_fd&) = delete;
  px_unique_fd& operator=(const px_unique_fd&) = delete;

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  int release() { return std::exchange(m_fd, -1); }
  void reset() {
    if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
  }
  // Closes now and reports whether close succeeded.
  bool close() { return m_fd < 0 || ::close(std::exchange(m_fd, -1)) == 0; }

 private:
  int m_fd = -1;
};
