// Workflow creation, resubmission, audit, completion, abandon and reading
// notifications against the real schema, through the functions the handlers
// call. Each of them opens and commits its own transaction, so the tests work
// on a connection of their own (autocommit) and on part numbers no other test
// uses.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "server/handlers/px_part_kind.h"
#include "server/handlers/px_workflow_abandon.h"
#include "server/handlers/px_workflow_audit.h"
#include "server/handlers/px_workflow_model.h"
#include "server/handlers/px_workflow_submit.h"
#include "tests/console/schema/initialised_database.h"

namespace {

using quorvex_test::initialised_database_test;
using parts = std::vector<std::int64_t>;

// A version is a letter's character code times 1000 plus a counter: A3 is 65 * 1000 + 3. A review
// adds the next counter, 65004, while a completed revise goes to the next letter and starts again
// at 66001.
constexpr int A1 = 65001, A2 = 65002, A3 = 65003, B1 = 66001;

struct node {
  const char* id;
  const char* executor;
};

// Ids and executors are pasted in without JSON escaping, so they must not contain quotes or
// backslashes. An empty node list gives a valid template with an empty array.
std::string template_json(int id, const std::vector<node>& nodes) {
  std::string text = R"({"workflow_template_id":)" + std::to_string(id) +
                     R"(,"workflow_template_name":"tpl )" + std::to_string(id) + R"(","workflow_nodes":[)";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i) text += ",";
    text += std::string(R"({"node_id":")") + nodes[i].id + R"(","node_name":"name )" + nodes[i].id +
            R"(","node_description":"desc )" + nodes[i].id + R"(","node_executor":")" + nodes[i].executor +
            R"("})";
  }
  return text + "]}";
}

// A release over two approval steps: u2 and u3 at step 2, u4 at step 3.
const std::vector<node> two_steps = {{"1", "for_test_1"},
                                     {"2", "for_test_2"},
                                     {"2.1", "for_test_3"},
                                     {"3", "for_test_4"},
                                     {"1.1", "for_test_5"}};

// data() carries no length, so the SQL built from it relies on the table name ending in a null
// character.
const char* table_of(px_part_type kind) { return partTables(kind).table.data(); }
const char* name_of(px_part_type kind) {
  return kind == px_part_type::MATERIAL   ? "material"
         : kind == px_part_type::DOCUMENT ? "document"
                                          : "supplier";
}
// The ids whose completion move is the release, one for each kind of part.
int release_id(px_part_type kind) {
  return kind == px_part_type::MATERIAL ? -1 : kind == px_part_type::DOCUMENT ? -100 : -200;
}

// The failure of a result; null when it succeeded.
template <class T>
const px_failure* failure_of(const px_result<T>& result) {
  // The pointer refers into the result. Given a temporary, as in
  // expect_refusal(failure_of(submit(...)), ...), it is valid only until that full expression
  // ends.
  return result ? nullptr : &result.failure();
}

// Tests drive the store functions through submit and audit, then read the committed rows back as
// compact strings: nodes_of for the audit nodes, record_of for the workflow record, part_state for
// the versions of a part. Nothing in this fixture removes those rows, so part numbers and workflow
// names must be fresh for each use.
class WorkflowStore : public initialised_database_test {
 protected:
  void SetUp() override {
    initialised_database_test::SetUp();
    // A skip raised in the base SetUp only leaves that function, so it has to be checked here
    // before connecting.
    if (IsSkipped()) return;
    work_ = connect_other();
    ASSERT_EQ(PQstatus(work_), CONNECTION_OK);
    // Without a processor of its own, libpq prints the server's notices to stderr.
    PQsetNoticeProcessor(
        work_, [](void*, const char*) {}, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when no connection was opened.
    if (work_) PQfinish(work_);
    initialised_database_test::TearDown();
  }

  // Committed statements on the test's own connection.
  void run(const std::string& sql) const {
    PGresult* r = PQexec(work_, sql.c_str());
    const auto st = PQresultStatus(r);
    EXPECT_TRUE(st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) << sql << "\n" << PQresultErrorMessage(r);
    PQclear(r);
  }
  std::string value(const std::string& sql) const {
    PGresult* r = PQexec(work_, sql.c_str());
    std::string v = "<none>";
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0)
      v = PQgetisnull(r, 0, 0) ? "<null>" : PQgetvalue(r, 0, 0);
    else if (PQresultStatus(r) != PGRES_TUPLES_OK)
      ADD_FAILURE() << sql << "\n" << PQresultErrorMessage(r);
    PQclear(r);
    return v;
  }
  long long number(const std::string& sql) const { return std::stoll(value(sql)); }

