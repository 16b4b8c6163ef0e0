/*
 * Maps full status results to short text keys and measures how many columns those short texts
 * need. The key lists in the two column functions repeat what the two switches can return, so a
 * new short form must be added in both places or a box may be too narrow for it.
 */
#include "console/dv_status_briefs.h"

#include <algorithm>
#include <initializer_list>

#include <ftxui/screen/string.hpp>

namespace {

using K = dv_i18n_manager;

int widest(std::initializer_list<K::Key> keys, K::Language language) {
  int columns = 0;
  // string_width counts terminal cells rather than bytes, which matters for translated text.
  for (K::Key key : keys) columns = std::max(columns, ftxui::string_width(K::text(key, language)));
  return columns;
}

}  // namespace

K::Key dv_config_check_brief(K::Key result) {
  switch (result) {
    case K::WAIT_FOR_CHECK:
      return K::BRIEF_WAIT;
    case K::PASS:
      return K::PASS;
    default:
      return K::BRIEF_FAIL;  // every other result names a fault
  }
}

K::Key dv_db_init_brief(K::Key result) {
  switch (result) {
    case K::WAIT_FOR_CHECK:
      return K::BRIEF_WAIT;
    case K::INIT_DB_DONE:
      return K::BRIEF_DONE;
    case K::INIT_DB_SKIPPED:
      return K::BRIEF_SKIPPED;
    default:
      // Any key not named above, PASS included, counts as a failure here.
      return K::BRIEF_FAIL;
  }
}

int dv_config_check_brief_columns(K::Language language) {
  return widest({K::BRIEF_WAIT, K::PASS, K::BRIEF_FAIL}, language);
}

int dv_db_init_brief_columns(K::Language language) {
  return widest({K::BRIEF_WAIT, K::BRIEF_DONE, K::BRIEF_SKIPPED, K::BRIEF_FAIL}, language);
}
