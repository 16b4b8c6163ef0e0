// Full part records: one material, document or supplier version with its
// log, bill of material, links and files.
//
// mx_mat_all_info has 22 members and mx_sup_all_info 16, so both are written
// with an array16 header; mx_doc_all_info (15) is a fixarray.
//
// Thread-safety: plain value records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "server/core/px_dosage.h"
#include "server/protocol/px_part_brief_records.h"
#include "server/protocol/px_record_array.h"

// One line of a material's bill of material.
struct mx_mat_bom_info {
  // The child is held in its brief form, which has no bill of its own, so one line describes a
  // single level and bills do not nest inside each other.
  mx_mat_brief_info child;
  px_dosage quantity;
  // Charged to the decode budget as count times eight bytes before it is resized; three
  // substitutes charge 24 bytes.
  std::vector<std::int64_t> explicit_substitutes;
  bool has_bom = false;

  friend bool operator==(const mx_mat_bom_info&, const mx_mat_bom_info&) = default;
  // The order here is the wire order. An array of only three elements still decodes and leaves
  // has_bom as the caller prepared it, false in a fresh record.
  MX_DEFINE_ARRAY(child, quantity, explicit_substitutes, has_bom);
};

struct mx_mat_all_info {
  std::int64_t part_number = 0;
  std::string prefix;
  std::int32_t version = 0;
  px_mat_template part_template{};
  px_part_release_status release_status{};
  px_part_check_status check_status{};
  std::string modifier;
  std::string modified_time;
  px_part_life_cycle life_cycle{};
  px_part_preferred_rank preferred_rank{};
  px_unit unit = 0;
  std::string name;
  std::string model;
  std::string product;
  std::string description;
  std::string key_word;
  std::string unique_attribute;
  std::string log;
  // The whole list is charged and resized before its first line converts; each line's
  // explicit_substitutes then charges separately when it is reached.
  std::vector<mx_mat_bom_info> bom;
  std::vector<mx_mat_as_doc_info> docs;
  std::vector<mx_mat_as_sup_info> sups;
  std::vector<mx_mat_as_file_info> files;

  // Lists compare element by element in order, so two records with the same bill lines in a
  // different order are unequal.
  friend bool operator==(const mx_mat_all_info&, const mx_mat_all_info&) = default;
  // Elements are matched by position alone. Inserting or moving a member shifts the ones behind it
  // for every peer, while one appended at the end is ignored by an older reader and keeps its
  // preset value when an older writer omits it.
  MX_DEFINE_ARRAY(part_number, prefix, version, part_template, release_status, check_status, modifier,
                  modified_time, life_cycle, preferred_rank, unit, name, model, product, description,
                  key_word, unique_attribute, log, bom, docs, sups, files);
};

struct mx_doc_all_info {
  std::int64_t part_number = 0;
  std::string prefix;
  std::int32_t version = 0;
  px_doc_template part_template{};
  px_part_release_status release_status{};
  px_part_check_status check_status{};
  std::string modifier;
  std::string modified_time;
  std::string name;
  std::string description;
  std::string key_word;
  std::string unique_attribute;
  std::string log;
  std::vector<mx_doc_as_sup_info> sups;
  std::vector<mx_doc_as_file_info> files;

  friend bool operator==(const mx_doc_all_info&, const mx_doc_all_info&) = default;
  // Fifteen is the most a fixarray can hold; a sixteenth member would grow the array header from
  // one byte to three.
  MX_DEFINE_ARRAY(part_number, prefix, version, part_template, release_status, check_status, modifier,
                  modified_time, name, description, key_word, unique_attribute, log, sups, files);
};

struct mx_sup_all_info {
  std::int64_t part_number = 0;
  std::string prefix;
  std::int32_t version = 0;
  // The letters start at 0 here, unlike those of mx_sup_brief_info, which start at M, D and O, so
  // code that fills this record cannot rely on those presets.
  px_sup_template part_template{};
  px_part_release_status release_status{};
  px_part_check_status check_status{};
  std::string modifier;
  std::string modified_time;
  std::string name;
  std::string official_website;
  std::string address;
  std::string zip_code;
  std::string contact;
  std::string unique_attribute;
  std::string log;
  std::vector<mx_sup_as_file_info> files;

  friend bool operator==(const mx_sup_all_info&, const mx_sup_all_info&) = default;
  MX_DEFINE_ARRAY(part_number, prefix, version, part_template, release_status, check_status, modifier,
                  modified_time, name, official_website, address, zip_code, contact, unique_attribute, log,
                  files);
};
