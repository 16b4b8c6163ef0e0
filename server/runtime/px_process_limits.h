// Process-wide settings the server makes at start-up.
//
// - The process is made non-dumpable: no core file (which would hold the
//   database password and passwords typed by clients) and no ptrace by other
//   users' processes.
// - The soft limit of open descriptors is raised to the hard limit, so that
//   many idle client connections do not lock new clients out.
//
// Thread-safety: called once by the main thread before other threads start.
#pragma once

#include <cstdint>

// Makes the process non-dumpable; false when the kernel refused.
bool px_forbid_core_dumps();

// Raises the soft RLIMIT_NOFILE to the hard limit; returns the soft limit in
// force afterwards (0 when it cannot be read).
std::uint64_t px_raise_descriptor_limit();
