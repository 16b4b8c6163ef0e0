/*
 * Moves a list of parts of one kind to another release state, either in place or by copying the
 * latest row to a new version. px_moveParts locks the latest rows, checks their states, makes sure
 * no listed part slipped away while it waited, works out the next versions where the move needs
 * them, and then changes all parts with one statement. The Move type supplies the rules and the
 * Kind type the tables; move_sites joins the two to pick the failure texts. The row locks last
 * only as long as the caller's transaction, so checks and change must run inside the same one.
 */
#include "server/handlers/px_lifecycle.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "server/core/pgBind.h"
#include "server/core/px_part_version.h"
#include "server/handlers/px_part_kind.h"
#include "server/handlers/px_part_sql.h"
#include "server/protocol/px_part_brief_records.h"
#include "server/runtime/px_site.h"

namespace {

// What a move of one kind logs: a refused part (checked out, in the wrong
// state, moved by another request meanwhile) at error level, and a failed
// statement (critical, "{}" = the database's message) or a version that no
// row can be built from (error, "{}" = why). The callers answer with replies
// of their own, so the sites carry none.
template <class Move, class Kind>
struct move_sites;

// Shared by the not_checked_in, wrong_state and moved sites of every specialisation, so a change
// here shifts the log level of all refusals made through them.
constexpr spdlog::level::level_enum k_refused = spdlog::level::err;

// The primary template is only declared, so a pair of move and kind without a specialisation does
// not compile. In each specialisation wrong_state and moved start with the same identifier; a
// search of the log by identifier finds both, and the words after it tell them apart.
template <>
struct move_sites<px_under_review_move, px_mat_kind> {
  static constexpr px_site not_checked_in{
      "3ba2d534_97ff_42b3_a6e4_75e73bd96cde:Attempt to put a part "
      "under review that is not in the Checked-in state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site wrong_state{
      "caf844fb_e34a_4556_8072_ce30437a4341:Attempt to put a part under "
      "review that is not in the Design state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site moved{
      "caf844fb_e34a_4556_8072_ce30437a4341:A part changed by another request "
      "while it was being moved, nothing was changed",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  // Besides failed statements, this site also carries the life cycle refusal and the exceptions
  // caught in px_moveParts. Those set their level in the failure itself.
  static constexpr px_site failed{
      "3887e718_017b_4668_bf77_f47e59b58dbe:Failed to under review mat part number:{}", {}};
};
template <>
struct move_sites<px_under_review_move, px_doc_kind> {
  static constexpr px_site not_checked_in{
      "5a42daca_3157_420a_aaff_7685b9b93e52:Attempt to put a part "
      "under review that is not in the Checked-in state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site wrong_state{
      "10fcb57c_16fe_412c_8b0a_705f481ac106:Attempt to put a part under "
      "review that is not in the Design state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site moved{
      "10fcb57c_16fe_412c_8b0a_705f481ac106:A part changed by another request "
      "while it was being moved, nothing was changed",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site failed{
      "9fda105c_c9db_4f80_982d_c16aea34073b:Failed to under review doc part number:{}", {}};
};
template <>
struct move_sites<px_under_review_move, px_sup_kind> {
  static constexpr px_site not_checked_in{
      "c9613348_bc44_4564_9c46_4bd8da3ca59f:Attempt to put a part "
      "under review that is not in the Checked-in state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site wrong_state{
      "3d9d29c0_c8ad_43bd_bfe4_2ba35fffe671:Attempt to put a part under "
      "review that is not in the Design state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site moved{
      "3d9d29c0_c8ad_43bd_bfe4_2ba35fffe671:A part changed by another request "
      "while it was being moved, nothing was changed",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site failed{
      "97bfe46a_52fd_4e89_8239_778b2a87ec7c:Failed to under review sup part number:{}", {}};
};
// The refusal texts of the prototype move speak of Release just as those of the release move do,
// so the leading identifier shows which move and kind a log line belongs to.
template <>
struct move_sites<px_prototype_move, px_mat_kind> {
  static constexpr px_site not_checked_in{
      "4244068b_9ec1_475c_b195_464af2e36206:Attempt to Release a "
      "part that is not in the Checked-in state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site wrong_state{
      "df28bb4f_ca16_4b8d_9a1f_6a31fb1ce36d:Attempt to Release a part "
      "that is not in the Under review state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site moved{
      "df28bb4f_ca16_4b8d_9a1f_6a31fb1ce36d:A part changed by another request "
      "while it was being moved, nothing was changed",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site failed{
      "614fa159_a406_4af9_b382_bca8072b7c4a:Failed to prototype mat part number:{}", {}};
};
template <>
struct move_sites<px_prototype_move, px_doc_kind> {
  static constexpr px_site not_checked_in{
      "e2bcc81a_fe6f_46db_b94d_966839b7a935:Attempt to Release a "
      "part that is not in the Checked-in state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site wrong_state{
      "df1b4bfb_b582_4766_976b_3aa4e9581d58:Attempt to Release a part "
      "that is not in the Under review state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site moved{
      "df1b4bfb_b582_4766_976b_3aa4e9581d58:A part changed by another request "
      "while it was being moved, nothing was changed",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site failed{
      "7fd60afb_45b2_474c_9424_dc6086a667a8:Failed to prototype doc part number:{}", {}};
};
template <>
struct move_sites<px_prototype_move, px_sup_kind> {
  static constexpr px_site not_checked_in{
      "9e697f88_d6af_4527_b26b_0ddd111732f9:Attempt to Release a "
      "part that is not in the Checked-in state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site wrong_state{
      "a5d55ea6_8e6f_40f2_98b3_1d44a3708831:Attempt to Release a part "
      "that is not in the Under review state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site moved{
      "a5d55ea6_8e6f_40f2_98b3_1d44a3708831:A part changed by another request "
      "while it was being moved, nothing was changed",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site failed{
      "ee34ddc3_fbba_4432_9e61_1d101c2484aa:Failed to prototype sup part number:{}", {}};
};
// The release texts for a wrong state name the Under review state, but the test itself is
// Move::accepts; when that rule changes, these texts must be changed with it.
template <>
struct move_sites<px_release_move, px_mat_kind> {
  static constexpr px_site not_checked_in{
      "6f66f496_c407_4843_a618_49f96f2af783:Attempt to Release a "
      "part that is not in the Checked-in state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site wrong_state{
      "1ea293f0_5d13_4515_bcdb_ff6e5e4ddcfb:Attempt to Release a part "
      "that is not in the Under review state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site moved{
      "1ea293f0_5d13_4515_bcdb_ff6e5e4ddcfb:A part changed by another request "
      "while it was being moved, nothing was changed",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site failed{"9492b0cc_f8ae_489c_94a2_03670e468221:Failed to release mat part number:{}",
                                  {}};
};
template <>
struct move_sites<px_release_move, px_doc_kind> {
  static constexpr px_site not_checked_in{
      "53ab9815_4765_44ba_8f54_dbc67b8b2920:Attempt to Release a "
      "part that is not in the Checked-in state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site wrong_state{
      "c4789d74_f7ff_4576_a47b_146961f4bec9:Attempt to Release a part "
      "that is not in the Under review state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site moved{
      "c4789d74_f7ff_4576_a47b_146961f4bec9:A part changed by another request "
      "while it was being moved, nothing was changed",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site failed{"0f7c790b_6d76_4f2d_b193_d48f838688a5:Failed to release doc part number:{}",
                                  {}};
};
template <>
struct move_sites<px_release_move, px_sup_kind> {
  static constexpr px_site not_checked_in{
      "cc0623cc_658c_4dea_b5de_366942dd0640:Attempt to Release a "
      "part that is not in the Checked-in state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site wrong_state{
      "42f6d545_b322_41ee_8661_d510adf3db22:Attempt to Release a part "
      "that is not in the Under review state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site moved{
      "42f6d545_b322_41ee_8661_d510adf3db22:A part changed by another request "
      "while it was being moved, nothing was changed",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site failed{"72512dbb_4155_4dbf_af4a_ed903b0fcb71:Failed to release sup part number:{}",
                                  {}};
};
// Unlike the other moves, the wrong-state text here names two starting states. The rule is again
// decided by Move::accepts and only described here.
template <>
struct move_sites<px_revise_move, px_mat_kind> {
  static constexpr px_site not_checked_in{
      "d24bf5f8_9e50_4329_91cc_4ca3548fa824:Attempt to revise a part that is not in the Checked-in state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site wrong_state{
      "3d00060a_1cfc_4e7c_a493_ee7e643bcd41:Attempt to revise a part "
      "that is not in RELEASE or PROTOTYPE state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site moved{
      "3d00060a_1cfc_4e7c_a493_ee7e643bcd41:A part changed by another request "
      "while it was being moved, nothing was changed",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site failed{"33134760_9467_4458_9cb5_f5cf9a374b16:Failed to revise mat part number:{}",
                                  {}};
};
template <>
struct move_sites<px_revise_move, px_doc_kind> {
  static constexpr px_site not_checked_in{
      "3813a55e_f10c_48de_834c_74c1271f619b:Attempt to revise a part that is not in the Checked-in state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site wrong_state{
      "4cb1fdef_b5b1_4061_853f_5c48c9e84e13:Attempt to revise a part "
      "that is not in RELEASE or PROTOTYPE state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site moved{
      "4cb1fdef_b5b1_4061_853f_5c48c9e84e13:A part changed by another request "
      "while it was being moved, nothing was changed",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site failed{"debad772_e3cf_41c2_a6dc_6a400071000b:Failed to revise doc part number:{}",
                                  {}};
};
template <>
struct move_sites<px_revise_move, px_sup_kind> {
  static constexpr px_site not_checked_in{
      "efc4a65f_c0c1_4839_9dbf_ac0ad0ba577e:Attempt to revise a part that is not in the Checked-in state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site wrong_state{
      "2abda859_06d5_45f4_a96a_6d9f6dd81443:Attempt to revise a part "
      "that is not in RELEASE or PROTOTYPE state",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site moved{
      "2abda859_06d5_45f4_a96a_6d9f6dd81443:A part changed by another request "
      "while it was being moved, nothing was changed",
      {},
      px_result_code::DATABASE_FAILED,
      k_refused};
  static constexpr px_site failed{"b44b6784_c71e_4d31_91af_f27ef97e9fc4:Failed to revise sup part number:{}",
                                  {}};
};

// The column a move's release check reads: the life cycle of materials, an
// empty text for the kinds without one.
template <class Kind>
constexpr std::string_view k_life_cycle_column = "''";
// Selecting a constant for the other kinds keeps the query at five columns for every kind, so
// lock_latest_rows can read column 4 without knowing which kind it handles.
template <>
constexpr std::string_view k_life_cycle_column<px_mat_kind> = "life_cycle";

// The statement of a move for a kind, built once.
template <class Move, class Kind>
const std::string& move_sql() {
  // The choice made here must agree with the parameters px_moveParts binds: part numbers, versions
  // and modifier for a move with a new version, part numbers alone for a move in place. Each pair
  // of move and kind has its own static text.
  static const std::string sql = Move::new_version
                                     ? px_part_sql::copyLatestToNewVersion(Kind::tables, Move::target_state)
                                     : px_part_sql::releaseLatestInPlace(Kind::tables, Move::target_state);
  return sql;
}

// Locks the latest rows of the listed parts and reads their states (and, for
// materials, the life cycle that release depends on), so that no other
// transaction can move them before the move's statement runs. Rows come in
// part-number order (one lock order for every caller).
template <class Kind>
const std::string& lock_latest_sql() {
  // The columns are read by position in lock_latest_rows, so their order must not change on its
  // own. Under PostgreSQL's read committed level a row that had to be waited for is tested again
  // after the wait: if another transaction has cleared is_latest, the row drops out, and the newly
  // inserted latest row is not seen by this statement. some_part_moved exists to notice that gap.
  static const std::string sql =
      "SELECT part_number, version, release_status, check_status, " + std::string(k_life_cycle_column<Kind>) +
      " FROM " + std::string(Kind::tables.table) +
      " WHERE part_number = ANY($1) AND is_latest = TRUE ORDER BY part_number FOR UPDATE";
  return sql;
}

// Counts the listed parts that have a version of any kind, latest or not, so a part missing from
// the locked rows still shows up here. DISTINCT is needed because a part has one row for each
// version.
template <class Kind>
const std::string& count_parts_sql() {
  static const std::string sql = "SELECT count(DISTINCT part_number) FROM " +
                                 std::string(Kind::tables.table) + " WHERE part_number = ANY($1)";
  return sql;
}

// Takes the list by value so that sorting leaves the caller's list alone. std::unique drops only
// neighbouring duplicates, hence the sort first: 7, 3, 7 becomes 3, 7, 7 and counts as 2.
std::size_t distinct_count(std::vector<std::int64_t> numbers) {
  std::sort(numbers.begin(), numbers.end());
  return static_cast<std::size_t>(std::unique(numbers.begin(), numbers.end()) - numbers.begin());
}

// The state of one locked latest row.
struct latest_row {
  // Holds the part number, version, release state and check state; states_allow judges by the two
  // states, and px_moveParts derives the next version from the stored one.
  mx_part_status status;
  char life_cycle = 0;  // materials only
};

// The locked states, or the failed statement at `failed`.
template <class Kind>
px_result<std::vector<latest_row>> lock_latest_rows(PGconn* conn,
                                                    const std::vector<std::int64_t>& part_numbers,
                                                    const px_site& failed) {
  // The result can be shorter than the list: a number given twice yields one row, and a number
  // without a latest row yields none. Callers must therefore work from the returned rows and not
  // pair them with the list by index.
  pgBind query(conn);
  query.bindArray(part_numbers);
  if (query.execute(lock_latest_sql<Kind>()) != PQErrorCode::OK) return px_failed(failed, query.getErrMsg());
  std::vector<latest_row> rows;
  rows.reserve(query.getResNrow());
  for (int row = 0; row < query.getResNrow(); ++row) {
    latest_row locked;
    locked.status.part_number = query.get<std::int64_t>(row, 0);
    locked.status.version = query.get<std::int32_t>(row, 1);
    locked.status.release_status = query.get<std::string>(row, 2).front();
    locked.status.check_status = query.get<std::string>(row, 3).front();
    // The life cycle is the one text that may be empty here, so it is tested before front() is
    // called; an empty one is kept as 0, which never equals the 'D' that states_allow looks for.
    const std::string life_cycle = query.get<std::string>(row, 4);
    locked.life_cycle = life_cycle.empty() ? 0 : life_cycle.front();
    rows.push_back(locked);
  }
  return rows;
}

// A listed part whose latest row moved while this transaction waited for its
// lock is absent from the locked rows although the part exists.
template <class Kind>
bool some_part_moved(PGconn* conn, const std::vector<std::int64_t>& part_numbers, std::size_t locked) {
  // When every distinct number was locked nothing can be missing, and the second query is saved.
  // Otherwise take 5 and 6 listed with only 5 locked: if 6 has rows the count is 2, which differs
  // from 1, and the part is reported as moved. If 6 does not exist the count is 1, equal to the
  // locked rows, so an unknown number is not reported here.
  if (locked == distinct_count(part_numbers)) return false;
  pgBind query(conn);
  query.bindArray(part_numbers);
  // A count that cannot be read is answered as moved, so the caller refuses the move and does not
  // go on without knowing.
  if (query.execute(count_parts_sql<Kind>()) != PQErrorCode::OK || query.getResNrow() != 1) return true;
  return static_cast<std::size_t>(query.get<std::int64_t>(0, 0)) != locked;
}

// The first listed part that the move refuses, by the check pass, the state
// pass and, for a release, the life cycle.
template <class Move, class Sites>
px_done states_allow(const std::vector<latest_row>& rows) {
  // The check state of all rows is tested before any release state. If part 3 is in the wrong
  // release state and part 5 is checked out, part 5 is the one reported. Within a pass the lowest
  // part number comes first, since the rows arrive in that order. An empty list of rows passes.
  for (const latest_row& row : rows) {
    if (row.status.check_status != 'I')
      return px_refused(Sites::not_checked_in,
                        fmt::format("part {} is checked out; only a checked-in part can be {}",
                                    row.status.part_number, Move::done));
  }
  for (const latest_row& row : rows) {
    // Which states are accepted, and the words for the message, come from the Move type, so one
    // function serves all moves. The state is cast to char so that it is printed as its letter.
    if (!Move::accepts(row.status.release_status))
      return px_refused(
          Sites::wrong_state,
          fmt::format("part {} is in release state {}; only a part {} can be {}", row.status.part_number,
                      static_cast<char>(row.status.release_status), Move::required, Move::done));
  }
  // Only a move that sets refuses_development goes on to the life cycle. For documents and
  // suppliers the loop then finds nothing, because their life cycle column is a constant without a
  // 'D'.
  if (!Move::refuses_development) return {};
  for (const latest_row& row : rows) {
    if (row.life_cycle == 'D') {
      std::string reason =
          fmt::format("part {} is in life cycle D, which cannot be released", row.status.part_number);
      // Built by hand because this refusal goes out on the failed site at critical level, while
      // the refusals above pass through px_refused with sites of their own.
      return px_failure{&Sites::failed, reason, reason, spdlog::level::critical, {}};
    }
  }
  return {};
}

}  // namespace

// All parts move or none does: every check and every version is settled before the single writing
// statement runs. Nothing is committed or rolled back here; that is left to the caller, who must
// also act on a returned failure. Standard exceptions thrown in the body are turned into failures,
// so callers need to look only at the result.
template <class Move, class Kind>
px_done px_moveParts(PGconn* conn, const std::vector<std::int64_t>& part_numbers,
                     const std::string& modifier) {
  using sites = move_sites<Move, Kind>;
  // Outside the try block: the refusal of a version without a successor
  // names the row that was moving.
  std::vector<latest_row> rows;
  // Points into rows, so rows must be declared outside the try block as well and must not change
  // size once the loop has begun.
  const latest_row* moving = nullptr;
  try {
    // The locks have to come first. States read without them could be changed by another
    // transaction before the statement runs, and the checks would then have judged old values.
    px_result<std::vector<latest_row>> locked = lock_latest_rows<Kind>(conn, part_numbers, sites::failed);
    if (!locked) return locked.failure();
    rows = std::move(*locked);
    // Runs before the test for moved parts, so a refusal that can name its part wins over the
    // general one, and the extra count query is not spent on a request that is refused anyway.
    // When no row was locked because no listed number exists, both tests pass and the statement
    // runs with empty arrays.
    if (px_done allowed = states_allow<Move, sites>(rows); !allowed) return allowed;
    if (some_part_moved<Kind>(conn, part_numbers, rows.size()))
      return px_refused(sites::moved, "a part was changed by another request meanwhile");

    // Filled from the locked rows and not from the request, which leaves out duplicates and
    // unknown numbers. Where versions are used, numbers[i] and versions[i] belong to the same
    // part, so both must be filled in the same pass.
    std::vector<std::int64_t> numbers;
    std::vector<std::int32_t> versions;
    numbers.reserve(rows.size());
    versions.reserve(rows.size());
    for (const latest_row& row : rows) {
      // Set before the version is advanced, so that when advance throws, the handler below names
      // the part that caused it.
      moving = &row;
      numbers.push_back(row.status.part_number);
      // Decided at compile time: a move that works in place needs no advance function, and its
      // versions list stays empty and unbound.
      if constexpr (Move::new_version) {
        px_part_version next(row.status.version);
        Move::advance(next);
        versions.push_back(next.to_int());
      }
    }

    // The order of binding gives the parameters their numbers: part numbers are $1, versions $2
    // and the modifier $3. The modifier is bound only for a move that makes a new version; a move
    // in place leaves it unused.
    pgBind statement(conn);
    statement.bindArray(numbers);
    if constexpr (Move::new_version) {
      statement.bindArray(versions);
      statement.bind(modifier);
    }
    // A statement that fails leaves the PostgreSQL transaction aborted, so the caller can do
    // nothing more in it but roll back.
    if (statement.execute(move_sql<Move, Kind>()) != PQErrorCode::OK)
      return px_failed(sites::failed, statement.getErrMsg());
    return {};
  } catch (const std::overflow_error& e) {
    // A version without a successor (minor 999, major YY): nothing has been
    // written.
    px_failure failure{&sites::failed, e.what(), {}, spdlog::level::err, {}};
    // The pointer is still null if the exception came before the loop over the rows; the reply
    // then stays empty. This handler has to stand before the one for std::exception, which is the
    // base class of std::overflow_error and would otherwise catch it without naming the part.
    if (moving != nullptr)
      failure.reply = fmt::format("part {} has no version after {}", moving->status.part_number,
                                  px_part_version(moving->status.version).to_stdString());
    return failure;
  } catch (const std::exception& e) {
    // A malformed cell (a stored version outside the type): nothing has been
    // written.
    return px_failure{&sites::failed, e.what(), {}, spdlog::level::err, {}};
  }
}

// The body of px_moveParts lives in this source file, so other files can link only against the
// pairs instantiated here.
#define QV_MOVE_PARTS(Move, Kind) \
  template px_done px_moveParts<Move, Kind>(PGconn*, const std::vector<std::int64_t>&, const std::string&);
// Covers the three kinds for one move. A new kind is added here and also needs a move_sites
// specialisation for each of the moves.
#define QV_MOVE_PARTS_OF_EVERY_KIND(Move) \
  QV_MOVE_PARTS(Move, px_mat_kind) QV_MOVE_PARTS(Move, px_doc_kind) QV_MOVE_PARTS(Move, px_sup_kind)
// Four moves times three kinds give twelve instantiations, matching the twelve move_sites
// specialisations above. A new move needs a line here and its three specialisations; without them
// this line fails to compile.
QV_MOVE_PARTS_OF_EVERY_KIND(px_under_review_move)
QV_MOVE_PARTS_OF_EVERY_KIND(px_prototype_move)
QV_MOVE_PARTS_OF_EVERY_KIND(px_release_move)
QV_MOVE_PARTS_OF_EVERY_KIND(px_revise_move)
#undef QV_MOVE_PARTS_OF_EVERY_KIND
#undef QV_MOVE_PARTS
