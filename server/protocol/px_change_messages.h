// Requests and replies that change or delete parts and workflows: check-out,
// undo check-out, check-in, update, node audit, abandon, reading a
// notification and deleting versions.
//
// Thread-safety: plain value records.
#pragma once

#include <cstdint>
#include <string>

#include <msgpack.hpp>

#include "server/protocol/px_message_shapes.h"
#include "server/protocol/px_part_all_records.h"
#include "server/protocol/px_record_array.h"

using mx_CRQW_checkout_mat = mx_part_version_request<px_operation_type::CRQW_CHECKOUT_MAT>;
using mx_CRQW_checkout_doc = mx_part_version_request<px_operation_type::CRQW_CHECKOUT_DOC>;
using mx_CRQW_checkout_sup = mx_part_version_request<px_operation_type::CRQW_CHECKOUT_SUP>;
using mx_CRQW_undo_checkout_mat = mx_part_version_request<px_operation_type::CRQW_UNDO_CHECKOUT_MAT>;
using mx_CRQW_undo_checkout_doc = mx_part_version_request<px_operation_type::CRQW_UNDO_CHECKOUT_DOC>;
using mx_CRQW_undo_checkout_sup = mx_part_version_request<px_operation_type::CRQW_UNDO_CHECKOUT_SUP>;
using mx_CRQW_delete_mat_sp_version = mx_part_version_request<px_operation_type::CRQW_DELETE_MAT_SP_VERSION>;
using mx_CRQW_delete_doc_sp_version = mx_part_version_request<px_operation_type::CRQW_DELETE_DOC_SP_VERSION>;
using mx_CRQW_delete_sup_sp_version = mx_part_version_request<px_operation_type::CRQW_DELETE_SUP_SP_VERSION>;
using mx_CRQW_delete_mat_all_version = mx_part_request<px_operation_type::CRQW_DELETE_MAT_ALL_VERSION>;
using mx_CRQW_delete_doc_all_version = mx_part_request<px_operation_type::CRQW_DELETE_DOC_ALL_VERSION>;
using mx_CRQW_delete_sup_all_version = mx_part_request<px_operation_type::CRQW_DELETE_SUP_ALL_VERSION>;

using mx_CRQW_checkin_mat = mx_full_record_request<px_operation_type::CRQW_CHECKIN_MAT, mx_mat_all_info>;
using mx_CRQW_checkin_doc = mx_full_record_request<px_operation_type::CRQW_CHECKIN_DOC, mx_doc_all_info>;
using mx_CRQW_checkin_sup = mx_full_record_request<px_operation_type::CRQW_CHECKIN_SUP, mx_sup_all_info>;
using mx_CRQW_update_mat = mx_full_record_request<px_operation_type::CRQW_UPDATE_MAT, mx_mat_all_info>;
using mx_CRQW_update_doc = mx_full_record_request<px_operation_type::CRQW_UPDATE_DOC, mx_doc_all_info>;
using mx_CRQW_update_sup = mx_full_record_request<px_operation_type::CRQW_UPDATE_SUP, mx_sup_all_info>;
using mx_WRPC_checkin_mat = mx_full_record_reply<px_operation_type::WRPC_CHECKIN_MAT, mx_mat_all_info>;
using mx_WRPC_checkin_doc = mx_full_record_reply<px_operation_type::WRPC_CHECKIN_DOC, mx_doc_all_info>;
using mx_WRPC_checkin_sup = mx_full_record_reply<px_operation_type::WRPC_CHECKIN_SUP, mx_sup_all_info>;
using mx_WRPC_update_mat = mx_full_record_reply<px_operation_type::WRPC_UPDATE_MAT, mx_mat_all_info>;
using mx_WRPC_update_doc = mx_full_record_reply<px_operation_type::WRPC_UPDATE_DOC, mx_doc_all_info>;
using mx_WRPC_update_sup = mx_full_record_reply<px_operation_type::WRPC_UPDATE_SUP, mx_sup_all_info>;

