#include "server/handlers/px_lifecycle.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

#include "server/core/pgBind.h"
#include "server/core/px_part_version.h"
#include "server/handlers/px_part_sql.h"
#include "server/handlers/px_part_tables.h"
#include "server/protocol/px_part_brief_records.h"

namespace work_modify {
namespace {

enum class transition { under_review, prototype, release, revise };

// The log identifiers of one operation: not checked in, wrong state,
// statement failed.
struct transition_site {
  std::string_view not_checked_in;
  std::string_view wrong_state;
  std::string_view failed;
};

// What a transition says of itself: its log texts of the two refusals, the
// verb of its statement-failure line, the release state it writes, and the
// words of a refusal's reason ("... only a part under review (U) can be
// released").
struct transition_words {
  std::string_view not_checked_in;
  std::string_view wrong_state;
  std::string_view verb;
  char target_state;
  std::string_view required;
  std::string_view done;
};

constexpr std::array<transition_words, 4> k_words = {{
    {"Attempt to put a part under review that is not in the Checked-in state",
     "Attempt to put a part under review that is not in the Design state", "under review", 'U',
     "in design (D)", "put under review"},
    {"Attempt to Release a part that is not in the Checked-in state",
     "Attempt to Release a part that is not in the Under review state", "prototype", 'P', "under review (U)",
     "made a prototype"},
    {"Attempt to Release a part that is not in the Checked-in state",
     "Attempt to Release a part that is not in the Under review state", "release", 'R', "under review (U)",
     "released"},
    {"Attempt to revise a part that is not in the Checked-in state",
     "Attempt to revise a part that is not in RELEASE or PROTOTYPE state", "revise", 'D',
     "in prototype (P) or release (R)", "revised"},
}};

constexpr const transition_words& words_of(transition t) { return k_words[static_cast<std::size_t>(t)]; }

constexpr bool state_allows(transition t, char release_status) {
  switch (t) {
    case transition::under_review:
      return release_status == 'D';
    case transition::prototype:
    case transition::release:
      return release_status == 'U';
    case transition::revise:
    default:
      return release_status == 'P' || release_status == 'R';
  }
}

constexpr std::size_t kind_index(px_part_type type) {
  return type == px_part_type::MATERIAL ? 0 : type == px_part_type::DOCUMENT ? 1 : 2;
}

// The statement of a transition for a kind, built once.
const std::string& statement_of(transition t, px_part_type type) {
  static const auto statements = [] {
    std::array<std::array<std::string, 3>, 4> all;
    for (const px_part_type kind : {px_part_type::MATERIAL, px_part_type::DOCUMENT, px_part_type::SUPPLIER}) {
      const px_part_tables& tables = partTables(kind);
      for (const transition each :
           {transition::under_review, transition::prototype, transition::release, transition::revise}) {
        const bool new_version = each == transition::under_review || each == transition::revise;
        all[static_cast<std::size_t>(each)][kind_index(kind)] =
            new_version ? px_part_sql::copyLatestToNewVersion(tables, words_of(each).target_state)
                        : px_part_sql::releaseLatestInPlace(tables, words_of(each).target_state);
      }
    }
    return all;
  }();
  return statements[static_cast<std::size_t>(t)][kind_index(type)];
}

// Locks the latest rows of the listed parts and reads their states (and, for
// materials, the life cycle that release depends on), so that no other
// transaction can move them before the transition's statement runs. Rows come
// in part-number order (one lock order for every caller).
const std::string& lock_latest_sql(px_part_type type) {
  static const auto statements = [] {
    std::array<std::string, 3> all;
    for (const px_part_type kind : {px_part_type::MATERIAL, px_part_type::DOCUMENT, px_part_type::SUPPLIER}) {
      const std::string life_cycle = kind == px_part_type::MATERIAL ? "life_cycle" : "''";
      all[kind_index(kind)] =
          "SELECT part_number, version, release_status, check_status, " + life_cycle + " FROM " +
          std::string(partTables(kind).table) +
          " WHERE part_number = ANY($1) AND is_latest = TRUE ORDER BY part_number FOR UPDATE";
    }
    return all;
  }();
  return statements[kind_index(type)];
}

const std::string& count_parts_sql(px_part_type type) {
  static const auto statements = [] {
    std::array<std::string, 3> all;
    for (const px_part_type kind : {px_part_type::MATERIAL, px_part_type::DOCUMENT, px_part_type::SUPPLIER}) {
      all[kind_index(kind)] = "SELECT count(DISTINCT part_number) FROM " +
                              std::string(partTables(kind).table) + " WHERE part_number = ANY($1)";
    }
    return all;
  }();
  return statements[kind_index(type)];
}

std::size_t distinct_count(std::vector<std::int64_t> numbers) {
  std::sort(numbers.begin(), numbers.end());
  return static_cast<std::size_t>(std::unique(numbers.begin(), numbers.end()) - numbers.begin());
}

// The state of one locked latest row.
struct latest_row {
  mx_part_status status;
  char life_cycle = 0;  // materials only
};

// The locked states; false with the database's message when the read failed.
bool lock_latest_rows(PGconn* conn, px_part_type type, const std::vector<std::int64_t>& part_numbers,
                      std::vector<latest_row>& out, std::string& error) {
  pgBind query(conn);
  query.bindArray(part_numbers);
  if (query.execute(lock_latest_sql(type)) != PQErrorCode::OK) {
    error = query.getErrMsg();
    return false;
  }
  out.clear();
  for (int row = 0; row < query.getResNrow(); ++row) {
    latest_row locked;
    locked.status.part_number = query.get<std::int64_t>(row, 0);
    locked.status.version = query.get<std::int32_t>(row, 1);
    locked.status.release_status = query.get<std::string>(row, 2).front();
    locked.status.check_status = query.get<std::string>(row, 3).front();
    const std::string life_cycle = query.get<std::string>(row, 4);
    locked.life_cycle = life_cycle.empty() ? 0 : life_cycle.front();
    out.push_back(locked);
  }
  return true;
}

// A listed part whose latest row moved while this transaction waited for its
// lock is absent from the locked rows although the part exists.
bool some_part_moved(PGconn* conn, px_part_type type, const std::vector<std::int64_t>& part_numbers,
                     std::size_t locked) {
  if (locked == distinct_count(part_numbers)) return false;
  pgBind query(conn);
  query.bindArray(part_numbers);
  if (query.execute(count_parts_sql(type)) != PQErrorCode::OK || query.getResNrow() != 1) return true;
  return static_cast<std::size_t>(query.get<std::int64_t>(0, 0)) != locked;
}

// Writes the refusal's line and, when asked for, its reason; false.
bool refuse(std::string_view identifier, std::string_view log_text, std::string reason,
            std::string* refusal) {
  SPDLOG_ERROR("{}:{}", identifier, log_text);
  if (refusal != nullptr) *refusal = std::move(reason);
  return false;
}

// The first listed part that the transition refuses, by the check pass, the
// state pass and, for a material release, the life cycle (a released
// material must not be in development); false after its log line.
bool states_allow(transition t, px_part_type type, const transition_site& site,
                  const std::vector<latest_row>& rows, std::string* refusal) {
  const transition_words& words = words_of(t);
  for (const latest_row& row : rows) {
    if (row.status.check_status != 'I')
      return refuse(site.not_checked_in, words.not_checked_in,
                    fmt::format("part {} is checked out; only a checked-in part can be {}",
                                row.status.part_number, words.done),
                    refusal);
  }
  for (const latest_row& row : rows) {
    if (!state_allows(t, row.status.release_status))
      return refuse(
          site.wrong_state, words.wrong_state,
          fmt::format("part {} is in release state {}; only a part {} can be {}", row.status.part_number,
                      static_cast<char>(row.status.release_status), words.required, words.done),
          refusal);
  }
  if (t != transition::release || type != px_part_type::MATERIAL) return true;
  for (const latest_row& row : rows) {
    if (row.life_cycle == 'D') {
      const std::string reason =
          fmt::format("part {} is in life cycle D, which cannot be released", row.status.part_number);
      SPDLOG_CRITICAL("{}:Failed to release mat part number:{}", site.failed, reason);
      if (refusal != nullptr) *refusal = reason;
      return false;
    }
  }
  return true;
}

bool run_transition(PGconn* conn, transition t, px_part_type type, const transition_site& site,
                    const std::vector<std::int64_t>& part_numbers, const std::string* modifier,
                    std::string* refusal) {
  std::vector<latest_row> rows;
  const latest_row* moving = nullptr;
  try {
    std::string error;
    if (!lock_latest_rows(conn, type, part_numbers, rows, error)) {
      SPDLOG_CRITICAL("{}:Failed to {} {} part number:{}", site.failed, words_of(t).verb,
                      partTables(type).short_name, error);
      return false;
    }
    if (!states_allow(t, type, site, rows, refusal)) return false;
    if (some_part_moved(conn, type, part_numbers, rows.size()))
      return refuse(site.wrong_state,
                    "A part changed by another request while it was being moved, nothing was changed",
                    "a part was changed by another request meanwhile", refusal);

    std::vector<std::int64_t> numbers;
    std::vector<std::int32_t> versions;
    numbers.reserve(rows.size());
    versions.reserve(rows.size());
    for (const latest_row& row : rows) {
      moving = &row;
      numbers.push_back(row.status.part_number);
      if (modifier != nullptr) {
        px_part_version next(row.status.version);
        if (t == transition::under_review)
          next.check_out();
        else
          next.revise();
        versions.push_back(next.to_int());
      }
    }

    pgBind statement(conn);
    statement.bindArray(numbers);
    if (modifier != nullptr) {
      statement.bindArray(versions);
      statement.bind(*modifier);
    }
    if (statement.execute(statement_of(t, type)) != PQErrorCode::OK) {
      SPDLOG_CRITICAL("{}:Failed to {} {} part number:{}", site.failed, words_of(t).verb,
                      partTables(type).short_name, statement.getErrMsg());
      return false;
    }
    return true;
  } catch (const std::overflow_error& e) {
    // A version without a successor (minor 999, major YY): nothing has been
    // written.
    SPDLOG_ERROR("{}:Failed to {} {} part number:{}", site.failed, words_of(t).verb,
                 partTables(type).short_name, e.what());
    if (refusal != nullptr && moving != nullptr)
      *refusal = fmt::format("part {} has no version after {}", moving->status.part_number,
                             px_part_version(moving->status.version).to_stdString());
    return false;
  } catch (const std::exception& e) {
    // A malformed cell (a stored version outside the type): nothing has been
    // written.
    SPDLOG_ERROR("{}:Failed to {} {} part number:{}", site.failed, words_of(t).verb,
                 partTables(type).short_name, e.what());
    return false;
  }
}

constexpr transition_site k_under_review_mat{"3ba2d534_97ff_42b3_a6e4_75e73bd96cde",
                                             "caf844fb_e34a_4556_8072_ce30437a4341",
                                             "3887e718_017b_4668_bf77_f47e59b58dbe"};
constexpr transition_site k_under_review_doc{"5a42daca_3157_420a_aaff_7685b9b93e52",
                                             "10fcb57c_16fe_412c_8b0a_705f481ac106",
                                             "9fda105c_c9db_4f80_982d_c16aea34073b"};
constexpr transition_site k_under_review_sup{"c9613348_bc44_4564_9c46_4bd8da3ca59f",
                                             "3d9d29c0_c8ad_43bd_bfe4_2ba35fffe671",
                                             "97bfe46a_52fd_4e89_8239_778b2a87ec7c"};
constexpr transition_site k_prototype_mat{"4244068b_9ec1_475c_b195_464af2e36206",
                                          "df28bb4f_ca16_4b8d_9a1f_6a31fb1ce36d",
                                          "614fa159_a406_4af9_b382_bca8072b7c4a"};
constexpr transition_site k_prototype_doc{"e2bcc81a_fe6f_46db_b94d_966839b7a935",
                                          "df1b4bfb_b582_4766_976b_3aa4e9581d58",
                                          "7fd60afb_45b2_474c_9424_dc6086a667a8"};
constexpr transition_site k_prototype_sup{"9e697f88_d6af_4527_b26b_0ddd111732f9",
                                          "a5d55ea6_8e6f_40f2_98b3_1d44a3708831",
                                          "ee34ddc3_fbba_4432_9e61_1d101c2484aa"};
constexpr transition_site k_release_mat{"6f66f496_c407_4843_a618_49f96f2af783",
                                        "1ea293f0_5d13_4515_bcdb_ff6e5e4ddcfb",
                                        "9492b0cc_f8ae_489c_94a2_03670e468221"};
constexpr transition_site k_release_doc{"53ab9815_4765_44ba_8f54_dbc67b8b2920",
                                        "c4789d74_f7ff_4576_a47b_146961f4bec9",
                                        "0f7c790b_6d76_4f2d_b193_d48f838688a5"};
constexpr transition_site k_release_sup{"cc0623cc_658c_4dea_b5de_366942dd0640",
                                        "42f6d545_b322_41ee_8661_d510adf3db22",
                                        "72512dbb_4155_4dbf_af4a_ed903b0fcb71"};
constexpr transition_site k_revise_mat{"d24bf5f8_9e50_4329_91cc_4ca3548fa824",
                                       "3d00060a_1cfc_4e7c_a493_ee7e643bcd41",
                                       "33134760_9467_4458_9cb5_f5cf9a374b16"};
constexpr transition_site k_revise_doc{"3813a55e_f10c_48de_834c_74c1271f619b",
                                       "4cb1fdef_b5b1_4061_853f_5c48c9e84e13",
                                       "debad772_e3cf_41c2_a6dc_6a400071000b"};
constexpr transition_site k_revise_sup{"efc4a65f_c0c1_4839_9dbf_ac0ad0ba577e",
                                       "2abda859_06d5_45f4_a96a_6d9f6dd81443",
                                       "b44b6784_c71e_4d31_91af_f27ef97e9fc4"};

}  // namespace

bool under_review_mat(PGconn* conn, const std::vector<std::int64_t>& part_numbers,
                      const std::string& modifier, std::string* refusal) {
  return run_transition(conn, transition::under_review, px_part_type::MATERIAL, k_under_review_mat,
                        part_numbers, &modifier, refusal);
}
bool under_review_doc(PGconn* conn, const std::vector<std::int64_t>& part_numbers,
                      const std::string& modifier, std::string* refusal) {
  return run_transition(conn, transition::under_review, px_part_type::DOCUMENT, k_under_review_doc,
                        part_numbers, &modifier, refusal);
}
bool under_review_sup(PGconn* conn, const std::vector<std::int64_t>& part_numbers,
                      const std::string& modifier, std::string* refusal) {
  return run_transition(conn, transition::under_review, px_part_type::SUPPLIER, k_under_review_sup,
                        part_numbers, &modifier, refusal);
}

bool prototype_mat(PGconn* conn, const std::vector<std::int64_t>& part_numbers, std::string* refusal) {
  return run_transition(conn, transition::prototype, px_part_type::MATERIAL, k_prototype_mat, part_numbers,
                        nullptr, refusal);
}
bool prototype_doc(PGconn* conn, const std::vector<std::int64_t>& part_numbers, std::string* refusal) {
  return run_transition(conn, transition::prototype, px_part_type::DOCUMENT, k_prototype_doc, part_numbers,
                        nullptr, refusal);
}
bool prototype_sup(PGconn* conn, const std::vector<std::int64_t>& part_numbers, std::string* refusal) {
  return run_transition(conn, transition::prototype, px_part_type::SUPPLIER, k_prototype_sup, part_numbers,
                        nullptr, refusal);
}

bool release_mat(PGconn* conn, const std::vector<std::int64_t>& part_numbers, std::string* refusal) {
  return run_transition(conn, transition::release, px_part_type::MATERIAL, k_release_mat, part_numbers,
                        nullptr, refusal);
}
bool release_doc(PGconn* conn, const std::vector<std::int64_t>& part_numbers, std::string* refusal) {
  return run_transition(conn, transition::release, px_part_type::DOCUMENT, k_release_doc, part_numbers,
                        nullptr, refusal);
}
bool release_sup(PGconn* conn, const std::vector<std::int64_t>& part_numbers, std::string* refusal) {
  return run_transition(conn, transition::release, px_part_type::SUPPLIER, k_release_sup, part_numbers,
                        nullptr, refusal);
}

bool revise_mat(PGconn* conn, const std::vector<std::int64_t>& part_numbers, const std::string& modifier,
                std::string* refusal) {
  return run_transition(conn, transition::revise, px_part_type::MATERIAL, k_revise_mat, part_numbers,
                        &modifier, refusal);
}
bool revise_doc(PGconn* conn, const std::vector<std::int64_t>& part_numbers, const std::string& modifier,
                std::string* refusal) {
  return run_transition(conn, transition::revise, px_part_type::DOCUMENT, k_revise_doc, part_numbers,
                        &modifier, refusal);
}
bool revise_sup(PGconn* conn, const std::vector<std::int64_t>& part_numbers, const std::string& modifier,
                std::string* refusal) {
  return run_transition(conn, transition::revise, px_part_type::SUPPLIER, k_revise_sup, part_numbers,
                        &modifier, refusal);
}

}  // namespace work_modify
