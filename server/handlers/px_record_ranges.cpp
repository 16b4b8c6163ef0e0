/*
 * Checks the numbers of a change request in a fixed order and turns the first one out of range
 * into a refusal. A px_checkRanges overload feeds its record's members to a range_check, which
 * keeps the first fault and ignores later ones; result() then hands over that fault or success.
 * px_checkAllocatable keeps no state and compares a single number with the maximum.
 */
#include "server/handlers/px_record_ranges.h"

#include <fmt/format.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "server/core/px_part_number.h"
#include "server/core/px_part_version.h"

namespace {

// The refusals of a member out of range: code 0, no log line; the reply
// text is the site's, formatted for the member.
constexpr px_site k_number_out_of_range{
    {},
    "3a6f1c2e_8d47_4b09_a5e3_61c0d9f27b84:The member {} holds {}, outside the part numbers 0 to {}; nothing "
    "was stored",
    px_result_code::FAILED};
// The bounds are written out in this text, while k_number_out_of_range is given m_max_value, so a
// changed version range must be edited here too.
constexpr px_site k_no_version{
    {},
    "c81e0b5d_2f96_4a7c_b3d1_0e5a47f9c263:The member {} holds {}, which is no part version (the integer "
    "forms of A.1 to YY.999, 65001 to 8989999); nothing was stored",
    px_result_code::FAILED};
constexpr px_site k_last_number{
    {},
    "5d29a7e4_0c3b_4f81_9e6a_b7f4125c8d03:The member part_number holds {}, the largest part number, which "
    "would leave its prefix no next number; nothing was stored",
    px_result_code::FAILED};

// The pattern is read at run time, so a site with more {} than arguments compiles and throws when
// the refusal is built.
template <class... Arguments>
px_failure refused(const px_site& site, const Arguments&... arguments) {
  return px_refused(site, fmt::format(fmt::runtime(site.reply), arguments...));
}

bool number_in_range(std::int64_t value) { return value >= 0 && value <= px_part_number::m_max_value; }

// The constructor is the test, which leaves the rule to px_part_version; exceptions other than
// std::out_of_range pass through.
bool version_in_range(std::int32_t value) {
  try {
    px_part_version{value};
    return true;
  } catch (const std::out_of_range&) {
    return false;
  }
}

// Collects the first fault over the members visited.
class range_check {
 public:
  void number(std::int64_t value, std::string_view member) {
    if (!fault_ && !number_in_range(value))
      fault_ = refused(k_number_out_of_range, member, value, px_part_number::m_max_value);
  }
  template <class Index>
  void number(std::int64_t value, std::string_view list, Index i, std::string_view member = {}) {
    // The path is formatted only for a bad value: "bom", 2 and ".child.part_number" give
    // "bom[2].child.part_number".
    if (!fault_ && !number_in_range(value)) number(value, fmt::format("{}[{}]{}", list, i, member));
  }
  void version(std::int32_t value) {
    if (!fault_ && !version_in_range(value)) fault_ = refused(k_no_version, "version", value);
  }
  template <class Record>
  void ownKey(const Record& record, px_own_key own) {
    if (own == px_own_key::ignored) return;
    number(record.part_number, "part_number");
    version(record.version);
  }
  template <class Links>
  void links(const Links& list, std::string_view name) {
    for (std::size_t i = 0; i < list.size(); ++i) number(list[i].part_number, name, i, ".part_number");
  }
  px_done result() && {
    if (!fault_) return {};
    return std::move(*fault_);
  }

 private:
  std::optional<px_failure> fault_;  // the first member out of range
};

}  // namespace

// With bad values in both bom[0].explicit_substitutes[1] and docs[0], the reply names the
// substitute, as the bill is visited first.
px_done px_checkRanges(const mx_mat_all_info& record, px_own_key own) {
  range_check check;
  check.ownKey(record, own);
  for (std::size_t i = 0; i < record.bom.size(); ++i) {
    const mx_mat_bom_info& line = record.bom[i];
    check.number(line.child.part_number, "bom", i, ".child.part_number");
    for (std::size_t j = 0; j < line.explicit_substitutes.size(); ++j)
      check.number(line.explicit_substitutes[j], fmt::format("bom[{}].explicit_substitutes", i), j);
  }
  check.links(record.docs, "docs");
  check.links(record.sups, "sups");
  return std::move(check).result();
}

px_done px_checkRanges(const mx_doc_all_info& record, px_own_key own) {
  range_check check;
  check.ownKey(record, own);
  check.links(record.sups, "sups");
  return std::move(check).result();
}

px_done px_checkRanges(const mx_sup_all_info& record, px_own_key own) {
  range_check check;
  check.ownKey(record, own);
  return std::move(check).result();
}

px_done px_checkAllocatable(std::int64_t part_number) {
  // Equality only: the maximum less one passes, and so does a negative number, which
  // px_checkRanges refuses.
  if (part_number != px_part_number::m_max_value) return {};
  return refused(k_last_number, part_number);
}
