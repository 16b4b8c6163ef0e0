/*
 * Maps form fields to connection values and judges a trial connection by its status.
 */
#include "console/dv_db_connection.h"

#include <new>

dv_schema::db_connection_values dv_connection_values(const dv_form_data& form) {
  return {form.database_host,      form.database_port,          form.database_name,
          form.database_user_name, form.database_user_password, form.database_ssl_mode};
}

bool dv_can_connect(const dv_form_data& form) {
  dv_schema::pg_connection conn = dv_schema::connect_database(dv_connection_values(form));
  // libpq yields no connection object only when memory runs out, so this is not reported as a
  // failed connection.
  if (!conn) throw std::bad_alloc();
  return PQstatus(conn.get()) == CONNECTION_OK;
}
