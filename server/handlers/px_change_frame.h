// What every part-change handler shares around the request frame: the frame
// options of a change (a valid token, the ENGINEER or ADMINISTRATOR bit, the
// caller's account name, the tenant's connection) and the refusal of a
// request whose header frame did not decode whole, which must change nothing
// (a half-decoded record would store a version without its children).
//
// Thread-safety: constants and functions of the calling worker's thread.
#pragma once

#include "server/runtime/px_request_frame.h"

// The frame of a change; `no_account` answers when the session thread gives
// no account name (null: the frame's own refusal, code 2).
constexpr px_frame_options px_changeOptions(const px_site* no_account = nullptr) {
  px_frame_options options;
  options.right = px_right::change;
  options.account = true;
  options.no_account = no_account;
  return options;
}

// True when the request decoded whole; otherwise answers code 0.
template <class Request>
bool px_admitDecoded(px_call<Request>& call) {
  if (call.decoded_whole) return true;
  call.status(px_result_code::FAILED,
              "613c3cf5_5054_48c8_be68_1f51c3335bef:The request could not be decoded; nothing was changed");
  return false;
}