  // The counter is static and hands out 5000000 first, so no two parts made through it in one run
  // share a number.
  static long long fresh_part() {
    static std::atomic<long long> next{5000000};
    return next++;
  }
  // With the defaults the part starts as one checked-in design version that is also the latest,
  // which part_state reads as "65003DIL".
  long long part(px_part_type kind, int version = A3, char release = 'D') {
    const long long pn = fresh_part();
    run(part_row_sql(name_of(kind), pn, version, true, release, false));
    return pn;
  }
  // One entry per version in ascending order: version, release status, check status, and L on the
  // latest. "65003DI,65004UIL" is thus a checked-in design version 65003 followed by 65004, which
  // is under review, checked in and the latest. A part without rows gives "<null>".
  std::string part_state(px_part_type kind, long long pn) const {
    return value(
        std::string("SELECT string_agg(version || release_status || check_status || CASE WHEN is_latest THEN "
                    "'L' ELSE '' END, ',' ORDER BY version) FROM ") +
        table_of(kind) + " WHERE part_number = " + std::to_string(pn));
  }

  // Without a business number this creates a new workflow; with one it resubmits that business.
  // The creator is passed separately and need not be the executor of node 1 in the template.
  px_result<pl_submitted> submit(const std::string& json, const parts& part_numbers,
                                 std::optional<std::int64_t> business = std::nullopt,
                                 const std::string& creator = "for_test_1",
                                 std::vector<mx_wfw_as_file_info> files = {}) {
    pl_submission s;
    s.business_number = business;
    s.workflow_name = "wf " + std::to_string(++submissions);
    s.workflow_template = json;
    s.comment = "submitted";
    s.part_numbers = part_numbers;
    s.files = std::move(files);
    // Remembered before the call, so that a refused submission can still be looked up by its name.
    last_name_ = s.workflow_name;
    const auto walked = walkTemplate(json);
    // std::get throws if the walk was refused, so json must be a template that walkTemplate
    // accepts.
    return submitWorkflow(work_, s, std::get<pl_template_walk>(walked), creator);
  }
  // A failure is recorded but does not stop the test, which runs on with a default pl_submitted;
  // the expectations after it may then fail as a consequence.
  pl_submitted submitted(const px_result<pl_submitted>& outcome) {
    if (const auto* r = failure_of(outcome)) ADD_FAILURE() << to_code(r->code()) << " " << r->replyText();
    return outcome ? *outcome : pl_submitted{};
  }
  // The conn argument lets a second thread audit on a connection of its own, since one libpq
  // connection must not be used by two threads at once.
  px_result<std::int64_t> audit(std::int64_t workflow_id, int node, char decision, const std::string& user,
                                PGconn* conn = nullptr) const {
    return auditWorkflow(conn ? conn : work_, {workflow_id, node, decision, "ok"}, user);
  }
  void passes(std::int64_t workflow_id, int node, const std::string& user) const {
    const auto out = audit(workflow_id, node, 'P', user);
    if (const auto* r = failure_of(out))
      ADD_FAILURE() << node << ": " << to_code(r->code()) << " " << r->replyText();
  }
  // Each entry is the node id and its result, in ascending order of id: "1000P,2000N" is a passed
  // node 1 and a pending node 2. coalesce makes a workflow without nodes an empty text instead of
  // an SQL null.
  std::string nodes_of(std::int64_t workflow_id) const {
    return value(
        "SELECT coalesce(string_agg(node_id || audit_result, ',' ORDER BY node_id), '') FROM tbl_node_audit "
        "WHERE workflow_id = " +
        std::to_string(workflow_id));
  }
  // "+t" marks a completion time, so a pending record reads "N" and a finished one "P+t", "R+t" or
  // "A+t".
  std::string record_of(std::int64_t workflow_id) const {
    return value(
        "SELECT audit_result || CASE WHEN completion_time IS NULL THEN '' ELSE '+t' END FROM "
        "tbl_workflow_record WHERE workflow_id = " +
        std::to_string(workflow_id));
  }
  // The name is pasted into the SQL unescaped, which suits the generated names such as "wf 12" but
  // not one with a quote.
  long long records_named(const std::string& name) const {
    return number("SELECT count(*) FROM tbl_workflow_record WHERE workflow_name = '" + name + "'");
  }

  PGconn* work_ = nullptr;
  std::string last_name_;
  // Names count on across the suite's tests: they share one database, and a
  // refusal is proven by no record carrying the refused submission's name.
  static inline std::atomic<int> submissions{0};
};

// The ASSERT leaves only this helper: a call that wrongly succeeded fails the test, but the caller
// goes on. The reply is compared whole, including the identifier in front of some texts.
void expect_refusal(const px_failure* refusal, std::uint64_t code, std::string_view text) {
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(to_code(refusal->code()), code);
  EXPECT_EQ(refusal->replyText(), text);
}

