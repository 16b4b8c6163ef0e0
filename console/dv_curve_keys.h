// The server's CURVE key pair files in the deployment's settings folder.
//
// curve_server_secret.key (mode 0600) and curve_server_public.key (mode
// 0644), each the 40 Z85 characters of the key and a newline.
//
// Thread-safety: free functions without shared state.
#pragma once

#include <filesystem>

std::filesystem::path dv_public_key_path(const std::filesystem::path& settings_dir);
std::filesystem::path dv_secret_key_path(const std::filesystem::path& settings_dir);

// When neither key file exists in settings_dir, generates a pair with
// zmq_curve_keypair and writes both. An existing file is never overwritten.
// False when generating or writing failed.
bool dv_ensure_key_pair(const std::filesystem::path& settings_dir);
