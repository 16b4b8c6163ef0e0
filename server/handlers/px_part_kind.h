// px_part_kind: the three part kinds as types, so that an algorithm over
// materials, documents and suppliers is written once as a template over its
// kind.
//
// px_mat_kind, px_doc_kind and px_sup_kind each name the kind's letter, its
// tables (px_part_tables, shared with the writers), its wire records and how
// a result row of the kind's column lists becomes a record. The readers'
// statements and site texts live beside the readers (px_part_readers.h) in
// px_part_read_texts<Kind>; other groups key their own per-kind data on the
// same tags in the same way.
//
// Column lists (read by index, in this order):
//   brief  material: part_number, version, template, release_status,
//                    check_status, modifier, modified time text, unit, name,
//                    model, description
//          document: ... modified time text, name, description
//          supplier: ... modified time text, name, official_website, address
//   full   material: part_number, prefix, version, template, release_status,
//                    check_status, life_cycle, preferred_rank, unit, modifier,
//                    modified time text, name, model, product, description,
//                    key_word, unique_attribute text
//          document: part_number, prefix, version, template, release_status,
//                    check_status, modifier, modified time text, name,
//                    description, key_word, unique_attribute (jsonb)
//          supplier: part_number, prefix, version, template, release_status,
//                    check_status, modifier, modified time text, name,
//                    official_website, address, zip_code, contact (jsonb),
//                    unique_attribute (jsonb)
// A NULL unique_attribute reads as the empty text.
//
// Thread-safety: constants and pure functions.
#pragma once

#include <cstdint>

#include "server/core/pgBind.h"
#include "server/handlers/px_part_tables.h"
#include "server/protocol/px_part_all_records.h"
#include "server/protocol/px_part_brief_records.h"

namespace px_part_kind_detail {

template <typename Enum>
Enum letter(const pgBind& row, int r, int c) {
  return static_cast<Enum>(row.get<char>(r, c));
}

// The first seven brief columns, alike for every kind: number, version,
// template, release and check status, modifier, modified time.
template <class Brief>
Brief readBriefHead(const pgBind& row, int r) {
  Brief b;
  b.part_number = row.get<std::int64_t>(r, 0);
  b.version = row.get<std::int32_t>(r, 1);
  b.part_template = letter<decltype(b.part_template)>(row, r, 2);
  b.release_status = letter<px_part_release_status>(row, r, 3);
  b.check_status = letter<px_part_check_status>(row, r, 4);
  b.modifier = row.get<std::string>(r, 5);
  b.modified_time = row.get<std::string>(r, 6);
  return b;
}

// The first eight full columns of documents and suppliers: number, prefix,
// version, template, release and check status, modifier, modified time.
template <class All>
All readDocumentLikeHead(const pgBind& row, int r) {
  All a;
  a.part_number = row.get<std::int64_t>(r, 0);
  a.prefix = row.get<std::string>(r, 1);
  a.version = row.get<std::int32_t>(r, 2);
  a.part_template = letter<decltype(a.part_template)>(row, r, 3);
  a.release_status = letter<px_part_release_status>(row, r, 4);
  a.check_status = letter<px_part_check_status>(row, r, 5);
  a.modifier = row.get<std::string>(r, 6);
  a.modified_time = row.get<std::string>(r, 7);
  return a;
}

}  // namespace px_part_kind_detail

struct px_mat_kind {
  static constexpr px_part_type type = px_part_type::MATERIAL;
  static constexpr const px_part_tables& tables = k_material_tables;
  using brief_info = mx_mat_brief_info;
  using all_info = mx_mat_all_info;
  using file_info = mx_mat_as_file_info;

  static brief_info readBrief(const pgBind& row, int r) {
    using namespace px_part_kind_detail;
    brief_info b = readBriefHead<brief_info>(row, r);
    b.unit = row.get<std::int32_t>(r, 7);
    b.name = row.get<std::string>(r, 8);
    b.model = row.get<std::string>(r, 9);
    b.description = row.get<std::string>(r, 10);
    return b;
  }

  static all_info readAll(const pgBind& row, int r) {
    using namespace px_part_kind_detail;
    all_info a;
    a.part_number = row.get<std::int64_t>(r, 0);
    a.prefix = row.get<std::string>(r, 1);
    a.version = row.get<std::int32_t>(r, 2);
    a.part_template = letter<px_mat_template>(row, r, 3);
    a.release_status = letter<px_part_release_status>(row, r, 4);
    a.check_status = letter<px_part_check_status>(row, r, 5);
    a.life_cycle = letter<px_part_life_cycle>(row, r, 6);
    a.preferred_rank = letter<px_part_preferred_rank>(row, r, 7);
    a.unit = row.get<std::int32_t>(r, 8);
    a.modifier = row.get<std::string>(r, 9);
    a.modified_time = row.get<std::string>(r, 10);
    a.name = row.get<std::string>(r, 11);
    a.model = row.get<std::string>(r, 12);
    a.product = row.get<std::string>(r, 13);
    a.description = row.get<std::string>(r, 14);
    a.key_word = row.get<std::string>(r, 15);
    a.unique_attribute = row.getOr<std::string>(r, 16);
    return a;
  }
};

struct px_doc_kind {
  static constexpr px_part_type type = px_part_type::DOCUMENT;
  static constexpr const px_part_tables& tables = k_document_tables;
  using brief_info = mx_doc_brief_info;
  using all_info = mx_doc_all_info;
  using file_info = mx_doc_as_file_info;

  static brief_info readBrief(const pgBind& row, int r) {
    using namespace px_part_kind_detail;
    brief_info b = readBriefHead<brief_info>(row, r);
    b.name = row.get<std::string>(r, 7);
    b.description = row.get<std::string>(r, 8);
    return b;
  }

  static all_info readAll(const pgBind& row, int r) {
    using namespace px_part_kind_detail;
    all_info a = readDocumentLikeHead<all_info>(row, r);
    a.name = row.get<std::string>(r, 8);
    a.description = row.get<std::string>(r, 9);
    a.key_word = row.get<std::string>(r, 10);
    a.unique_attribute = row.getOr<std::string>(r, 11);
    return a;
  }
};

struct px_sup_kind {
  static constexpr px_part_type type = px_part_type::SUPPLIER;
  static constexpr const px_part_tables& tables = k_supplier_tables;
  using brief_info = mx_sup_brief_info;
  using all_info = mx_sup_all_info;
  using file_info = mx_sup_as_file_info;

  static brief_info readBrief(const pgBind& row, int r) {
    using namespace px_part_kind_detail;
    brief_info b = readBriefHead<brief_info>(row, r);
    b.name = row.get<std::string>(r, 7);
    b.official_website = row.get<std::string>(r, 8);
    b.address = row.get<std::string>(r, 9);
    return b;
  }

  static all_info readAll(const pgBind& row, int r) {
    using namespace px_part_kind_detail;
    all_info a = readDocumentLikeHead<all_info>(row, r);
    a.name = row.get<std::string>(r, 8);
    a.official_website = row.get<std::string>(r, 9);
    a.address = row.get<std::string>(r, 10);
    a.zip_code = row.get<std::string>(r, 11);
    a.contact = row.get<std::string>(r, 12);
    a.unique_attribute = row.getOr<std::string>(r, 13);
    return a;
  }
};
