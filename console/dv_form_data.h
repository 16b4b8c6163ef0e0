// The fourteen editable server settings of the console's form.
//
// Every field is edited as text and converted only when the settings file is
// written. Plain value type; the owner decides which thread touches it.
#pragma once

#include <string>

struct dv_form_data {
  std::string tenant_id = "user_id";
  std::string tenant_name = "user_name";
  std::string thread_count = "8";
  std::string work_port = "8967";
  std::string database_host = "127.0.0.1";
  std::string database_name = "postgres";
  std::string database_user_name = "postgres";
  std::string database_user_password;
  std::string database_port = "5432";
  std::string database_ssl_mode = "disable";
  std::string file_path = "/srv/Quorvex_file_store";
  std::string chunk_size = "1024";
  std::string max_upload_file_size = "51200";
  std::string max_single_upload_size = "2048";

  bool operator==(const dv_form_data&) const = default;
};

// The form as first shown: the defaults above, the database password taken
// from the environment variable QUORVEX_DB_PASSWORD (empty when unset).
dv_form_data dv_default_form();
