// The short forms of the two status boxes' results, shown where a box is too
// narrow for the whole text, and the widest short form each box may show
// (the columns it keeps on a narrow terminal).
//
// Thread-safety: pure functions of their arguments and the text table.
#pragma once

#include "console/dv_i18n.h"

// The short form of a settings check result: "Pass", "Fail" or "Wait".
dv_i18n_manager::Key dv_config_check_brief(dv_i18n_manager::Key result);
// The short form of a database initialisation result: "Done", "Skipped",
// "Fail" or "Wait".
dv_i18n_manager::Key dv_db_init_brief(dv_i18n_manager::Key result);

// Columns of the widest short form of either box in the given language.
int dv_config_check_brief_columns(dv_i18n_manager::Language language);
int dv_db_init_brief_columns(dv_i18n_manager::Language language);
