// libFuzzer target: the settings file as the console reads it into its form.
// Reading never fails (it stops at the first fault); whatever form it leaves,
// the text the console would write for it reads back into the same form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/dv_settings_file.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorvex_fuzz::require;
  dv_form_data form;
  dv_settings_file::read_settings_text(std::string(quorvex_fuzz::text_of(data, size)), form);
  const dv_settings_file::render_result written = dv_settings_file::render_settings(form);
  if (!written.text) return 0;
  dv_form_data again;
  again.database_user_password = "not read";
  dv_settings_file::read_settings_text(*written.text, again);
  require(again == form);
  require(dv_settings_file::render_settings(again).text == written.text);
  return 0;
}
