// Requests and replies that create parts, part versions and workflow
// instances.
//
// Field order differs between the two workflow requests: the resubmission
// carries the business number and puts the template BEFORE the name; the
// creation request and both replies put the name first.
//
// Thread-safety: plain value records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "server/protocol/px_message_shapes.h"
#include "server/protocol/px_part_all_records.h"
#include "server/protocol/px_record_array.h"
#include "server/protocol/px_workflow_records.h"

// [op, token, prefix, info]: a new part with its first version.
template <px_operation_type Op, class Info>
struct mx_new_part_request {
  px_operation_type op = Op;
  px_token token;
  std::string prefix;
  Info info;

  friend bool operator==(const mx_new_part_request&, const mx_new_part_request&) = default;
  MX_DEFINE_ARRAY(op, token, prefix, info);
};

using mx_CRQW_new_mat = mx_new_part_request<px_operation_type::CRQW_NEW_MAT, mx_mat_all_info>;
using mx_CRQW_new_doc = mx_new_part_request<px_operation_type::CRQW_NEW_DOC, mx_doc_all_info>;
using mx_CRQW_new_sup = mx_new_part_request<px_operation_type::CRQW_NEW_SUP, mx_sup_all_info>;
using mx_WRPC_new_mat = mx_full_record_reply<px_operation_type::WRPC_NEW_MAT, mx_mat_all_info>;
using mx_WRPC_new_doc = mx_full_record_reply<px_operation_type::WRPC_NEW_DOC, mx_doc_all_info>;
using mx_WRPC_new_sup = mx_full_record_reply<px_operation_type::WRPC_NEW_SUP, mx_sup_all_info>;

using mx_CRQW_new_mat_version =
    mx_full_record_request<px_operation_type::CRQW_NEW_MAT_VERSION, mx_mat_all_info>;
using mx_CRQW_new_doc_version =
    mx_full_record_request<px_operation_type::CRQW_NEW_DOC_VERSION, mx_doc_all_info>;
using mx_CRQW_new_sup_version =
    mx_full_record_request<px_operation_type::CRQW_NEW_SUP_VERSION, mx_sup_all_info>;

struct mx_CRQW_new_workflow {
  px_operation_type op = px_operation_type::CRQW_CREATE_WFW;
  px_token token;
  std::string workflow_name;
  std::string workflow_template;
  std::string comment;
  std::vector<std::int64_t> part_numbers;
  std::vector<mx_wfw_as_file_info> files;

  friend bool operator==(const mx_CRQW_new_workflow&, const mx_CRQW_new_workflow&) = default;
  MX_DEFINE_ARRAY(op, token, workflow_name, workflow_template, comment, part_numbers, files);
};

struct mx_CRQW_resubmit_workflow {
  px_operation_type op = px_operation_type::CRQW_RESUBMIT_WFW;
  px_token token;
  std::int64_t part_number = 0;
  std::string workflow_template;
  std::string workflow_name;
  std::string comment;
  std::vector<std::int64_t> part_numbers;
  std::vector<mx_wfw_as_file_info> files;

  friend bool operator==(const mx_CRQW_resubmit_workflow&, const mx_CRQW_resubmit_workflow&) = default;
  MX_DEFINE_ARRAY(op, token, part_number, workflow_template, workflow_name, comment, part_numbers, files);
};

// [op, part_number, workflow_id, workflow_name, workflow_template, nodes,
// affected, files]: the instance as stored after a creation or resubmission.
template <px_operation_type Op>
struct mx_workflow_submission_reply {
  px_operation_type op = Op;
  std::int64_t part_number = 0;
  std::int64_t workflow_id = 0;
  std::string workflow_name;
  std::string workflow_template;
  std::vector<mx_workflow_node> nodes;
  std::vector<mx_part_object> affected;
  std::vector<mx_wfw_as_file_info> files;

  friend bool operator==(const mx_workflow_submission_reply&, const mx_workflow_submission_reply&) = default;
  MX_DEFINE_ARRAY(op, part_number, workflow_id, workflow_name, workflow_template, nodes, affected, files);
};

using mx_WRPC_new_workflow = mx_workflow_submission_reply<px_operation_type::WRPC_CREATE_WFW>;
using mx_WRPC_resubmit_workflow = mx_workflow_submission_reply<px_operation_type::WRPC_RESUBMIT_WFW>;