// Node 1 is stored as passed at once, with the submission's comment. Node 1.1 belongs to step 1
// too but gets no row, the nodes of step 2 wait, and step 3 is not opened yet.
TEST_F(WorkflowStore, CreationRecordsNodeOneAndStepTwoAndPutsThePartUnderReview) {
  const long long pn = part(px_part_type::MATERIAL);
  const pl_submitted s = submitted(submit(template_json(-1, two_steps), {pn}));
  EXPECT_GE(s.business_number, 1298743594336);
  EXPECT_EQ(record_of(s.workflow_id), "N");
  EXPECT_EQ(nodes_of(s.workflow_id), "1000P,2000N,2001N");
  EXPECT_EQ(value("SELECT audit_comment FROM tbl_node_audit WHERE node_id = 1000 AND workflow_id = " +
                  std::to_string(s.workflow_id)),
            "submitted");
  // The link to the part carries the business number and the version that existed at submission,
  // 65003, not the 65004 that the submission itself creates.
  EXPECT_EQ(value("SELECT workflow_part_number || ':' || version FROM tbl_workflow_affected_material WHERE "
                  "workflow_id = " +
                  std::to_string(s.workflow_id)),
            std::to_string(s.business_number) + ":" + std::to_string(A3));
  // The version under review is added beside the design version and takes the latest flag from it.
  EXPECT_EQ(part_state(px_part_type::MATERIAL, pn), "65003DI,65004UIL");
  EXPECT_EQ(value("SELECT modifier FROM tbl_material WHERE version = 65004 AND part_number = " +
                  std::to_string(pn)),
            "for_test_1");
}

// Release and prototype templates add an under-review version at submission. Revise changes
// nothing until completion but still links the part, which is what holds it against other
// workflows. The plain template 5 does not link the part number it is given.
TEST_F(WorkflowStore, EveryKindGoesUnderReviewButReviseAndPlainApprovalLeaveThePartAlone) {
  const struct {
    px_part_type kind;
    int template_id;
    const char* state_after;
    long long affected;
  } cases[] = {
      {px_part_type::MATERIAL, -2, "65003DI,65004UIL", 1},
      {px_part_type::DOCUMENT, -100, "65003DI,65004UIL", 1},
      {px_part_type::DOCUMENT, -101, "65003DI,65004UIL", 1},
      {px_part_type::SUPPLIER, -200, "65003DI,65004UIL", 1},
      {px_part_type::SUPPLIER, -201, "65003DI,65004UIL", 1},
      {px_part_type::MATERIAL, -3, "65003DIL", 1},
      {px_part_type::DOCUMENT, -102, "65003DIL", 1},
      {px_part_type::SUPPLIER, -202, "65003DIL", 1},
      {px_part_type::MATERIAL, 5, "65003DIL", 0},
  };
  for (const auto& c : cases) {
    const long long pn =
        part(c.kind, A3, c.template_id == -3 || c.template_id == -102 || c.template_id == -202 ? 'D' : 'D');
    const pl_submitted s = submitted(submit(template_json(c.template_id, two_steps), {pn}));
    EXPECT_EQ(part_state(c.kind, pn), c.state_after) << c.template_id;
    // Summed over the three tables, so 1 also proves that the part was not linked a second time
    // under another kind.
    const long long affected =
        number("SELECT (SELECT count(*) FROM tbl_workflow_affected_material WHERE workflow_id = " +
               std::to_string(s.workflow_id) +
               ") + (SELECT count(*) FROM tbl_workflow_affected_document WHERE workflow_id = " +
               std::to_string(s.workflow_id) +
               ") + (SELECT count(*) FROM tbl_workflow_affected_supplier WHERE workflow_id = " +
               std::to_string(s.workflow_id) + ")");
    EXPECT_EQ(affected, c.affected) << c.template_id;
  }
}

