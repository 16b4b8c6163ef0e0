// Reading small configuration files (settings, CURVE keys) safely.
//
// A file is opened without blocking and read only when it is a regular file,
// so a FIFO or a device given in its place cannot hang start-up. Failures
// say what is wrong: the file cannot be read (missing, no permission), or it
// is not a regular file.
//
// Thread-safety: no state; safe from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

// Why a file could not be read; what() names the file and the reason.
class px_file_error : public std::runtime_error {
 public:
  enum class kind { cannot_read, not_regular, too_large };
  px_file_error(kind why, const std::string& text) : std::runtime_error(text), why_(why) {}
  kind why() const { return why_; }

 private:
  kind why_;
};

struct px_regular_file {
  std::string content;
  mode_t mode = 0;  // permission bits of the file
};

// Reads the whole file (at most max_bytes). Throws px_file_error:
// "Cannot read <file>: <reason>", "<file> is not a regular file" or
// "<file> is larger than <max_bytes> bytes".
px_regular_file px_readRegularFile(const std::filesystem::path& file, std::size_t max_bytes);

// The first line of content, without its line end ("\n" or "\r\n").
std::string px_firstLine(std::string_view content);
