// The settings check of the console: examines the settings file and the
// form's fourteen fields in a fixed order, the first failure winning, tests
// a database connection, and on success writes the settings file.
//
// Thread-safety: free functions without shared state; they block while the
// database connection is tried.
#pragma once

#include <filesystem>
#include <optional>

#include "console/dv_form_data.h"
#include "console/dv_i18n.h"

// The text key of the first field of form that fails its check (steps on the
// fields alone, no file system except the file-path folder, no database);
// nothing when every field passes. Integer fields must also fit the file's
// 32-bit integers.
std::optional<dv_i18n_manager::Key> dv_first_form_error(const dv_form_data& form);

// The whole check against the console folder console_dir:
//   settings file missing → ERR_CONFIG_MISSING; no read or no write permission
//   bit → ERR_CONFIG_NO_AUTHORITY; then dv_first_form_error; then the
//   connection test → ERR_DB_CONNECT; then the settings file is written
//   (mode 0600) and, when no key pair exists in settings/, one is generated.
// PASS only when everything succeeded; a failed write is ERR_CONFIG_NO_AUTHORITY.
dv_i18n_manager::Key dv_check_config(const dv_form_data& form, const std::filesystem::path& console_dir);

// Writes the settings file for form below console_dir and makes sure a CURVE
// key pair exists in its settings folder. PASS, or the key of the failure.
dv_i18n_manager::Key dv_write_config(const dv_form_data& form, const std::filesystem::path& console_dir);