TEST_F(WorkflowStore, CreationRefusalsStoreNothing) {
  // The argument serves only to carry its type: the expected replies are constants of a template
  // over the kind, so the kind must be known at compile time.
  const auto refusals_of = [&](auto kind_tag) {
    using Kind = decltype(kind_tag);
    using sites = pl_submission_kind_sites<pl_creation, Kind>;
    const px_part_type kind = Kind::type;
    const int id = release_id(kind);
    // The same part is used by four of the cases in turn. That works only because each refusal
    // undoes its work: a claim left behind would make the next case fail for the wrong reason.
    const long long design = part(kind);
    const long long checked_out = part(kind);
    run(std::string("UPDATE ") + table_of(kind) +
        " SET check_status = 'O' WHERE part_number = " + std::to_string(checked_out));
    // The cases are a part listed twice, a part number with no part, a checked-out part that
    // cannot go under review, two nodes of step 2 that share the id 2000 ("2" and "+2"), and a
    // default-constructed file entry.
    const struct {
      std::string json;
      parts list;
      std::vector<mx_wfw_as_file_info> files;
      std::uint64_t code;
      std::string_view text;
    } cases[] = {
        {template_json(id, two_steps), {design, design}, {}, 11, sites::affected.reply},
        {template_json(id, two_steps), {design, 987654321}, {}, 11, sites::affected.reply},
        {template_json(id, two_steps), {checked_out}, {}, 31, sites::review.reply},
        {template_json(id, {{"1", "c"}, {"2", "a"}, {"+2", "b"}}),
         {design},
         {},
         11,
         pl_creation::step2_failed.reply},
        {template_json(id, two_steps), {design}, {mx_wfw_as_file_info{}}, 11, pl_creation::file_failed.reply},
    };
    for (const auto& c : cases) {
      const auto out = submit(c.json, c.list, std::nullopt, "for_test_1", c.files);
      expect_refusal(failure_of(out), c.code, c.text);
      // The name is unique to this submission, so a count of 0 shows that no workflow record
      // survived the refusal.
      EXPECT_EQ(records_named(last_name_), 0) << c.text;
    }
    EXPECT_EQ(part_state(kind, design), "65003DIL");
  };
  refusals_of(px_mat_kind{});
  refusals_of(px_doc_kind{});
  refusals_of(px_sup_kind{});
}

// Its under-review version would be claimed, and the review's rejection could
// never remove it.
TEST_F(WorkflowStore, APartUnderReviewCannotBeRevised) {
  const long long pn = part(px_part_type::DOCUMENT);
  const pl_submitted review = submitted(submit(template_json(-100, two_steps), {pn}));
  expect_refusal(failure_of(submit(template_json(-102, two_steps), {pn})), 31,
                 "4c2a8c1f_ccf5_429c_be08_48954e580e2a:A part under review cannot be revised");
  EXPECT_EQ(records_named(last_name_), 0);
  // Rejecting the release must still remove 65004 and make 65003 the latest again, which shows
  // that the refused revise left no trace on the part.
  ASSERT_FALSE(failure_of(audit(review.workflow_id, 2000, 'R', "for_test_2")));
  EXPECT_EQ(part_state(px_part_type::DOCUMENT, pn), "65003DIL");
}

TEST_F(WorkflowStore, APartHeldByAnotherPendingWorkflowIsRefused) {
  const long long pn = part(px_part_type::MATERIAL);
  // A revise does not change the part at submission, so the second refusal can come only from the
  // first workflow's pending claim and not from an under-review version.
  submitted(submit(template_json(-3, two_steps), {pn}));
  const auto out = submit(template_json(-3, two_steps), {pn});
  expect_refusal(failure_of(out), 11, pl_submission_kind_sites<pl_creation, px_mat_kind>::affected.reply);
  EXPECT_EQ(records_named(last_name_), 0);
}

TEST_F(WorkflowStore, PassesOpenTheNextStepOnceItsNodesHavePassedThenCompletion) {
  const long long pn = part(px_part_type::MATERIAL);
  const pl_submitted s = submitted(submit(template_json(-1, two_steps), {pn}));
  passes(s.workflow_id, 2000, "for_test_2");
  // Node 2001 is still pending, so step 3 must stay closed.
  EXPECT_EQ(nodes_of(s.workflow_id), "1000P,2000P,2001N");
  passes(s.workflow_id, 2001, "for_test_3");
  // The last pass of step 2 opens step 3 in the same call; the record stays pending because a step
  // follows.
  EXPECT_EQ(nodes_of(s.workflow_id), "1000P,2000P,2001P,3000N");
  EXPECT_EQ(record_of(s.workflow_id), "N");
  const auto done = audit(s.workflow_id, 3000, 'P', "for_test_4");
  ASSERT_FALSE(failure_of(done));
  // A successful audit returns the business number, not the workflow id.
  EXPECT_EQ(*done, s.business_number);
  EXPECT_EQ(record_of(s.workflow_id), "P+t");
  // The release turns the under-review version itself into the released one and adds no further
  // version.
  EXPECT_EQ(part_state(px_part_type::MATERIAL, pn), "65003DI,65004RIL");
  // The executors named in the template are notified, even for_test_5, whose node 1.1 never got an
  // audit row. It comes last because the order is not that of the node ids.
  EXPECT_EQ(value("SELECT string_agg(user_id, ',' ORDER BY notification_id) FROM tbl_notification WHERE "
                  "workflow_id = " +
                  std::to_string(s.workflow_id)),
            "for_test_1,for_test_2,for_test_3,for_test_4,for_test_5");
}

