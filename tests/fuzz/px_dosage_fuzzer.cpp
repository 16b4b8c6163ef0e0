// libFuzzer target: dosage texts as the database's numeric column returns
// them (and as anything else could hand them over). Parsing never fails;
// the text a dosage writes reads back as the same dosage.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/core/px_dosage.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorvex_fuzz::require;
  const px_dosage dosage(quorvex_fuzz::text_of(data, size));
  const std::string written = dosage.to_string();
  require(px_dosage(written) == dosage);
  require(px_dosage(written).to_string() == written);
  return 0;
}
