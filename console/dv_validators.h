// Field validators of the settings form.
//
// Pure functions over text; safe to call from any thread.
#pragma once

#include <string>

namespace dv_validators {

// 1 to 5 decimal digits without a leading zero (except "0"), at most 65535.
bool isValidPort(const std::string& text);
// Non-empty decimal digits, first not '0'; no length limit.
bool isPositiveInteger(const std::string& text);
// 1 to 63 characters: first a letter or '_', then letters, digits, '_' or '$'.
bool isValidPostgresDbName(const std::string& text);
bool isValidPostgresUsername(const std::string& text);
// The text names an existing directory; false for empty text or any error.
bool isExistingDirectory(const std::string& text);
// IPv4 address, IPv6 address or host name.
bool is_valid_ip_or_domain(const std::string& text);
bool is_valid_ipv4(const std::string& text);
bool is_valid_ipv6(const std::string& text);
bool is_valid_host_name(const std::string& text);

// Tenant ids: digits without a leading zero, "0" allowed.
bool isValidTenantId(const std::string& text);
// Tenant names: non-empty ASCII letters, digits and '_'.
bool isValidTenantName(const std::string& text);
// Thread counts: 1 to 20 digits, no leading zero, at most 2^64-1.
bool isValidThreadCount(const std::string& text);

}  // namespace dv_validators
