// Storing a workflow submission: a first submission under a new business
// number (operation 560) or a resubmission under an existing one (570).
//
// One transaction: the record, the submitter's node 1 (passed, with the
// comment), the pending step-2 nodes, the attached files, the affected-part
// rows of a fixed template and, for release and prototype, the parts put under
// review. Anything that fails rolls all of it back.
//
// Refused before anything is stored: a template that nobody could ever end
// (no node in step 2, or a node that an audit will open whose executor is no
// account or a disabled one: the accounts are read under a share lock), and a
// fixed template's part number outside the part-number type. The parts of a
// fixed template are locked (px_lockParts, one global order) before their
// rows are read, so concurrent submissions naming the same part queue instead
// of deadlocking; the later one then finds the part taken.
//
// A resubmission is accepted only from the creator of the business number's
// newest record, and only while that record is rejected; the newest record is
// locked first, so two resubmissions of one rejection (or a resubmission and
// an abandon) cannot both go through.
//
// The two operations are tags (pl_creation, pl_resubmission) that carry
// their sites; the sites that differ by kind as well are
// pl_submission_kind_sites<Operation, Kind>.
//
// Thread safety: as the connection (one worker thread); the sites are
// constants.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/handlers/px_workflow_model.h"
#include "server/handlers/px_workflow_outcome.h"
#include "server/protocol/px_workflow_records.h"
#include "server/runtime/px_result.h"

class px_transaction;

struct pl_creation {
  static constexpr px_site record_failed{
      "141b23b8_c252_4637_8ae4_7618044c25e4:Failed to insert data into tbl_workflow_record->{}",
      "373f0e72_bf81_4399_bd47_322370085634:Failed to insert data into tbl_workflow_record"};
  static constexpr px_site submitter_failed{
      "277cc9d0_b9e5_43e9_bf3e_82f7cb9e9f36:Failed to insert data into tbl_node_audit->{}",
      "bb5252ce_4638_49db_bd16_5fff2d18c0ba:Failed to insert data into tbl_node_audit"};
  static constexpr px_site step2_failed{
      "5f844a87_710a_40af_a340_6d94d2f49e88:Failed to insert data into tbl_node_audit->{}",
      "a3c806e4_baea_4aaa_b48f_ef62faec5eab:Failed to insert data into tbl_node_audit"};
  static constexpr px_site file_failed{
      "61a4f169_98aa_45da_a811_712c0090e9cc:Failed to insert data into tbl_workflow_file->{}",
      "1c92fe91_accc_48c2_91d7_ba890c5f877f:Failed to insert data into tbl_workflow_file"};
  // The reply when the stored workflow cannot be read back (the reader has
  // logged why): of a revise, and of any other template.
  static constexpr px_site readback_revise{
      {}, "2f21fefc_c3fe_46ba_a4d1_a3754cf21471:Failed to get workflow information", px_result_code::FAILED};
  static constexpr px_site readback_other{
      {}, "a5c6fdde_008f_42de_bcbd_2edef10f8cec:Failed to get workflow information", px_result_code::FAILED};
};

struct pl_resubmission {
  static constexpr px_site record_failed{
      "98e20ed7_def0_4a5e_9e00_082d748e65bd:Failed to insert data into tbl_workflow_record->{}",
      "d2259d29_138e_4686_acb7_62a3469bffc9:Failed to insert data into tbl_workflow_record"};
  static constexpr px_site submitter_failed{
      "1a9881fd_370c_4619_9741_6c8ea906d8a4:Failed to insert data into tbl_node_audit->{}",
      "0b9c0206_06e2_4817_8bf2_5ba85ba1db73:Failed to insert data into tbl_node_audit"};
  static constexpr px_site step2_failed{
      "2d5e2f04_db93_4679_bf8a_5cc75bd2946b:Failed to insert data into tbl_node_audit->{}",
      "7eb2655b_2755_4939_84c6_e88eae43d712:Failed to insert data into tbl_node_audit"};
  static constexpr px_site file_failed{
      "5c47b225_0e24_4b63_86ee_4c16d2b1d64e:Failed to insert data into tbl_workflow_file->{}",
      "78b57ee4_d093_4819_a89f_7d1f2d7a6bc3:Failed to insert data into tbl_workflow_file"};
  static constexpr px_site readback_revise{
      {}, "207b6c17_a316_4cb6_8d8a_00ba55a074ac:Failed to get workflow information", px_result_code::FAILED};
  static constexpr px_site readback_other{
      {}, "ae25e765_b942_4fc7_bdc3_1fa9c34a550f:Failed to get workflow information", px_result_code::FAILED};
};

// affected: the reply when the affected rows cannot be written (the writer
// logs why); review: a part that cannot be put under review (code 31), logged
// after the move's own line.
template <class Operation, class Kind>
struct pl_submission_kind_sites;