TEST_F(WorkflowStore, ReviseCompletesWithANewMajorVersion) {
  const long long pn = part(px_part_type::DOCUMENT, A3, 'R');
  const pl_submitted s = submitted(submit(template_json(-102, {{"1", "c"}, {"2", "for_test_2"}}), {pn}));
  passes(s.workflow_id, 2000, "for_test_2");
  // The new version appears only now, at completion: the letter moves on by one, the counter
  // restarts at 1, and the version begins as a checked-in design. The released 65003 keeps its
  // status and loses only the latest flag.
  EXPECT_EQ(part_state(px_part_type::DOCUMENT, pn), "65003RI,66001DIL");
  // The new version is credited to the submitter, not to for_test_2, whose pass completed the
  // workflow.
  EXPECT_EQ(value("SELECT modifier FROM tbl_document WHERE version = 66001 AND part_number = " +
                  std::to_string(pn)),
            "for_test_1");
}

TEST_F(WorkflowStore, AuditRefusals) {
  const long long pn = part(px_part_type::MATERIAL);
  const pl_submitted s = submitted(submit(template_json(-1, two_steps), {pn}));
  // Passed beforehand so that a row below can try the same node again, while 2001 stays open for
  // the other rows.
  passes(s.workflow_id, 2000, "for_test_2");
  const std::string pass_none = "7d29ab19_06f0_4a17_8b30_f8b6b22b7e91:No target approval node found";
  const std::string reject_none = "dd4fa4b9_c2fa_41e8_b7c3_b19524e723f1:No target approval node found";
  const std::string bad_decision = "970744f0_31a5_40d5_9b0e_8347cbde33fd:Failed to audit the workflow";
  // One reply covers the different reasons why no open node matches: wrong user, passed already,
  // step not open, unknown workflow. Only its identifier tells a pass from a rejection. A decision
  // other than P or R is refused with code 0, even for the right user on an open node.
  const struct {
    std::int64_t workflow_id;
    int node;
    char decision;
    const char* user;
    std::uint64_t code;
    std::string text;
  } cases[] = {
      {s.workflow_id, 2001, 'P', "for_test_2", 33, pass_none},  // another user's node
      {s.workflow_id, 2001, 'R', "for_test_2", 33, reject_none},
      {s.workflow_id, 2000, 'P', "for_test_2", 33, pass_none},         // already passed
      {s.workflow_id, 1000, 'P', "for_test_1", 33, pass_none},         // the submitter's own node
      {s.workflow_id, 3000, 'P', "for_test_4", 33, pass_none},         // a step not open yet
      {s.workflow_id + 1000, 2001, 'P', "for_test_3", 33, pass_none},  // no such workflow
      {s.workflow_id + 1000, 2001, 'R', "for_test_3", 33, reject_none},
      {s.workflow_id, 2001, 'A', "for_test_3", 0, bad_decision},
      {s.workflow_id, 2001, 0, "for_test_3", 0, bad_decision},
  };
  for (const auto& c : cases) {
    expect_refusal(failure_of(audit(c.workflow_id, c.node, c.decision, c.user)), c.code, c.text);
  }
  // The rows share one workflow, so this comparison would reveal a refused audit that changed a
  // node after all.
  EXPECT_EQ(nodes_of(s.workflow_id), "1000P,2000P,2001N");
  // Ends the record directly and leaves node 2001 pending: an open node is not enough, the
  // workflow itself must be pending as well.
  run("UPDATE tbl_workflow_record SET audit_result = 'A' WHERE workflow_id = " +
      std::to_string(s.workflow_id));
  expect_refusal(failure_of(audit(s.workflow_id, 2001, 'P', "for_test_3")), 33, pass_none);
  EXPECT_EQ(nodes_of(s.workflow_id), "1000P,2000P,2001N");
}

TEST_F(WorkflowStore, RejectionRemovesTheUnderReviewVersionsOfReleaseButNotOfRevise) {
  const long long released = part(px_part_type::SUPPLIER);
  const pl_submitted s = submitted(submit(template_json(-200, two_steps), {released}));
  const auto out = audit(s.workflow_id, 2001, 'R', "for_test_3");
  ASSERT_FALSE(failure_of(out));
  EXPECT_EQ(record_of(s.workflow_id), "R+t");
  // The rejection removes the sibling 2000, which was still pending; the passed node 1 and the
  // rejecting node stay.
  EXPECT_EQ(nodes_of(s.workflow_id), "1000P,2001R");
  // The under-review version is gone and the design version is the latest again.
  EXPECT_EQ(part_state(px_part_type::SUPPLIER, released), "65003DIL");

  const long long revised = part(px_part_type::MATERIAL, A3, 'P');
  const pl_submitted r = submitted(submit(template_json(-3, two_steps), {revised}));
  ASSERT_FALSE(failure_of(audit(r.workflow_id, 2000, 'R', "for_test_2")));
  // A revise adds no version at submission, so its rejection has nothing to remove and must keep
  // the part's only version, status P included.
  EXPECT_EQ(part_state(px_part_type::MATERIAL, revised), "65003PIL");
}

