// Memory budget of one request decode.
//
// A frame's bytes can stand for far more memory once decoded: every element
// becomes a msgpack::object in the parse tree and, in a list, a whole record
// in the target vector, so a frame of one-byte empty arrays would otherwise
// grow a hundredfold or more. msg::deserialized opens a decode_budget_scope
// sized by decode_budget_for(frame size); the frame pre-walk charges the
// parse tree and every text or binary, and list conversion charges
// elements × sizeof(element) before it resizes. A charge beyond the budget
// throws decode_budget_exceeded, which the decoder reports as a failed
// decode before the allocation is made.
//
// Thread-safety: the active scope is per thread; a scope must be opened and
// closed on the same thread. Scopes nest: an inner one restores the outer
// one when it closes, and no charge outlives its scope.
#pragma once

#include <cstddef>
#include <new>

namespace msg {

// Bytes a decode may allocate per frame byte, and the allowance every frame
// gets regardless of its size.
inline constexpr std::size_t kDecodeBytesPerFrameByte = 32;
inline constexpr std::size_t kDecodeBudgetFloor = std::size_t{1} << 20;

// kDecodeBudgetFloor + kDecodeBytesPerFrameByte × frame_size.
std::size_t decode_budget_for(std::size_t frame_size) noexcept;

// Thrown by charge_decode when a charge does not fit the active budget.
class decode_budget_exceeded : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "decode memory budget exceeded"; }
};

class decode_budget_scope {
 public:
  explicit decode_budget_scope(std::size_t limit) noexcept;
  ~decode_budget_scope();
  decode_budget_scope(const decode_budget_scope&) = delete;
  decode_budget_scope& operator=(const decode_budget_scope&) = delete;

  std::size_t limit() const noexcept { return limit_; }
  std::size_t used() const noexcept { return used_; }

 private:
  friend void charge_decode(std::size_t bytes);

  std::size_t limit_;
  std::size_t used_ = 0;
  decode_budget_scope* outer_;
};

// Adds bytes to the scope open on this thread; throws decode_budget_exceeded
// (and charges nothing) when the total would pass its limit. Without an open
// scope it does nothing.
void charge_decode(std::size_t bytes);

// The scope open on this thread, or null.
const decode_budget_scope* active_decode_budget() noexcept;

}  // namespace msg
