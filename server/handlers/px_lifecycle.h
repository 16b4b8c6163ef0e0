// px_lifecycle: life-cycle moves of parts, each over a whole list of part
// numbers of one kind: under review (a checked-in design version gets a new
// minor version under review), prototype and release (the version under
// review changes state in place and becomes the released-latest row), revise
// (a prototype or released version gets a new design version at the next
// major letter).
//
//   px_done moved = px_moveParts<px_release_move, px_mat_kind>(conn, part_numbers, user);
//   if (!moved) return moved.failure();
//
// Each move is one template over its move tag (below) and the kind's tag
// (px_part_kind.h); what a move says of itself is the tag's data, what it
// logs per kind are its sites beside the statements. A move runs on the
// caller's connection inside the caller's open transaction and never begins,
// commits or rolls back. It locks the latest rows of the listed parts,
// refuses the whole list when one part is not checked in or not in the state
// the move needs, and otherwise changes all of them with one statement.
//
// Done when every listed part that exists has moved (an empty list, or
// numbers without rows, change nothing and are done); else the failure: a
// part refused, moved concurrently or without a next version (its reply text
// names the part and the rule it breaks: "part 42 is in life cycle D, which
// cannot be released"), or a statement that failed (no reply text; its
// detail is the database's message). After a failure nothing of the list has
// changed, but a failed statement leaves the caller's transaction aborted, so
// the caller rolls back. Moves that insert no row ignore the modifier; the
// others make it the modifier of the new versions.
//
// Thread-safety: called by the thread that owns the connection.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/px_part_version.h"
#include "server/runtime/px_result.h"

// The moves, and what each says of itself: the release state it writes,
// whether it writes a new version (and how its number follows the latest),
// the states it accepts, whether it refuses a part in life cycle D (a
// released material must not be in development; the other kinds have no life
// cycle), and the words of a refusal's reason ("... only a part under review
// (U) can be released").
struct px_under_review_move {
  static constexpr char target_state = 'U';
  static constexpr bool new_version = true;
  static void advance(px_part_version& version) { version.check_out(); }
  static constexpr bool accepts(char release_status) { return release_status == 'D'; }
  static constexpr bool refuses_development = false;
  static constexpr std::string_view required = "in design (D)";
  static constexpr std::string_view done = "put under review";
};

struct px_prototype_move {
  static constexpr char target_state = 'P';
  static constexpr bool new_version = false;
  static constexpr bool accepts(char release_status) { return release_status == 'U'; }
  static constexpr bool refuses_development = false;
  static constexpr std::string_view required = "under review (U)";
  static constexpr std::string_view done = "made a prototype";
};

struct px_release_move {
  static constexpr char target_state = 'R';
  static constexpr bool new_version = false;
  static constexpr bool accepts(char release_status) { return release_status == 'U'; }
  static constexpr bool refuses_development = true;
  static constexpr std::string_view required = "under review (U)";
  static constexpr std::string_view done = "released";
};

struct px_revise_move {
  static constexpr char target_state = 'D';
  static constexpr bool new_version = true;
  static void advance(px_part_version& version) { version.revise(); }
  static constexpr bool accepts(char release_status) {
    return release_status == 'P' || release_status == 'R';
  }
  static constexpr bool refuses_development = false;
  static constexpr std::string_view required = "in prototype (P) or release (R)";
  static constexpr std::string_view done = "revised";
};

// Defined for the four moves and the three kinds.
template <class Move, class Kind>
px_done px_moveParts(PGconn* conn, const std::vector<std::int64_t>& part_numbers,
                     const std::string& modifier = {});
