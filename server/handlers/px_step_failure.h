// px_step_failure: how the file group's steps (store operations, the chunk
// reader, the upload completion) build their failures and where the lines
// of failures that no reply carries are written.
//
// A failure handed up in a px_result is logged once, where it ends: by
// px_responder::fail when the request is answered with it, or by logFailure
// when the caller answers with a site of its own (the failure then names the
// cause, the caller's site the request's outcome) or goes on without it (a
// cleanup that may fail).
//
// A site's log text takes one argument; a line with several values has its
// first "{}" in the site and the rest formatted into the detail:
//
//   constexpr px_site k_open_failed{"c3a7..:Failed to open {}", {}};
//   return failedWith(k_open_failed, "{} for flush: {}", path.string(), errnoText(errno));
//
// Thread-safety: logFailure writes to the default logger, which is
// thread-safe.
#pragma once

#include <fmt/format.h>

#include <utility>

#include "server/runtime/px_result.h"

namespace work_file {

// A failure of `site` whose detail is `rest` formatted with `args`.
template <class... Args>
px_failure failedWith(const px_site& site, fmt::format_string<Args...> rest, Args&&... args) {
  return px_failed(site, fmt::format(rest, std::forward<Args>(args)...));
}

inline void logFailure(const px_failure& failure) { logSite(*failure.site, failure.level, failure.detail); }

// Logs the failure of a step whose outcome changes nothing for the caller.
inline void logIfFailed(const px_done& done) {
  if (!done) logFailure(done.failure());
}

}  // namespace work_file