TEST_F(WorkflowStore, ACompletionWhoseTransitionRefusesStoresNothing) {
  const long long pn = part(px_part_type::MATERIAL);
  const pl_submitted s = submitted(submit(template_json(-1, {{"1", "c"}, {"2", "for_test_2"}}), {pn}));
  // Checks out the under-review version behind the workflow's back, which makes the release refuse
  // at completion.
  run("UPDATE tbl_material SET check_status = 'O' WHERE version = 65004 AND part_number = " +
      std::to_string(pn));
  expect_refusal(failure_of(audit(s.workflow_id, 2000, 'P', "for_test_2")), 11,
                 "110f2349_82db_4c29_adc3_7245efe28619:Failed to apply the workflow's life-cycle transition "
                 "to its parts: part " +
                     std::to_string(pn) + " is checked out; only a checked-in part can be released");
  // The pass, the completion of the record, the notifications and the life-cycle transition stand
  // or fall together, so the node is pending again and nobody has been notified.
  EXPECT_EQ(record_of(s.workflow_id), "N");
  EXPECT_EQ(nodes_of(s.workflow_id), "1000P,2000N");
  EXPECT_EQ(
      number("SELECT count(*) FROM tbl_notification WHERE workflow_id = " + std::to_string(s.workflow_id)),
      0);
}

// Steps never skip: step 4 after step 2 is never opened.
TEST_F(WorkflowStore, APlainApprovalCompletesWithoutTouchingPartsAfterItsLastConsecutiveStep) {
  // Without a node 1 there is no row for the submitter, so step 2 is all that is stored. The test
  // creates no part 123, because a plain approval neither changes nor links the parts it is given.
  const pl_submitted s =
      submitted(submit(template_json(5, {{"2", "for_test_2"}, {"4", "for_test_4"}}), {123}));
  EXPECT_EQ(nodes_of(s.workflow_id), "2000N");
  passes(s.workflow_id, 2000, "for_test_2");
  EXPECT_EQ(record_of(s.workflow_id), "P+t");
  EXPECT_EQ(nodes_of(s.workflow_id), "2000P");
  // for_test_4 is notified as an executor of the template although step 4 never opened.
  EXPECT_EQ(value("SELECT string_agg(user_id, ',' ORDER BY notification_id) FROM tbl_notification WHERE "
                  "workflow_id = " +
                  std::to_string(s.workflow_id)),
            "for_test_2,for_test_4");
}

TEST_F(WorkflowStore, ResubmissionOnlyByTheCreatorOfARejectedNewestRecord) {
  const long long pn = part(px_part_type::MATERIAL);
  const pl_submitted first = submitted(submit(template_json(-1, two_steps), {pn}));
  const std::string pending_text =
      "645f1910_9320_4de8_894a_14f6e9d402a2:Only a rejected workflow can be resubmitted; the newest workflow "
      "of this "
      "business number is pending";
  // The first workflow is still pending, and the refusal names that state.
  expect_refusal(failure_of(submit(template_json(-1, two_steps), {pn}, first.business_number)), 0,
                 pending_text);
  ASSERT_FALSE(failure_of(audit(first.workflow_id, 2000, 'R', "for_test_2")));

  // The workflow is rejected by now, so only the different creator can cause this refusal.
  expect_refusal(
      failure_of(submit(template_json(-1, two_steps), {pn}, first.business_number, "for_test_mgr")), 2,
      "You have no right to perform this operation");
  // 42 lies below the range of generated business numbers checked in the creation test, so it
  // cannot belong to a workflow.
  expect_refusal(
      failure_of(submit(template_json(-1, two_steps), {pn}, 42)), 0,
      "186b29fc_976a_483a_b184_93cb906fee27:No workflow has been submitted under this business number");
  // A resubmission keeps the business number but adds a record with nodes of its own, starting
  // over at step 2. The rejection removed the earlier 65004, so the part can go under review again
  // with the same version number.
  const pl_submitted again = submitted(submit(template_json(-1, two_steps), {pn}, first.business_number));
  EXPECT_EQ(again.business_number, first.business_number);
  EXPECT_NE(again.workflow_id, first.workflow_id);
  EXPECT_EQ(nodes_of(again.workflow_id), "1000P,2000N,2001N");
  EXPECT_EQ(part_state(px_part_type::MATERIAL, pn), "65003DI,65004UIL");
}

