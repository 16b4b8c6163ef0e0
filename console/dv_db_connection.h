// PostgreSQL connections made from the database fields of the form.
//
// The form's values go to dv_schema::connect_database, which hands them to
// libpq as keyword/value pairs, so a blank, quote or backslash in a value is
// taken as typed and can never add another keyword. The connection time-out
// is a few seconds, so a wrong host does not freeze the screen for long.
//
// Thread-safety: free functions without shared state.
#pragma once

#include "console/dv_form_data.h"
#include "console/schema/dv_db_init.h"

// Host, port, database, user, password and SSL mode of form, as typed.
dv_schema::db_connection_values dv_connection_values(const dv_form_data& form);

// True when a connection with form's values reaches CONNECTION_OK.
bool dv_can_connect(const dv_form_data& form);
