/*
 * Resolves the Linux link /proc/self/exe to the executable's path and drops the file name from it.
 */
#include "console/schema/dv_program_dir.h"

#include <system_error>

namespace dv_schema {

std::filesystem::path program_directory() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

}  // namespace dv_schema
