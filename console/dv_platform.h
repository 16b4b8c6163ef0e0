// Operating-system services of the console: its own folder and the start of
// the server as a detached process.
//
// Thread-safety: free functions; dv_start_detached may be called while other
// threads run (the child does only async-signal-safe work before exec).
#pragma once

#include <filesystem>

// The folder of the running executable (from /proc/self/exe); empty when the
// link cannot be read.
std::filesystem::path dv_executable_dir();

// Starts program with no arguments and the console's environment, working
// directory cwd, in a session of its own, stdin/stdout/stderr on /dev/null
// and no other inherited descriptor. The process is not a child of the
// caller once this returns (no zombie is left). Never goes through a shell.
// True only when the exec succeeded; false when nothing exists at program or
// it could not be started.
bool dv_start_detached(const std::filesystem::path& program, const std::filesystem::path& cwd);
