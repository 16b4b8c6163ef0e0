// px_result: what a reader, a writer or a workflow step hands up to its
// handler -- its value, or the failure that ends the request.
//
// A failure is the px_site that failed (its log text, reply text, code and
// level), the argument of the site's log line (the database's message, a
// number) and, where the reply names what failed, the reply text built for
// this request in place of the site's own. Nothing is logged on the way up:
// the handler answers a failure with call.fail(failure), which writes the
// site's log line once and sends [100, op, site.code, reply].
//
//   px_result<mx_mat_all_info> read = readRecord(conn, number, version);
//   if (!read) return call.fail(read.failure());
//   ... *read ...
//
// A step that fails returns its failure; a caller passes one on with
// `return result.failure();`, or with px_answeredAs when the reply names the
// caller's step rather than the failure below it, or with px_after when the
// caller's step answers with a site of its own whose line follows the
// cause's. A failure that no reply carries (a clean-up that may fail) is
// written with px_logFailure, once.
//
// Thread-safety: plain values.
#pragma once

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "server/runtime/px_site.h"

struct px_failure {
  const px_site* site = nullptr;  // never null in a failure that is handed up
  std::string detail;             // the "{}" of the site's log line
  std::string reply;              // when not empty: the reply text in place of site->reply
  // The level of the log line when the site names none: critical for a
  // failure, warn for a request that found nothing.
  spdlog::level::level_enum level = spdlog::level::critical;
  // The failure this one stands for, when the step answers with a site of
  // its own: the cause's log line is written first (px_after).
  std::shared_ptr<const px_failure> cause;

  std::string_view replyText() const { return reply.empty() ? site->reply : std::string_view(reply); }
  px_result_code code() const { return site->code; }
};

// A statement or step that failed; detail: the database's message.
inline px_failure px_failed(const px_site& site, std::string detail = {}) {
  return px_failure{&site, std::move(detail), {}, spdlog::level::critical, {}};
}

// A request that found nothing to work on (logged at warn unless the site
// names its level).
inline px_failure px_nothing(const px_site& site, std::string detail = {}) {
  return px_failure{&site, std::move(detail), {}, spdlog::level::warn, {}};
}

// A refusal whose reply text is built for the request (the site's own reply
// text is its fixed part); logged as the site says, at warn by default.
inline px_failure px_refused(const px_site& site, std::string reply, std::string detail = {}) {
  return px_failure{&site, std::move(detail), std::move(reply), spdlog::level::warn, {}};
}

// A failure of `site` whose detail is `rest` formatted with `args`: a site's
// log text takes one argument, so a line with several values has its first
// "{}" in the site and the rest formatted here.
//
//   constexpr px_site k_open_failed{"c3a7..:Failed to open {}", {}};
//   return px_failedWith(k_open_failed, "{} for flush: {}", path.string(), errnoText(errno));
template <class... Args>
px_failure px_failedWith(const px_site& site, fmt::format_string<Args...> rest, Args&&... args) {
  return px_failed(site, fmt::format(rest, std::forward<Args>(args)...));
}

// `failure` answered with `step`'s reply text; its log line and code stay.
inline px_failure px_answeredAs(px_failure failure, const px_site& step) {
  failure.reply = std::string(step.reply);
  return failure;
}

// `step`, standing for `cause`: answered with the step's reply text and
// code, its log line written after the cause's.
inline px_failure px_after(px_failure cause, px_failure step) {
  step.cause = std::make_shared<const px_failure>(std::move(cause));
  return step;
}

// Writes the failure's log lines: its cause's first, then its own (the
// site's level, else the failure's).
inline void px_logFailure(const px_failure& failure) {
  if (failure.cause) px_logFailure(*failure.cause);
  logSite(*failure.site, failure.level, failure.detail);
}

template <class T>
class [[nodiscard]] px_result {
 public:
  px_result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  px_result(px_failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const px_failure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, px_failure> state_;
};

template <>
class [[nodiscard]] px_result<void> {
 public:
  px_result() = default;
  px_result(px_failure failure) : failure_(std::move(failure)) {}

  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }

  const px_failure& failure() const { return *failure_; }

 private:
  std::optional<px_failure> failure_;
};

// A step with nothing to hand up but success or its failure.
using px_done = px_result<void>;

// Writes the failure of a step whose outcome changes nothing for the caller.
inline void px_logIfFailed(const px_done& done) {
  if (!done) px_logFailure(done.failure());
}
