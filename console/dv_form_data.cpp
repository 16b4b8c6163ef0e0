/*
 * Builds the starting form, overriding the default password only when the variable is set.
 */
#include "console/dv_form_data.h"

#include <cstdlib>

dv_form_data dv_default_form() {
  dv_form_data form;
  if (const char* password = std::getenv("QUORVEX_DB_PASSWORD")) form.database_user_password = password;
  return form;
}
