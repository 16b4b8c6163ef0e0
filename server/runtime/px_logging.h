// The server's log: spdlog's default logger "multi_logger" with one
// synchronous, thread-safe file sink on quorvex_server.log (appended to, never
// truncated), level info, flushed after every message, pattern
// "[%Y-%m-%d %H:%M:%S %z] [%^%L%$] [%s:%#] %v". Log through the SPDLOG_*
// macros so every line carries its source file and line. One record is one
// line: line breaks inside a message (a database's multi-line error, a name)
// are written as the two characters \n (and \r).
//
// Thread-safety: initLog is called once by the main thread before any other
// thread starts; logging itself is thread-safe (the sink has its own mutex).
#pragma once

#include <string>
#include <string_view>

inline constexpr char px_log_file_name[] = "quorvex_server.log";
inline constexpr char px_logger_name[] = "multi_logger";
inline constexpr char px_log_pattern[] = "[%Y-%m-%d %H:%M:%S %z] [%^%L%$] [%s:%#] %v";

// Builds the logger and logs "Succeed to init logger". When spdlog cannot
// build it, writes "Failed to init logger: <error>" to standard output and
// leaves spdlog's default console logger in place.
void initLog(const std::string& file_name = px_log_file_name);

// text with every line feed written as "\n" and every carriage return as "\r".
std::string px_one_line(std::string_view text);
