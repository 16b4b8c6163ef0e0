// px_part_tables: where the three part kinds keep their rows in the database.
// Each kind has one part table and child tables keyed by the owner's (part
// number, version); this header names them, the columns a new version copies
// from an older one, and the child tables in the order the writers fill them.
// The change statements are built from these names once, at first use.
//
// Thread-safety: constant data only.
#pragma once

#include <span>
#include <string_view>

#include "server/protocol/px_letter_enums.h"

// What a child table holds for its owner version.
enum class px_child_role { log, files, bom, document_links, supplier_links };

// One child table: its owner key columns and the columns a copy carries over.
struct px_child_table {
  px_child_role role;
  std::string_view table;
  std::string_view owner_number;   // the owner's part-number column
  std::string_view owner_version;  // the owner's version column
  std::string_view payload;        // the other columns, comma separated
};

struct px_part_tables {
  px_part_type type;
  std::string_view short_name;  // "mat", "doc", "sup"
  std::string_view table;       // the part table
  // Every column of the part table that a new version takes over from the
  // version it is made from: all but the key, the states, the modifier, the
  // time and the two latest marks. Comma separated, template second.
  std::string_view copied_columns;
  std::span<const px_child_table> children;
};

namespace px_part_table_data {

inline constexpr px_child_table k_material_children[] = {
    {px_child_role::log, "tbl_material_log", "part_number", "version", "full_log"},
    {px_child_role::files, "tbl_material_file", "parent_pn", "parent_version",
     "BLAKE2b, original_name, extend_name"},
    {px_child_role::bom, "tbl_bom", "parent_pn", "parent_version",
     "child_pn, quantity, explicit_substitutes"},
    {px_child_role::document_links, "tbl_material_document_link", "mat_pn", "mat_version", "doc_pn"},
    {px_child_role::supplier_links, "tbl_material_supplier_link", "mat_pn", "mat_version", "sup_pn"},
};
inline constexpr px_child_table k_document_children[] = {
    {px_child_role::log, "tbl_document_log", "part_number", "version", "full_log"},
    {px_child_role::files, "tbl_document_file", "parent_pn", "parent_version",
     "BLAKE2b, original_name, extend_name"},
    {px_child_role::supplier_links, "tbl_document_supplier_link", "doc_pn", "doc_version", "sup_pn"},
};
inline constexpr px_child_table k_supplier_children[] = {
    {px_child_role::log, "tbl_supplier_log", "part_number", "version", "full_log"},
    {px_child_role::files, "tbl_supplier_file", "parent_pn", "parent_version",
     "BLAKE2b, original_name, extend_name"},
};

}  // namespace px_part_table_data

inline constexpr px_part_tables k_material_tables{
    px_part_type::MATERIAL, "mat", "tbl_material",
    "prefix, template, life_cycle, preferred_rank, unit, name, model, product, description, key_word, "
    "unique_attribute",
    px_part_table_data::k_material_children};
inline constexpr px_part_tables k_document_tables{
    px_part_type::DOCUMENT, "doc", "tbl_document",
    "prefix, template, name, description, key_word, unique_attribute",
    px_part_table_data::k_document_children};
inline constexpr px_part_tables k_supplier_tables{
    px_part_type::SUPPLIER, "sup", "tbl_supplier",
    "prefix, template, name, official_website, address, zip_code, contact, unique_attribute",
    px_part_table_data::k_supplier_children};

// The tables of a kind. Callers pass one of the three enumerators; any other
// value falls back to material.
constexpr const px_part_tables& partTables(px_part_type type) {
  switch (type) {
    case px_part_type::DOCUMENT:
      return k_document_tables;
    case px_part_type::SUPPLIER:
      return k_supplier_tables;
    case px_part_type::MATERIAL:
    default:
      return k_material_tables;
  }
}
