/*
 * Adjusts two kernel settings of the calling process, its dumpable flag and its descriptor limit.
 */
#include "server/runtime/px_process_limits.h"

#include <sys/prctl.h>
#include <sys/resource.h>

bool px_forbid_core_dumps() { return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

std::uint64_t px_raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // If the kernel refuses, limit keeps the old values and the old soft limit is returned.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}
