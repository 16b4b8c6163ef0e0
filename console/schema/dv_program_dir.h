// The directory that holds the running program, where its settings folder
// lies. Stateless; thread-safe.
#pragma once

#include <filesystem>

namespace dv_schema {

// The running executable's directory; the current directory when the
// operating system cannot tell.
std::filesystem::path program_directory();

}  // namespace dv_schema
