// The triggers on the affected-part tables: one business number per part
// version at a time, and only latest versions may be claimed.
#include <gtest/gtest.h>

#include <string>

#include "tests/console/schema/initialised_database.h"

namespace {

// Checks the triggers that decide whether a workflow may claim a part version, by inserting and
// updating affected-part rows and comparing SQLSTATE and message word for word. The same steps run
// for materials, documents and suppliers, driven by a table of kinds that supplies the table
// suffix and message wording. A claim belongs to the business number, not the workflow id, so two
// numbers are enough to play holder and rival. The workflow record must exist before the claim,
// and its audit result decides whether the claim still holds.
constexpr long long k_business_1 = 1298743594336;  // WFLW0001
constexpr long long k_business_2 = 1298743594337;

struct part_kind {
  const char* kind;
  const char* word;        // as the isolation message names the kind
  const char* not_exist;   // start of the missing-version message
  const char* not_latest;  // start of the not-latest message
};

// The messages differ between kinds in capitals and in singular or plural, so they are written out
// and not built from the kind name.
const part_kind k_kinds[] = {
    {"material", "Material", "material part number=[",
     "Prohibit the association of materials that are not of the latest version.part number=["},
    {"document", "Document", "Document part number=[",
     "Prohibit the association of document that are not of the latest version.part number=["},
    {"supplier", "Supplier", "supplier part number=[",
     "Prohibit the association of supplier that are not of the latest version.part number=["},
};

class WorkflowClaims : public quorvex_test::initialised_database_test {
 protected:
  // The values are positional: workflow id, business number, part number, version.
  static std::string affect(const part_kind& k, long long workflow, long long business, long long pn,
                            int version) {
    return std::string("INSERT INTO tbl_workflow_affected_") + k.kind + " VALUES (" +
           std::to_string(workflow) + ", " + std::to_string(business) + ", " + std::to_string(pn) + ", " +
           std::to_string(version) + ")";
  }
  // The holder is the business number that already has the part version, the claimant the one
  // being refused.
  static std::string locked_message(const part_kind& k, long long pn, int version, long long holder,
                                    const char* status, long long claimant) {
    return std::string("Operation rejected: ") + k.word + " (part_number: " + std::to_string(pn) +
           ", version: " + std::to_string(version) + ") is already locked by workflow_part_number " +
           std::to_string(holder) + " (status: " + status + "), cannot be assigned to workflow_part_number " +
           std::to_string(claimant) + "!";
  }
  // The result sits on the workflow record, so changing it alters the claim without touching the
  // affected row.
  void set_result(long long workflow, char result) {
    exec("UPDATE tbl_workflow_record SET audit_result = '" + std::string(1, result) +
         "' WHERE workflow_id = " + std::to_string(workflow));
  }
};

TEST_F(WorkflowClaims, APartVersionBelongsToOneBusinessUntilAbandoned) {
  for (const auto& k : k_kinds) {
    insert_part(k.kind, 700, 65001);
    const long long first = insert_workflow(k_business_1);
    const long long other = insert_workflow(k_business_2);
    exec(affect(k, first, k_business_1, 700, 65001));

    struct status_case {
      char result;
      const char* word;
    };
    // Pending, rejected and passed records all keep the claim; the status only changes one word of
    // the message.
    for (const auto& s :
         {status_case{'N', "Pending"}, status_case{'R', "Rejected"}, status_case{'P', "Passed"}}) {
      set_result(first, s.result);
      const auto refused = attempt(affect(k, other, k_business_2, 700, 65001));
      EXPECT_EQ(refused.sqlstate, "P0001") << k.kind << " " << s.word;
      EXPECT_EQ(refused.message, locked_message(k, 700, 65001, k_business_1, s.word, k_business_2));
    }

    // The same business resubmitting (a new workflow id) may claim it again.
    set_result(first, 'R');
    const long long resubmitted = insert_workflow(k_business_1);
    EXPECT_EQ(attempt(affect(k, resubmitted, k_business_1, 700, 65001)).sqlstate, "") << k.kind;

    // Abandoned records hold no claim.
    set_result(first, 'A');
    // Both records of the first business have claimed the part by now, so both must be abandoned
    // before the other business can take it.
    set_result(resubmitted, 'A');
    EXPECT_EQ(attempt(affect(k, other, k_business_2, 700, 65001)).sqlstate, "") << k.kind;
  }
}

TEST_F(WorkflowClaims, OnlyExistingLatestVersionsMayBeClaimed) {
  for (const auto& k : k_kinds) {
    insert_part(k.kind, 800, 65001, false);
    insert_part(k.kind, 800, 65002, true);
    const long long wf = insert_workflow(k_business_1);

    // The version exists but 65002 is the latest, so the refusal names the latest-version rule.
    auto outcome = attempt(affect(k, wf, k_business_1, 800, 65001));
    EXPECT_EQ(outcome.sqlstate, "P0001");
    EXPECT_EQ(outcome.message, std::string(k.not_latest) + "800] version=[65001]");

    outcome = attempt(affect(k, wf, k_business_1, 800, 65009));
    EXPECT_EQ(outcome.sqlstate, "P0001") << "reported before the foreign key is checked";
    EXPECT_EQ(outcome.message, std::string(k.not_exist) + "800],version=[65009] is not exist");

    // The two refused attempts left no claim behind that would stand in the way of the latest
    // version.
    EXPECT_EQ(attempt(affect(k, wf, k_business_1, 800, 65002)).sqlstate, "");

    // An update runs the isolation check but not the latest-version check.
    const std::string table = std::string("tbl_workflow_affected_") + k.kind;
    EXPECT_EQ(attempt("UPDATE " + table + " SET version = 65001 WHERE workflow_id = " + std::to_string(wf))
                  .sqlstate,
              "");
    const long long other = insert_workflow(k_business_2);
    insert_part(k.kind, 801, 65001);
    // Gives 801 to the second business, so that the update below runs into a foreign claim; its
    // new record counts as Pending.
    exec(affect(k, other, k_business_2, 801, 65001));
    // An update can be refused as well: the row of the first business would move onto a part the
    // second one holds.
    outcome = attempt("UPDATE " + table + " SET part_number = 801 WHERE workflow_id = " + std::to_string(wf));
    EXPECT_EQ(outcome.sqlstate, "P0001");
    EXPECT_EQ(outcome.message, locked_message(k, 801, 65001, k_business_2, "Pending", k_business_1));
  }
}

TEST_F(WorkflowClaims, BusinessNumbersStartAtWflw0001) {
  // The sequence is not transactional; a fresh database answers its start.
  EXPECT_EQ(scalar("SELECT last_value || ' ' || is_called FROM workflow_part_number_seq"),
            "1298743594336 false");
  EXPECT_EQ(scalar("SELECT nextval('workflow_part_number_seq')"), "1298743594336");
  EXPECT_EQ(scalar("SELECT nextval('workflow_part_number_seq')"), "1298743594337");
}

}  // namespace