TEST_F(WorkflowStore, AbandonEndsEveryRecordOfTheBusinessOnlyThroughTheNewest) {
  const long long pn = part(px_part_type::MATERIAL);
  // Builds one business with two rejected records, so that the refusals below can tell the newest
  // from an older one.
  const pl_submitted first = submitted(submit(template_json(-1, two_steps), {pn}));
  ASSERT_FALSE(failure_of(audit(first.workflow_id, 2000, 'R', "for_test_2")));
  const pl_submitted again = submitted(submit(template_json(-1, two_steps), {pn}, first.business_number));
  ASSERT_FALSE(failure_of(audit(again.workflow_id, 2001, 'R', "for_test_3")));

  const std::string not_rejected =
      "ecca4188_72ac_40f3_9718_b4be217da9a7:Abandon a process that is not in the rejected state";
  // The older record is rejected too, so its state is no obstacle: it is refused only because a
  // newer one exists.
  expect_refusal(
      failure_of(abandonWorkflow(work_, first.workflow_id, "for_test_1", "old")), 0,
      "d10c6c6a_85d7_4224_aded_a1a01e0438cd:Only the newest workflow of a business number can be abandoned");
  expect_refusal(failure_of(abandonWorkflow(work_, again.workflow_id, "for_test_mgr", "no")), 2,
                 "You have no right to perform this operation");
  // An unknown workflow id gets the same reply as a workflow that is not rejected.
  expect_refusal(failure_of(abandonWorkflow(work_, 99999999, "for_test_1", "no")), 54, not_rejected);
  const auto out = abandonWorkflow(work_, again.workflow_id, "for_test_1", "");
  ASSERT_FALSE(failure_of(out));
  EXPECT_EQ(*out, first.business_number);
  EXPECT_EQ(record_of(again.workflow_id), "A+t");
  EXPECT_EQ(record_of(first.workflow_id), "A+t");  // kept its rejection time
  // The abandon is logged as one more node of the newest record. Its id 999999 is what "999.999"
  // numbers to, the highest that nodeNumber gives, so the entry sorts after the nodes of the
  // approval steps.
  EXPECT_EQ(
      value("SELECT node_executor || '|' || node_name || '|' || audit_result || '|' || audit_comment FROM "
            "tbl_node_audit WHERE node_id = 999999 AND workflow_id = " +
            std::to_string(again.workflow_id)),
      "for_test_1|Abandon|A|");
  // The record now reads A instead of R, so a second abandon finds no rejected workflow.
  expect_refusal(failure_of(abandonWorkflow(work_, again.workflow_id, "for_test_1", "twice")), 54,
                 not_rejected);

  // The abandoned business no longer holds the part.
  const pl_submitted other = submitted(submit(template_json(-1, two_steps), {pn}));
  EXPECT_NE(other.business_number, first.business_number);
}

TEST_F(WorkflowStore, ANotificationIsReadOnceAndOnlyByItsRecipient) {
  // One step with one executor: a single pass completes the workflow and leaves exactly one
  // notification, which the query below relies on.
  const pl_submitted s = submitted(submit(template_json(5, {{"2", "for_test_2"}}), {}));
  passes(s.workflow_id, 2000, "for_test_2");
  const long long id = number("SELECT notification_id FROM tbl_notification WHERE workflow_id = " +
                              std::to_string(s.workflow_id));
  // Runs before the recipient reads: if the refused attempt marked the notification as read, the
  // next call would fail.
  expect_refusal(failure_of(readNotification(work_, id, "for_test_mgr")), 2,
                 "You have no right to perform this operation");
  const auto read = readNotification(work_, id, "for_test_2");
  ASSERT_FALSE(failure_of(read));
  EXPECT_EQ(*read, id);
  const std::string none = "b4bfd75d_e1de_4692_a500_f98263f98a4c:Failed to read notification";
  // Once read, the notification gives the same reply as an id that does not exist.
  expect_refusal(failure_of(readNotification(work_, id, "for_test_2")), 33, none);
  expect_refusal(failure_of(readNotification(work_, id + 100000, "for_test_2")), 33, none);
}

