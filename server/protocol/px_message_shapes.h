// Record shapes shared by many requests and replies. Each shape is a class
// template over the record's own operation code (its preset), so every
// request record is an alias of one shape; the member lists differ only in
// the nested record types.
//
// Requests start [op, token, ...], replies [op, ...]. A member that a short
// array leaves out keeps its preset: the record's own code, the all-zero
// token, 0, false, empty texts and lists.
//
// Thread-safety: plain value records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "server/core/px_token.h"
#include "server/protocol/px_operation_type.h"
#include "server/protocol/px_part_brief_records.h"
#include "server/protocol/px_record_array.h"

// [op, token]
template <px_operation_type Op>
struct mx_token_request {
  px_operation_type op = Op;
  px_token token;

  friend bool operator==(const mx_token_request&, const mx_token_request&) = default;
  MX_DEFINE_ARRAY(op, token);
};

// [op, token, part_number]
template <px_operation_type Op>
struct mx_part_request {
  px_operation_type op = Op;
  px_token token;
  std::int64_t part_number = 0;

  friend bool operator==(const mx_part_request&, const mx_part_request&) = default;
  MX_DEFINE_ARRAY(op, token, part_number);
};

// [op, token, part_number, version]
template <px_operation_type Op>
struct mx_part_version_request {
  px_operation_type op = Op;
  px_token token;
  std::int64_t part_number = 0;
  std::int32_t version = 0;

  friend bool operator==(const mx_part_version_request&, const mx_part_version_request&) = default;
  MX_DEFINE_ARRAY(op, token, part_number, version);
};

// [op, token, info]: a full part record sent for storing.
template <px_operation_type Op, class Info>
struct mx_full_record_request {
  px_operation_type op = Op;
  px_token token;
  Info info;

  friend bool operator==(const mx_full_record_request&, const mx_full_record_request&) = default;
  MX_DEFINE_ARRAY(op, token, info);
};

// [op, info]: a full part record read back after a change.
template <px_operation_type Op, class Info>
struct mx_full_record_reply {
  px_operation_type op = Op;
  Info info;

  friend bool operator==(const mx_full_record_reply&, const mx_full_record_reply&) = default;
  MX_DEFINE_ARRAY(op, info);
};

// [op, token, part_numbers]
template <px_operation_type Op>
struct mx_part_numbers_request {
  px_operation_type op = Op;
  px_token token;
  std::vector<std::int64_t> part_numbers;

  friend bool operator==(const mx_part_numbers_request&, const mx_part_numbers_request&) = default;
  MX_DEFINE_ARRAY(op, token, part_numbers);
};

// [op, token, items]
template <px_operation_type Op>
struct mx_part_versions_request {
  px_operation_type op = Op;
  px_token token;
  std::vector<mx_part_number_version> items;

  friend bool operator==(const mx_part_versions_request&, const mx_part_versions_request&) = default;
  MX_DEFINE_ARRAY(op, token, items);
};

// [op, token, items, newest]
template <px_operation_type Op>
struct mx_brief_info_request {
  px_operation_type op = Op;
  px_token token;
  std::vector<mx_part_number_version> items;
  bool newest = false;

  friend bool operator==(const mx_brief_info_request&, const mx_brief_info_request&) = default;
  MX_DEFINE_ARRAY(op, token, items, newest);
};

// [op, token, modifier]
template <px_operation_type Op>
struct mx_modifier_request {
  px_operation_type op = Op;
  px_token token;
  std::string modifier;

  friend bool operator==(const mx_modifier_request&, const mx_modifier_request&) = default;
  MX_DEFINE_ARRAY(op, token, modifier);
};

// [op, items]
template <px_operation_type Op, class Item>
struct mx_list_reply {
  px_operation_type op = Op;
  std::vector<Item> items;

  friend bool operator==(const mx_list_reply&, const mx_list_reply&) = default;
  MX_DEFINE_ARRAY(op, items);
};

// [op, part_number, items]: every version of one part.
template <px_operation_type Op, class Item>
struct mx_all_version_reply {
  px_operation_type op = Op;
  std::int64_t part_number = 0;
  std::vector<Item> items;

  friend bool operator==(const mx_all_version_reply&, const mx_all_version_reply&) = default;
  MX_DEFINE_ARRAY(op, part_number, items);
};