// The decision on one workflow node; a request that leaves it out rejects.
struct mx_CRQW_audit_workflow {
  // Each record starts with its operation, preset to the value that belongs to the type, so a
  // default-built record already carries the right one.
  px_operation_type op = px_operation_type::CRQW_AUDIT_WORKFLOW;
  px_token token;
  std::string audit_comment;
  std::int64_t workflow_id = 0;
  std::int32_t node_id = 0;
  // Starting at REJECT means that a default-built request cannot approve a node by accident; an
  // approval has to be set explicitly.
  px_workflow_node_audit_result decision = px_workflow_node_audit_result::REJECT;

  // The defaulted comparison covers all members, the token included, so the same decision sent
  // under two tokens compares unequal. A new member joins the comparison by itself.
  friend bool operator==(const mx_CRQW_audit_workflow&, const mx_CRQW_audit_workflow&) = default;
  // A new member must be added to this list by hand, unlike in the comparison. The array form goes
  // by position, so reordering the entries changes the message for the other side. Keeping
  // decision last is what lets a shorter request leave it out.
  MX_DEFINE_ARRAY(op, token, audit_comment, workflow_id, node_id, decision);
};

// Answers with the part number and the node, not with the workflow_id of the request, so a client
// that needs the workflow has to remember it.
struct mx_WRPC_audit_workflow {
  px_operation_type op = px_operation_type::WRPC_AUDIT_WORKFLOW;
  std::int64_t part_number = 0;
  std::int32_t node_id = 0;
  // The empty braces give the enum's zero value, not the REJECT that the request starts with, so
  // whoever builds the reply should set it.
  px_workflow_node_audit_result decision{};
  // Starts as true: a reply that nobody changes reports success, and false has to be set
  // explicitly.
  bool ok = true;

  friend bool operator==(const mx_WRPC_audit_workflow&, const mx_WRPC_audit_workflow&) = default;
  MX_DEFINE_ARRAY(op, part_number, node_id, decision, ok);
};

// Has no node_id and no decision, since abandoning concerns the whole workflow and not one of its
// nodes.
struct mx_CRQW_abandon_workflow {
  px_operation_type op = px_operation_type::CRQW_ABANDON_WORKFLOW;
  px_token token;
  std::string audit_comment;
  std::int64_t workflow_id = 0;

  friend bool operator==(const mx_CRQW_abandon_workflow&, const mx_CRQW_abandon_workflow&) = default;
  MX_DEFINE_ARRAY(op, token, audit_comment, workflow_id);
};

struct mx_WRPC_abandon_workflow {
  px_operation_type op = px_operation_type::WRPC_ABANDON_WORKFLOW;
  std::int64_t part_number = 0;
  // Preset because an abandon has only this outcome, while the audit reply must be given its
  // decision.
  px_workflow_node_audit_result audit_result = px_workflow_node_audit_result::ABANDON;
  bool ok = true;

  friend bool operator==(const mx_WRPC_abandon_workflow&, const mx_WRPC_abandon_workflow&) = default;
  // Not interchangeable with the audit reply: the third entry here is audit_result, where the
  // audit reply has node_id.
  MX_DEFINE_ARRAY(op, part_number, audit_result, ok);
};

struct mx_CRQW_read_notification {
  px_operation_type op = px_operation_type::CRQW_READ_NOTIFICATION;
  px_token token;
  // Zero is only the value before a real id is set.
  std::int64_t notification_id = 0;

  friend bool operator==(const mx_CRQW_read_notification&, const mx_CRQW_read_notification&) = default;
  MX_DEFINE_ARRAY(op, token, notification_id);
};

// Has no ok flag, unlike the audit and abandon replies; the notification id is all that it
// reports.
struct mx_WRPC_read_notification {
  px_operation_type op = px_operation_type::WRPC_READ_NOTIFICATION;
  std::int64_t notification_id = 0;

  friend bool operator==(const mx_WRPC_read_notification&, const mx_WRPC_read_notification&) = default;
  MX_DEFINE_ARRAY(op, notification_id);
};
