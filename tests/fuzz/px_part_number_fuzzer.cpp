// libFuzzer target: part-number texts as a client sends them (a creation's
// prefix, a number to look up). The input is read as a number text and as a
// prefix; whatever it holds, each reading either fails with the type's
// invalid-argument error or yields a number whose text and value agree.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "server/core/px_part_number.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using quorvex_fuzz::require;

void read_as_number(std::string_view text) {
  const bool valid_pattern = px_part_number::check(text);
  try {
    const px_part_number number(text);
    require(number.to_stdString() == text);
    const std::int64_t value = number.to_int64();
    require(value >= 0 && px_part_number::strToInt64(text) == value);
    // The canonical text of the value reads back as the same value.
    require(px_part_number(px_part_number::int64ToStr(value)).to_int64() == value);
    px_part_number next = number;
    try {
      ++next;
      require(next.to_int64() == value + 1);
    } catch (const std::invalid_argument&) {
      require(next == number);  // a refused increment changes nothing
    }
  } catch (const std::invalid_argument&) {
    require(!valid_pattern);
  }
}

void read_as_prefix(std::string_view prefix) {
  try {
    const px_part_number first = px_part_number::generateFirstNumber(prefix);
    require(first.to_stdString() == std::string(prefix) + "0001");
  } catch (const std::invalid_argument&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = quorvex_fuzz::text_of(data, size);
  read_as_number(text);
  read_as_prefix(text);
  return 0;
}
