// libFuzzer target: version texts. The input holds two texts separated by
// the first zero byte. Text never fails; a text that passes checkStr keeps
// its exact form, its integer form sorts like the versions themselves, and
// check-out and revision either fail with overflow or move one step on.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "server/core/px_part_version.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using quorvex_fuzz::require;

px_part_version read_version(std::string_view text) {
  const px_part_version version(text);
  require(px_part_version::strToInt(text) == version.to_int());
  if (px_part_version::checkStr(text)) {
    require(version.to_stdString() == text);
    require(version == std::string(text));
  } else {
    require(version.to_stdString() == "YY.999");
  }
  // The integer form decodes to a version of the same integer, except for
  // the minor 0, which text accepts and the integer form refuses.
  try {
    require(px_part_version(version.to_int()).to_int() == version.to_int());
  } catch (const std::out_of_range&) {
    require(version.to_int() % 1000 == 0);
  }
  return version;
}

void step_on(const px_part_version& version) {
  px_part_version next = version;
  try {
    next.check_out();
    require(next.to_int() == version.to_int() + 1);
    require(version < next);
  } catch (const std::overflow_error&) {
    require(next == version);
  }
  next = version;
  try {
    next.revise();
    require(version < next && next.to_int() % 1000 == 1);
  } catch (const std::overflow_error&) {
    require(next == version);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = quorvex_fuzz::text_of(data, size);
  const std::size_t cut = input.find('\0');
  const std::string_view first = input.substr(0, cut);
  const std::string_view second = cut == std::string_view::npos ? std::string_view{} : input.substr(cut + 1);
  const px_part_version a = read_version(first);
  const px_part_version b = read_version(second);
  step_on(a);
  // The integer form sorts in version order.
  require((a < b) == (a.to_int() < b.to_int()));
  require((a > b) == (a.to_int() > b.to_int()));
  return 0;
}
