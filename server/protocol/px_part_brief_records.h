// Short-form part records: a (part number, version) pair, the in-memory
// status row of a part's latest version, the brief records of materials,
// documents and suppliers, and the attached-file record.
//
// Records of one shape share one structure: the document summary serves as
// mx_doc_brief_info and mx_mat_as_doc_info, the supplier summary as
// mx_sup_brief_info, mx_mat_as_sup_info and mx_doc_as_sup_info, and the
// file record (hash last) as the material, document and supplier file
// records. The supplier summary starts with template M, release status D and
// check status O; every other letter member starts at 0.
//
// Thread-safety: plain value records.
#pragma once

#include <cstdint>
#include <string>

#include <msgpack.hpp>

#include "server/core/px_hash.h"
#include "server/protocol/px_letter_enums.h"
#include "server/protocol/px_record_array.h"

// One version of one part; only ever decoded from requests.
struct mx_part_number_version {
  std::int64_t part_number = 0;
  std::int32_t version = 0;

  friend bool operator==(const mx_part_number_version&, const mx_part_number_version&) = default;
  MX_DEFINE_ARRAY(part_number, version);
};

// State of a part number's latest version, as the status readers return it.
// In memory only: it has no wire form.
struct mx_part_status {
  std::int64_t part_number = 0;
  std::int32_t version = 0;
  char release_status = 0;
  char check_status = 0;

  friend bool operator==(const mx_part_status&, const mx_part_status&) = default;
};

struct mx_mat_brief_info {
  std::int64_t part_number = 0;
  std::int32_t version = 0;
  px_mat_template part_template{};
  px_part_release_status release_status{};
  px_part_check_status check_status{};
  std::string modifier;
  std::string modified_time;
  px_unit unit = 0;
  std::string name;
  std::string model;
  std::string description;

  friend bool operator==(const mx_mat_brief_info&, const mx_mat_brief_info&) = default;
  MX_DEFINE_ARRAY(part_number, version, part_template, release_status, check_status, modifier, modified_time,
                  unit, name, model, description);
};

struct mx_doc_brief_info {
  std::int64_t part_number = 0;
  std::int32_t version = 0;
  px_doc_template part_template{};
  px_part_release_status release_status{};
  px_part_check_status check_status{};
  std::string modifier;
  std::string modified_time;
  std::string name;
  std::string description;

  friend bool operator==(const mx_doc_brief_info&, const mx_doc_brief_info&) = default;
  MX_DEFINE_ARRAY(part_number, version, part_template, release_status, check_status, modifier, modified_time,
                  name, description);
};
using mx_mat_as_doc_info = mx_doc_brief_info;

struct mx_sup_brief_info {
  std::int64_t part_number = 0;
  std::int32_t version = 0;
  px_sup_template part_template = px_sup_template::MANUFACTURE;
  px_part_release_status release_status = px_part_release_status::DESIGN;
  px_part_check_status check_status = px_part_check_status::CHECKED_OUT;
  std::string modifier;
  std::string modified_time;
  std::string name;
  std::string official_website;
  std::string address;

  friend bool operator==(const mx_sup_brief_info&, const mx_sup_brief_info&) = default;
  MX_DEFINE_ARRAY(part_number, version, part_template, release_status, check_status, modifier, modified_time,
                  name, official_website, address);
};
using mx_mat_as_sup_info = mx_sup_brief_info;
using mx_doc_as_sup_info = mx_sup_brief_info;

// A file attached to a part version; the content hash comes last.
struct mx_mat_as_file_info {
  std::string original_name;
  std::int32_t file_size = 0;
  std::string extend_name;
  px_BLAKE2bHash hash;

  friend bool operator==(const mx_mat_as_file_info&, const mx_mat_as_file_info&) = default;
  MX_DEFINE_ARRAY(original_name, file_size, extend_name, hash);
};
using mx_doc_as_file_info = mx_mat_as_file_info;
using mx_sup_as_file_info = mx_mat_as_file_info;
