/*
 * Expands the operation table at compile time into a constexpr array and scans it from the front
 * to turn a code into diagnostic text; a code without a named row comes out as its decimal value.
 */
#include "server/protocol/px_operation_type.h"

#include <array>
#include <string_view>

namespace {

struct operation_name {
  std::uint64_t code;
  std::string_view name;
  bool named;
};

constexpr std::array operation_names{
#define QUORVEX_OPERATION_NAME(name, code, named) operation_name{code, #name, named},
    QUORVEX_OPERATION_TABLE(QUORVEX_OPERATION_NAME)
#undef QUORVEX_OPERATION_NAME
};

}  // namespace

namespace msg {

std::string get_operation_type(px_operation_type op) {
  const auto code = static_cast<std::uint64_t>(op);
  for (const auto& entry : operation_names) {
    // Both conditions must hold, so a listed row marked false falls through: 561 gives
    // "UNKNOWN_ENUM_VALUE_561", just as the unlisted 402 gives "UNKNOWN_ENUM_VALUE_402".
    if (entry.code == code && entry.named) return std::string(entry.name);
  }
  return "UNKNOWN_ENUM_VALUE_" + std::to_string(code);
}

}  // namespace msg
