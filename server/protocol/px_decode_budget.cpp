/*
 * Keeps a per-thread chain of decode budgets, linked through outer_, and counts each charge
 * against the innermost open one only.
 */
#include "server/protocol/px_decode_budget.h"

#include <limits>

namespace msg {

namespace {
thread_local decode_budget_scope* active_scope = nullptr;
}  // namespace

std::size_t decode_budget_for(std::size_t frame_size) noexcept {
  constexpr std::size_t max_size = std::numeric_limits<std::size_t>::max();
  // Testing by division keeps the sum and product below from wrapping; a frame too large for them
  // gets the maximum size.
  if (frame_size > (max_size - kDecodeBudgetFloor) / kDecodeBytesPerFrameByte) return max_size;
  return kDecodeBudgetFloor + kDecodeBytesPerFrameByte * frame_size;
}

decode_budget_scope::decode_budget_scope(std::size_t limit) noexcept : limit_(limit), outer_(active_scope) {
  active_scope = this;
}

decode_budget_scope::~decode_budget_scope() { active_scope = outer_; }

void charge_decode(std::size_t bytes) {
  decode_budget_scope* scope = active_scope;
  if (scope == nullptr) return;
  // used_ never passes limit_, so this subtraction cannot wrap, whereas used_ + bytes could.
  if (bytes > scope->limit_ - scope->used_) throw decode_budget_exceeded();
  scope->used_ += bytes;
}

const decode_budget_scope* active_decode_budget() noexcept { return active_scope; }

}  // namespace msg
