// Owning wrapper of a POSIX file descriptor (the shared px_unique_fd), and a
// whole-buffer write.
//
// Not thread-safe; one owner at a time (movable, not copyable).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/px_unique_fd.h"

using dv_unique_fd = px_unique_fd;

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
