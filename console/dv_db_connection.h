// PostgreSQL connections made from the database fields of the form.
//
// Values reach libpq as keyword/value pairs, so a blank, quote or backslash
// in a value is taken as typed and can never add another keyword. The
// connection time-out is a few seconds, so a wrong host does not freeze the
// screen for long.
//
// Thread-safety: a connection belongs to one thread at a time.
#pragma once

#include <libpq-fe.h>

#include <memory>

#include "console/dv_form_data.h"

struct dv_pg_finish {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using dv_pg_connection = std::unique_ptr<PGconn, dv_pg_finish>;

// Seconds libpq waits for each attempted address.
inline constexpr const char* dv_connect_timeout_seconds = "5";

// Opens a connection with host, port, database, user, password and SSL mode
// of form, client_encoding utf8. Never null; check PQstatus.
dv_pg_connection dv_connect(const dv_form_data& form);

// True when a connection with form's values reaches CONNECTION_OK.
bool dv_can_connect(const dv_form_data& form);
