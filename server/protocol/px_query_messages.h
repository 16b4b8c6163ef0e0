// Requests and replies of the read-only queries over parts, workflows,
// accounts, notifications and the to-do list.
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

// Requests.
using mx_CRQW_query_mat_newest_version =
    mx_part_numbers_request<px_operation_type::CRQW_QUERY_MAT_NEWEST_VERSION>;
using mx_CRQW_query_mat_brief_info = mx_brief_info_request<px_operation_type::CRQW_QUERY_MAT_BRIEF_INFO>;
using mx_CRQW_query_mat_brief_info_with_bom =
    mx_part_version_request<px_operation_type::CRQW_QUERY_MAT_BRIEF_INFO_WITH_BOM>;
using mx_CRQW_query_mat_all_version = mx_part_request<px_operation_type::CRQW_QUERY_MAT_ALL_VERSION>;
using mx_CRQW_query_mat_sp_version = mx_part_versions_request<px_operation_type::CRQW_QUERY_MAT_SP_VERSION>;
using mx_CRQW_query_mat_base_modifier = mx_modifier_request<px_operation_type::CRQW_QUERY_MAT_BASE_MODIFIER>;
using mx_CRQW_query_doc_newest_version =
    mx_part_numbers_request<px_operation_type::CRQW_QUERY_DOC_NEWEST_VERSION>;
using mx_CRQW_query_doc_brief_info = mx_brief_info_request<px_operation_type::CRQW_QUERY_DOC_BRIEF_INFO>;
using mx_CRQW_query_doc_all_version = mx_part_request<px_operation_type::CRQW_QUERY_DOC_ALL_VERSION>;
using mx_CRQW_query_doc_sp_version = mx_part_versions_request<px_operation_type::CRQW_QUERY_DOC_SP_VERSION>;
using mx_CRQW_query_doc_base_modifier = mx_modifier_request<px_operation_type::CRQW_QUERY_DOC_BASE_MODIFIER>;
using mx_CRQW_query_sup_newest_version =
    mx_part_numbers_request<px_operation_type::CRQW_QUERY_SUP_NEWEST_VERSION>;
using mx_CRQW_query_sup_brief_info = mx_brief_info_request<px_operation_type::CRQW_QUERY_SUP_BRIEF_INFO>;
using mx_CRQW_query_sup_all_version = mx_part_request<px_operation_type::CRQW_QUERY_SUP_ALL_VERSION>;
using mx_CRQW_query_sup_sp_version = mx_part_versions_request<px_operation_type::CRQW_QUERY_SUP_SP_VERSION>;
using mx_CRQW_query_sup_base_modifier = mx_modifier_request<px_operation_type::CRQW_QUERY_SUP_BASE_MODIFIER>;
using mx_CRQW_query_workflow = mx_part_request<px_operation_type::CRQW_QUERY_WORKFLOW>;
using mx_CRQW_query_wfw_brief_info = mx_part_request<px_operation_type::CRQW_QUERY_WFW_BRIEF_INFO>;
using mx_CRQW_query_wfw_mine = mx_token_request<px_operation_type::CRQW_QUERY_WFW_MINE>;
using mx_CRQW_query_wfw_my_audit = mx_token_request<px_operation_type::CRQW_QUERY_WFW_MY_AUDIT>;
using mx_CRQW_query_all_account = mx_token_request<px_operation_type::CRQW_QUERY_ALL_ACCOUNT>;
using mx_CRQW_query_notification = mx_token_request<px_operation_type::CRQW_QUERY_NOTIFICATION>;
using mx_CRQW_workflow_todo = mx_token_request<px_operation_type::CRQW_WORKFLOW_TODO>;

struct mx_CRQW_query_mat_fuzzy {
  // Stands first because msg::extractFeature reads element 0 to tell which record a frame holds.
  // Decoding overwrites this default with the frame's own code and does not check that it matches,
  // so the record type has to be chosen from the code before msg::deserialized is called.
  px_operation_type op = px_operation_type::CRQW_QUERY_MAT_FUZZY;
  px_token token;
  // The texts from here on may be missing from the frame: an array that ends after prefix decodes
  // with success and leaves name, model and key_word empty in a fresh record. An absent filter and
  // an empty one therefore look the same to the code that runs the query.
  std::string prefix;
  std::string name;
  std::string model;
  std::string key_word;

