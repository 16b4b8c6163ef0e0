// libpq connection strings built from a tenant's settings.
//
// Values are quoted by libpq's rules (single quotes, backslash before ' and \)
// whenever they are empty or hold a blank, a quote or a backslash, so no value
// can add or change another keyword. redactPassword gives the same string
// without its password pair, for log lines.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

struct px_tenantSettings;

// "host=.. port=.. dbname=.. user=.. password=.. client_encoding=utf8
//  sslmode=.. connect_timeout=2"
std::string buildConnectionString(const px_tenantSettings& tenant);

// One value in libpq's conninfo syntax.
std::string quoteConninfoValue(std::string_view value);

// The connection string with every password=... pair removed.
std::string redactPassword(std::string_view conninfo);
