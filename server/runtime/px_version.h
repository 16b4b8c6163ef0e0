// Build constants the server reports at start and in its version answers.
//
// Thread-safety: compile-time constants.
#pragma once

#include <cstdint>

namespace version {

inline constexpr char project_designation[] = "plexa";
inline constexpr std::uint32_t m_svn_revision = 2196;
inline constexpr std::uint32_t m_build_year = 2026;
inline constexpr std::uint32_t m_build_month = 11;
inline constexpr std::uint32_t m_build_day = 8;
inline constexpr std::uint32_t m_major_version = 26;
inline constexpr std::uint32_t m_minor_version = 10;
inline constexpr std::uint32_t m_build_version = 2;

}  // namespace version
