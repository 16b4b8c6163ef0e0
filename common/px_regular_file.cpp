/*
 * Loads a small file into memory: open, inspect with fstat, then read up to the size fstat gave,
 * with failures thrown as px_file_error. The type and size checks run on the open descriptor, not
 * on the path, so they hold for the very file that is then read. px_firstLine works separately, on
 * text already loaded.
 */
#include "common/px_regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/px_unique_fd.h"

namespace {

[[noreturn]] void cannotRead(const std::filesystem::path& file, int error) {
  throw px_file_error(px_file_error::kind::cannot_read,
                      "Cannot read " + file.string() + ": " + std::strerror(error));
}

}  // namespace

px_regular_file px_readRegularFile(const std::filesystem::path& file, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  px_unique_fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) cannotRead(file, errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) cannotRead(file, errno);
  if (!S_ISREG(status.st_mode))
    throw px_file_error(px_file_error::kind::not_regular, file.string() + " is not a regular file");
  if (static_cast<std::size_t>(status.st_size) > max_bytes)
    throw px_file_error(px_file_error::kind::too_large,
                        file.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
  px_regular_file result;
  result.mode = status.st_mode & 07777;
  result.content.resize(static_cast<std::size_t>(status.st_size));
  std::size_t filled = 0;
  // read may return fewer bytes than asked for, so each turn continues at filled; an interrupting
  // signal only repeats the call.
  while (filled < result.content.size()) {
    const ssize_t n = ::read(fd.get(), result.content.data() + filled, result.content.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) cannotRead(file, errno);
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // A file that shrank after fstat ends the loop early; this drops the unfilled zero bytes.
  result.content.resize(filled);
  return result;
}

std::string px_firstLine(std::string_view content) {
  std::string_view line = content.substr(0, content.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}