  // Compares op as well, so a record decoded from a frame with another code differs from one built
  // here even if the filters agree.
  friend bool operator==(const mx_CRQW_query_mat_fuzzy&, const mx_CRQW_query_mat_fuzzy&) = default;
  // This one list drives both packing and unpacking, which keeps the two directions in step. The
  // comparison above covers the members whether or not they are listed, so a member left out here
  // would be compared but never sent.
  MX_DEFINE_ARRAY(op, token, prefix, name, model, key_word);
};

// Has no model, so key_word is element 4 here but element 5 in mx_CRQW_query_mat_fuzzy. A material
// frame decoded into this record would not fail for its length: its model text would land in
// key_word and its sixth element would be ignored.
struct mx_CRQW_query_doc_fuzzy {
  px_operation_type op = px_operation_type::CRQW_QUERY_DOC_FUZZY;
  px_token token;
  std::string prefix;
  std::string name;
  std::string key_word;

  friend bool operator==(const mx_CRQW_query_doc_fuzzy&, const mx_CRQW_query_doc_fuzzy&) = default;
  MX_DEFINE_ARRAY(op, token, prefix, name, key_word);
};

// The shortest of the three part searches, with two filters. Its four elements are the same
// leading members that the material and document searches begin with, so only the operation code
// tells the frames apart, not their shape.
struct mx_CRQW_query_sup_fuzzy {
  px_operation_type op = px_operation_type::CRQW_QUERY_SUP_FUZZY;
  px_token token;
  std::string prefix;
  std::string name;

  friend bool operator==(const mx_CRQW_query_sup_fuzzy&, const mx_CRQW_query_sup_fuzzy&) = default;
  MX_DEFINE_ARRAY(op, token, prefix, name);
};

struct mx_CRQW_query_wfw_fuzzy {
  px_operation_type op = px_operation_type::CRQW_QUERY_WFW_FUZZY;
  px_token token;
  std::string workflow_name;
  // An integer beyond 32 bits, such as 2147483648, is refused and fails the whole decode. By then
  // op, token and workflow_name have already taken the frame's values, so a record from a failed
  // decode must not be used.
  std::int32_t workflow_template_id = 0;
  // Value-initialised, and kept that way when the frame stops after workflow_template_id.
  px_workflow_audit_result audit_result{};

  friend bool operator==(const mx_CRQW_query_wfw_fuzzy&, const mx_CRQW_query_wfw_fuzzy&) = default;
  MX_DEFINE_ARRAY(op, token, workflow_name, workflow_template_id, audit_result);
};

// Replies.
using mx_WRPC_query_mat_newest_version =
    mx_list_reply<px_operation_type::WRPC_QUERY_MAT_NEWEST_VERSION, mx_mat_all_info>;
using mx_WRPC_query_mat_brief_info =
    mx_list_reply<px_operation_type::WRPC_QUERY_MAT_BRIEF_INFO, mx_mat_brief_info>;
using mx_WRPC_query_mat_all_version =
    mx_all_version_reply<px_operation_type::WRPC_QUERY_MAT_ALL_VERSION, mx_mat_brief_info>;
using mx_WRPC_query_mat_sp_version =
    mx_list_reply<px_operation_type::WRPC_QUERY_MAT_SP_VERSION, mx_mat_all_info>;
using mx_WRPC_query_mat_base_modifier =
    mx_list_reply<px_operation_type::WRPC_QUERY_MAT_BASE_MODIFIER, mx_mat_brief_info>;
using mx_WRPC_query_mat_fuzzy = mx_list_reply<px_operation_type::WRPC_QUERY_MAT_FUZZY, mx_mat_brief_info>;
using mx_WRPC_query_doc_newest_version =
    mx_list_reply<px_operation_type::WRPC_QUERY_DOC_NEWEST_VERSION, mx_doc_all_info>;
using mx_WRPC_query_doc_brief_info =
    mx_list_reply<px_operation_type::WRPC_QUERY_DOC_BRIEF_INFO, mx_doc_brief_info>;
using mx_WRPC_query_doc_all_version =
    mx_all_version_reply<px_operation_type::WRPC_QUERY_DOC_ALL_VERSION, mx_doc_brief_info>;
using mx_WRPC_query_doc_sp_version =
    mx_list_reply<px_operation_type::WRPC_QUERY_DOC_SP_VERSION, mx_doc_all_info>;
using mx_WRPC_query_doc_base_modifier =
    mx_list_reply<px_operation_type::WRPC_QUERY_DOC_BASE_MODIFIER, mx_doc_brief_info>;
using mx_WRPC_query_doc_fuzzy = mx_list_reply<px_operation_type::WRPC_QUERY_DOC_FUZZY, mx_doc_brief_info>;
using mx_WRPC_query_sup_newest_version =
    mx_list_reply<px_operation_type::WRPC_QUERY_SUP_NEWEST_VERSION, mx_sup_all_info>;
