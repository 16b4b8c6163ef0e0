// What every part-change handler shares around the request frame: the frame
// options of a change (a valid token, the ENGINEER or ADMINISTRATOR bit, the
// caller's account name, the tenant's connection, a request decoded whole)
// and of a deletion (the ADMINISTRATOR bit, refused with the operation's own
// text), and how a change answers a failure as one of its own steps. A
// request whose header frame did not decode whole is refused by the frame and
// changes nothing (a half-decoded record would store a version without its
// children).
//
// Thread-safety: constants and functions of the calling worker's thread.
#pragma once

#include <string>

#include "server/runtime/px_request_frame.h"
#include "server/runtime/px_result.h"
#include "server/runtime/px_site.h"

// The frame of a change; `no_account` answers when the session thread gives
// no account name (null: the frame's own refusal, code 2).
constexpr px_frame_options px_changeOptions(const px_site* no_account = nullptr) {
  px_frame_options options;
  options.right = px_right::change;
  options.whole_request = true;
  options.account = true;
  options.no_account = no_account;
  return options;
}

// The frame of a deletion: `no_right` answers a caller without the
// ADMINISTRATOR bit once the tenant's connection is taken.
constexpr px_frame_options px_deletionOptions(const px_site* no_right) {
  px_frame_options options;
  options.right = px_right::administer;
  options.no_right = no_right;
  options.whole_request = true;
  return options;
}

// A site's answer without its log line: a step that answers as another one
// does where that one writes a line and this one does not.
constexpr px_site px_unlogged(px_site site) {
  site.log = {};
  return site;
}
