#include "console/dv_db_connection.h"

#include <new>

dv_pg_connection dv_connect(const dv_form_data& form) {
  const char* const keywords[] = {
      "host", "port", "dbname", "user", "password", "client_encoding", "sslmode", "connect_timeout", nullptr};
  const char* const values[] = {
      form.database_host.c_str(),      form.database_port.c_str(),          form.database_name.c_str(),
      form.database_user_name.c_str(), form.database_user_password.c_str(), "utf8",
      form.database_ssl_mode.c_str(),  dv_connect_timeout_seconds,          nullptr};
  PGconn* conn = PQconnectdbParams(keywords, values, /*expand_dbname=*/0);
  if (conn == nullptr) throw std::bad_alloc();
  return dv_pg_connection(conn);
}

bool dv_can_connect(const dv_form_data& form) {
  dv_pg_connection conn = dv_connect(form);
  return PQstatus(conn.get()) == CONNECTION_OK;
}
