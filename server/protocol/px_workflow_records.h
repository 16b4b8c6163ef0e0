// Workflow, notification, to-do and account records nested in replies.
//
// Only mx_wfw_as_file_info (hash FIRST, unlike the part file records) is
// ever decoded, from the workflow creation and resubmission requests. Audit
// results start at N (open).
//
// Thread-safety: plain value records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "server/core/px_hash.h"
#include "server/protocol/px_letter_enums.h"
#include "server/protocol/px_record_array.h"

struct mx_workflow_node {
  std::string node_name;
  std::string node_description;
  std::string node_executor;
  std::string creation_time;
  std::string audit_time;
  std::string audit_comment;
  std::int64_t workflow_id = 0;
  std::int32_t node_id = 0;
  px_workflow_audit_result audit_result = px_workflow_audit_result::OPEN;

  friend bool operator==(const mx_workflow_node&, const mx_workflow_node&) = default;
  MX_DEFINE_ARRAY(node_name, node_description, node_executor, creation_time, audit_time, audit_comment,
                  workflow_id, node_id, audit_result);
};

// One part version a workflow instance acts on.
struct mx_part_object {
  std::int64_t part_number = 0;
  std::int32_t version = 0;
  px_part_type obj_type{};

  friend bool operator==(const mx_part_object&, const mx_part_object&) = default;
  MX_DEFINE_ARRAY(part_number, version, obj_type);
};

// A file attached to a workflow instance; the content hash comes first.
struct mx_wfw_as_file_info {
  px_BLAKE2bHash hash;
  std::string original_name;
  std::string extend_name;
  std::int32_t file_size = 0;

  friend bool operator==(const mx_wfw_as_file_info&, const mx_wfw_as_file_info&) = default;
  MX_DEFINE_ARRAY(hash, original_name, extend_name, file_size);
};

// A workflow case as its newest instance, with the nodes of all instances.
struct mx_workflow {
  std::int64_t part_number = 0;
  std::int64_t workflow_id = 0;
  std::string workflow_template;
  std::string workflow_name;
  std::string creator;
  std::string creation_time;
  std::string completion_time;
  std::vector<mx_workflow_node> nodes;
  std::vector<mx_part_object> affected;
  std::vector<mx_wfw_as_file_info> files;
  px_workflow_audit_result audit_result = px_workflow_audit_result::OPEN;

  friend bool operator==(const mx_workflow&, const mx_workflow&) = default;
  MX_DEFINE_ARRAY(part_number, workflow_id, workflow_template, workflow_name, creator, creation_time,
                  completion_time, nodes, affected, files, audit_result);
};

// One workflow instance in short form; texts first, numbers after.
struct mx_wfw_brief_info {
  std::string workflow_name;
  std::string workflow_template_name;
  std::string creator;
  std::string creation_time;
  std::string completion_time;
  std::int64_t part_number = 0;
  std::int64_t workflow_id = 0;
  std::int32_t workflow_template_id = 0;
  px_workflow_audit_result audit_result = px_workflow_audit_result::OPEN;

  friend bool operator==(const mx_wfw_brief_info&, const mx_wfw_brief_info&) = default;
  MX_DEFINE_ARRAY(workflow_name, workflow_template_name, creator, creation_time, completion_time, part_number,
                  workflow_id, workflow_template_id, audit_result);
};

struct mx_notification {
  std::string workflow_name;
  std::string creator;
  std::string creation_time;
  std::string read_time;
  std::int64_t notification_id = 0;
  std::int64_t workflow_id = 0;
  std::int64_t part_number = 0;
  std::int32_t workflow_template_id = 0;
  bool is_read = false;

  friend bool operator==(const mx_notification&, const mx_notification&) = default;
  MX_DEFINE_ARRAY(workflow_name, creator, creation_time, read_time, notification_id, workflow_id, part_number,
                  workflow_template_id, is_read);
};

// To-do item A: an open node the caller is to audit.
struct mx_workflow_audit_task {
  std::string workflow_name;
  std::string workflow_creator;
  std::string node_creation_time;
  std::int64_t workflow_id = 0;
  std::int64_t part_number = 0;
  px_todo_type type = px_todo_type::AUDIT;

  friend bool operator==(const mx_workflow_audit_task&, const mx_workflow_audit_task&) = default;
  MX_DEFINE_ARRAY(workflow_name, workflow_creator, node_creation_time, workflow_id, part_number, type);
};

// To-do item R: the caller's rejected instance waiting to be resubmitted or
// abandoned.
struct mx_workflow_reject_task {
  std::string workflow_name;
  std::string creator;
  std::string creation_time;
  std::int64_t workflow_id = 0;
  std::int64_t part_number = 0;
  px_todo_type type = px_todo_type::REJECTED;

  friend bool operator==(const mx_workflow_reject_task&, const mx_workflow_reject_task&) = default;
  MX_DEFINE_ARRAY(workflow_name, creator, creation_time, workflow_id, part_number, type);
};

// One user account, without its role and password hash.
struct mx_account_info {
  std::string user_id;
  std::string name;
  std::string position;
  bool account_status = false;

  friend bool operator==(const mx_account_info&, const mx_account_info&) = default;
  MX_DEFINE_ARRAY(user_id, name, position, account_status);
};