template <>
struct pl_submission_kind_sites<pl_creation, px_mat_kind> {
  static constexpr px_site affected{
      {}, "c32d9be7_1a04_467a_bd77_bc68cf96bc51:Failed to insert data into tbl_workflow_affected_material"};
  static constexpr px_site review{"dc02471c_4088_4ea3_8e4e_d5fe64a8475b:Failed to under_review_mat",
                                  "c376085e_bbfa_428b_b5ab_9ce1dc7a000a:Failed to under_review_mat",
                                  px_result_code::REVIEW_REFUSED};
};
template <>
struct pl_submission_kind_sites<pl_creation, px_doc_kind> {
  static constexpr px_site affected{
      {}, "70e16109_e43b_4602_9ea5_2ddea36d112e:Failed to insert data into tbl_workflow_affected_document"};
  static constexpr px_site review{"990416bd_fb35_459a_a9fb_2103d3605451:Failed to under_review_doc",
                                  "f3c2b6dc_4e55_4274_9daa_e1a8da7a166b:Failed to under_review_doc",
                                  px_result_code::REVIEW_REFUSED};
};
template <>
struct pl_submission_kind_sites<pl_creation, px_sup_kind> {
  static constexpr px_site affected{
      {}, "d7e2c9f5_9dcc_4093_bf94_d1080999e6e5:Failed to insert data into tbl_workflow_affected_supplier"};
  static constexpr px_site review{"b2c7fd48_072c_47f1_a0e8_dd83dc5dcdf9:Failed to under_review_sup",
                                  "02402203_6cec_4a76_9f35_12068890f05a:Failed to under_review_sup",
                                  px_result_code::REVIEW_REFUSED};
};
template <>
struct pl_submission_kind_sites<pl_resubmission, px_mat_kind> {
  static constexpr px_site affected{
      {}, "fa1cc011_975d_40bb_ab4f_4bddd3ae30be:Failed to insert data into tbl_workflow_affected_material"};
  static constexpr px_site review{"4d3f4574_42bd_45bb_8b3d_cefaaceabf51:Failed to under_review_mat",
                                  "ee3af539_0933_4577_ab6e_fe36b8c4eb44:Failed to under_review_mat",
                                  px_result_code::REVIEW_REFUSED};
};
template <>
struct pl_submission_kind_sites<pl_resubmission, px_doc_kind> {
  static constexpr px_site affected{
      {}, "64be5430_e677_4954_8461_bcda8841f749:Failed to insert data into tbl_workflow_affected_document"};
  static constexpr px_site review{"9a88d839_680d_422b_a948_2982d7e807d3:Failed to under_review_doc",
                                  "5bc6541e_400d_40b0_9703_df484bc44b93:Failed to under_review_doc",
                                  px_result_code::REVIEW_REFUSED};
};
template <>
struct pl_submission_kind_sites<pl_resubmission, px_sup_kind> {
  static constexpr px_site affected{
      {}, "eb9c7b90_2fbf_4918_a663_c3629258302b:Failed to insert data into tbl_workflow_affected_supplier"};
  static constexpr px_site review{"1e519894_70e3_40c5_b3e1_55663f628c8c:Failed to under_review_sup",
                                  "35343e1f_95b0_4181_bed9_17c1b6d037bc:Failed to under_review_sup",
                                  px_result_code::REVIEW_REFUSED};
};

struct pl_submission {
  // The business number of a resubmission; none for a first submission.
  std::optional<std::int64_t> business_number;
  std::string workflow_name;
  std::string workflow_template;  // the JSON text, stored as it came
  std::string comment;
  std::vector<std::int64_t> part_numbers;
  std::vector<mx_wfw_as_file_info> files;
};

struct pl_submitted {
  std::int64_t business_number = 0;
  std::int64_t workflow_id = 0;
};

// The end of a submission's open transaction (px_workflow_outcome.h): a
// request handler reads the workflow back and encodes its reply before it
// commits.
using pl_submission_end = pl_step_end<pl_submitted>;

// The plain end: commits; the failure when the commit failed.
px_done commitSubmission(px_transaction& transaction, const pl_submitted& stored);

// Stores the submission for `creator` and ends with `end`. `walk` is the
// checked template of submission.workflow_template.
px_result<pl_submitted> submitWorkflow(PGconn* conn, const pl_submission& submission,
                                       const pl_template_walk& walk, const std::string& creator,
                                       const pl_submission_end& end = commitSubmission);

// The refusal of a template that cannot be used (code 0, no log line).
px_failure templateRefusal(const pl_template_fault& fault);

// The reply site of a read-back that failed (code 0).
template <class Operation>
const px_site& readbackFailed(std::int32_t template_id) {
  const pl_fixed_template* row = findFixedTemplate(template_id);
  return row != nullptr && !row->reviews() ? Operation::readback_revise : Operation::readback_other;
}