using mx_WRPC_query_sup_brief_info =
    mx_list_reply<px_operation_type::WRPC_QUERY_SUP_BRIEF_INFO, mx_sup_brief_info>;
using mx_WRPC_query_sup_all_version =
    mx_all_version_reply<px_operation_type::WRPC_QUERY_SUP_ALL_VERSION, mx_sup_brief_info>;
using mx_WRPC_query_sup_sp_version =
    mx_list_reply<px_operation_type::WRPC_QUERY_SUP_SP_VERSION, mx_sup_all_info>;
using mx_WRPC_query_sup_base_modifier =
    mx_list_reply<px_operation_type::WRPC_QUERY_SUP_BASE_MODIFIER, mx_sup_brief_info>;
using mx_WRPC_query_sup_fuzzy = mx_list_reply<px_operation_type::WRPC_QUERY_SUP_FUZZY, mx_sup_brief_info>;
using mx_WRPC_query_wfw_mine = mx_list_reply<px_operation_type::WRPC_QUERY_WFW_MINE, mx_wfw_brief_info>;
using mx_WRPC_query_wfw_my_audit =
    mx_list_reply<px_operation_type::WRPC_QUERY_WFW_MY_AUDIT, mx_wfw_brief_info>;
using mx_WRPC_query_wfw_fuzzy = mx_list_reply<px_operation_type::WRPC_QUERY_WFW_FUZZY, mx_wfw_brief_info>;
using mx_WRPC_query_notification = mx_list_reply<px_operation_type::WRPC_QUERY_NOTIFICATION, mx_notification>;

struct mx_WRPC_query_mat_brief_info_with_bom {
  px_operation_type op = px_operation_type::WRPC_QUERY_MAT_BRIEF_INFO_WITH_BOM;
  mx_mat_brief_info item;
  // A material without a bill is sent with an empty list, not with the element left out. If the
  // lines do not fit the reply buffer, msg::serialized returns false with size 0; it does not send
  // a shortened bill.
  std::vector<mx_mat_bom_info> bom;

  friend bool operator==(const mx_WRPC_query_mat_brief_info_with_bom&,
                         const mx_WRPC_query_mat_brief_info_with_bom&) = default;
  MX_DEFINE_ARRAY(op, item, bom);
};

struct mx_WRPC_query_workflow {
  px_operation_type op = px_operation_type::WRPC_QUERY_WORKFLOW;
  // Travels as one nested element, so the root keeps two elements however many members mx_workflow
  // has.
  mx_workflow workflow;

  friend bool operator==(const mx_WRPC_query_workflow&, const mx_WRPC_query_workflow&) = default;
  MX_DEFINE_ARRAY(op, workflow);
};

// One record, not a list.
struct mx_WRPC_query_wfw_brief_info {
  px_operation_type op = px_operation_type::WRPC_QUERY_WFW_BRIEF_INFO;
  mx_wfw_brief_info item;

  friend bool operator==(const mx_WRPC_query_wfw_brief_info&, const mx_WRPC_query_wfw_brief_info&) = default;
  // The item's members sit in their own inner array and are not spread into the root, so a member
  // added to mx_wfw_brief_info leaves this array at two elements.
  MX_DEFINE_ARRAY(op, item);
};

struct mx_WRPC_query_all_account {
  px_operation_type op = px_operation_type::WRPC_QUERY_ALL_ACCOUNT;
  // With no accounts the reply is [431, []]: the empty list is still written, so the root array
  // keeps its two elements.
  std::vector<mx_account_info> accounts;

  friend bool operator==(const mx_WRPC_query_all_account&, const mx_WRPC_query_all_account&) = default;
  MX_DEFINE_ARRAY(op, accounts);
};

struct mx_WRPC_workflow_todo {
  px_operation_type op = px_operation_type::WRPC_WORKFLOW_TODO;
  // Packed even when empty, which keeps rejects at element 2; with nothing to do the reply is
  // [1761, [], []].
  std::vector<mx_workflow_audit_task> audits;
  // Converted after audits and charged to the same decode budget. If the budget refuses this list,
  // the decode fails with audits already filled and rejects untouched.
  std::vector<mx_workflow_reject_task> rejects;

  friend bool operator==(const mx_WRPC_workflow_todo&, const mx_WRPC_workflow_todo&) = default;
  MX_DEFINE_ARRAY(op, audits, rejects);
};
