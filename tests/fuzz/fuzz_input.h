// Helpers shared by the fuzz targets: the input as text, and a check that
// stops the run (libFuzzer reports it as a crash) when a property fails.
//
// Thread-safety: free functions without state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvex_fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A property of the parser that every input must keep.
inline void require(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace quorvex_fuzz