// Two approvers pass the last two open nodes of a step at the same moment:
// the next step opens exactly once, every time.
TEST_F(WorkflowStore, ConcurrentLastPassesOfAStepOpenTheNextStepOnce) {
  // Two transactions can overlap only in two sessions, and the threads must not share a libpq
  // connection.
  PGconn* second = connect_other();
  ASSERT_EQ(PQstatus(second), CONNECTION_OK);
  // Whether the two audits really overlap depends on timing, so the race is run many times.
  for (int round = 0; round < 50; ++round) {
    const pl_submitted s = submitted(submit(template_json(7, two_steps), {}));
    // Holds each thread until both have arrived, so that the audits start as close together as
    // possible.
    std::barrier start(2);
    // The initial values are placeholders. Each variable is written by one thread and read only
    // after the join.
    px_result<std::int64_t> a = std::int64_t{0}, b = std::int64_t{0};
    std::thread other([&] {
      start.arrive_and_wait();
      b = audit(s.workflow_id, 2001, 'P', "for_test_3", second);
    });
    start.arrive_and_wait();
    a = audit(s.workflow_id, 2000, 'P', "for_test_2");
    other.join();
    ASSERT_FALSE(failure_of(a)) << round << " " << failure_of(a)->replyText();
    ASSERT_FALSE(failure_of(b)) << round << " " << failure_of(b)->replyText();
    // If each audit saw the other's node as still pending, 3000 would be missing; if both took
    // themselves for the last, it would be opened twice or one of them would fail.
    ASSERT_EQ(nodes_of(s.workflow_id), "1000P,2000P,2001P,3000N") << round;
  }
  PQfinish(second);
}

// Two resubmissions of one rejection, or a resubmission and an abandon of it,
// at the same moment: exactly one of them goes through.
TEST_F(WorkflowStore, OneRejectionIsResubmittedOrAbandonedOnce) {
  PGconn* second = connect_other();
  ASSERT_EQ(PQstatus(second), CONNECTION_OK);
  for (int round = 0; round < 20; ++round) {
    // Even rounds race two resubmissions, odd rounds a resubmission against an abandon.
    const bool against_abandon = round % 2 == 1;
    const pl_submitted first = submitted(submit(template_json(8, two_steps), {}));
    ASSERT_FALSE(failure_of(audit(first.workflow_id, 2000, 'R', "for_test_2")));
    // The submit helper writes last_name_ and would do so from two threads; here one prepared
    // submission serves both.
    pl_submission again;
    again.business_number = first.business_number;
    again.workflow_name = "again";
    again.workflow_template = template_json(8, two_steps);
    const auto walk = std::get<pl_template_walk>(walkTemplate(again.workflow_template));
    std::barrier start(2);
    bool other_won = false;
    std::thread other([&] {
      start.arrive_and_wait();
      other_won = against_abandon
                      ? !failure_of(abandonWorkflow(second, first.workflow_id, "for_test_1", "stop"))
                      : !failure_of(submitWorkflow(second, again, walk, "for_test_1"));
    });
    start.arrive_and_wait();
    const bool this_won = !failure_of(submitWorkflow(work_, again, walk, "for_test_1"));
    other.join();
    // Two equal values mean that both calls went through or that neither did.
    EXPECT_NE(this_won, other_won) << round;
    // In a workflow record the column part_number holds the business number, so this counts the
    // submissions of the business.
    const long long records = number("SELECT count(*) FROM tbl_workflow_record WHERE part_number = " +
                                     std::to_string(first.business_number));
    // The first submission is one record and a winning resubmission adds a second. An abandon adds
    // none, so the count stays 1 when it wins.
    EXPECT_EQ(records, this_won ? 2 : other_won && !against_abandon ? 2 : 1) << round;
  }
  PQfinish(second);
}

TEST_F(WorkflowStore, AStoredTemplateThatCannotBeUsedFailsTheAuditAndStoresNothing) {
  const pl_submitted s = submitted(submit(template_json(5, two_steps), {}));
  passes(s.workflow_id, 2000, "for_test_2");
  // The audit works from the template stored with the record, so replacing it between two passes
  // of step 2 hits the pass that has to look for step 3.
  run(R"(UPDATE tbl_workflow_record SET workflow_template = '{"workflow_nodes": 7}' WHERE workflow_id = )" +
      std::to_string(s.workflow_id));
  // The reply ends with the reason given by walkTemplate. This template also lacks its name and
  // has a number for its nodes, but the missing id is reported first.
  expect_refusal(
      failure_of(audit(s.workflow_id, 2001, 'P', "for_test_3")), 0,
      "0d7b8b91_e2e1_4217_ad2e_6cc2af910c4d:The stored workflow template cannot be used: the template "
      "lacks the key \"workflow_template_id\"");
  // The pass of 2001 is undone with the failure, so the node is still pending.
  EXPECT_EQ(nodes_of(s.workflow_id), "1000P,2000P,2001N");
  EXPECT_EQ(record_of(s.workflow_id), "N");
}

}  // namespace
