// px_part_read_texts: the statements and site texts of the part record
// readers (px_part_readers.h) as data: px_part_read_texts<Kind> per kind,
// px_part_link_texts<Owner, Linked> per link between kinds, px_bom_texts for
// the material BOM.
//
// A reader hands a failure site up with the database's message; the handler
// that answers it logs it at critical level (unless the site names its own)
// and replies with its code (11) and reply text. Nothing-found sites have no
// reply text: the reader logs them at warn level and goes on.
//
// Thread-safety: constants.
#pragma once

#include <string_view>

#include "server/handlers/px_part_kind.h"
#include "server/runtime/px_site.h"

// The primary template stays undefined, so a reader instantiated for a kind without a
// specialization fails to compile. The readers are templates over the kind and reach these members
// by name, so each specialization has to offer the same names, the same parameter numbers and, for
// the files and log statements, the same column order.
template <class Kind>
struct px_part_read_texts;

// Statements that name the modified time text use the part-row time format.
#define QV_PART_TIME(alias) "to_char(" alias "modified_time, 'YYYY-MM-DD HH24:MI:SS OF')"
// The full record's last column: the version's log text (its first row), NULL
// when the version has none.
#define QV_PART_LOG(table)                                               \
  "(select l.full_log from " table "_log l where l.part_number = " table \
  ".part_number and l.version = " table ".version limit 1)"

// Texts for materials. This kind is also the child side of the BOM: readBomLines borrows
// brief_newest_failed and brief_none from here, so a change to those two shows in BOM reads as
// well.
template <>
struct px_part_read_texts<px_mat_kind> {
  // The is_latest flag decides, not the highest version number. readNewestVersion takes row 0 as
  // its answer, so it relies on at most one row per part number carrying the flag.
  static constexpr std::string_view newest_sql =
      "select version from tbl_material where part_number=$1 and is_latest=true";
  // The first text is for the log, where {} takes the database's message; the second is the reply
  // and leaves that message out. Both open with the same identifier, so a reply can be matched to
  // its log line.
  static constexpr px_site newest_failed{
      "e174d4ff_6f50_4dc4_a953_fa077c03ab10:Failed to query data from tbl_material->{}",
      "e174d4ff_6f50_4dc4_a953_fa077c03ab10:Failed to query data from tbl_material"};
  // An empty result is no failure here: readNewestVersion logs this and returns version 0, which
  // the reads that follow then use like an ordinary version number.
  static constexpr px_site newest_none{
      "913051a3_2ac8_4b40_b31e_9a157264fba8:No records were found when query data from tbl_material", {}};

  // Looked for as a whole word in the database's message when a full record read fails, because
  // that statement reads the log table too. A message with tbl_material_log in it leads to
  // log_failed, one naming just tbl_material to all_latest_failed or all_version_failed.
  static constexpr std::string_view log_table = "tbl_material_log";
  // Used when the record's own row is already at hand and its log is still to be read; a full
  // record read gets the log through its last column instead. Row 0 is taken, so further log rows
  // of the same version are ignored.
  static constexpr std::string_view log_sql =
      "select full_log from tbl_material_log where part_number=$1 and version=$2";
  // Two paths end here: the separate log read, and a full record read whose failure message names
  // log_table.
  static constexpr px_site log_failed{
      "f4ab9dae_ad84_4259_8e6b_999467aecd03:Failed to query data from tbl_material_log->{}",
      "f4ab9dae_ad84_4259_8e6b_999467aecd03:Failed to query data from tbl_material_log"};
  // Noted both when log_sql returns no row and when the last column of the full record is NULL. In
  // either case the record read goes on to the children.
  static constexpr px_site log_none{
      "fc2f9461_7025_4052_a3c3_f7499acd32d0:No data was queried from tbl_material_log", {}};

  // readFiles picks the columns by position: 0 hash, 1 size, 2 original_name, 3 extend_name. The
  // join is inner, so the list holds just the files known to both tables.
  static constexpr std::string_view files_sql =
      "SELECT f.BLAKE2b,f.file_size,mf.original_name,mf.extend_name "
      "FROM tbl_material_file mf JOIN tbl_file f ON mf.BLAKE2b = f.BLAKE2b WHERE mf.parent_pn =$1 AND "
      "mf.parent_version =$2;";
  static constexpr px_site files_failed{
      "dbd4751b_d7e4_44a4_80b8_8592e506f852:Failed to query data from tbl_material_file->{}",
      "dbd4751b_d7e4_44a4_80b8_8592e506f852:Failed to query data from tbl_material_file"};
  static constexpr px_site files_none{
      "adc5c11c_3062_4aa4_9e4c_73c9e1f7839c:No records were found when query data from tbl_material_file->{}",
      {}};

  // $1 is an array of part numbers, unnested into a table so that one statement serves the whole
  // list. The join is inner: a number without a latest row yields nothing, a number listed twice
  // yields its row twice, and without an order by the rows need not follow the list. For 5, 9, 5,
  // where 9 has no latest row, two rows for 5 come back.
  static constexpr std::string_view brief_newest_sql =
      "SELECT m.part_number, m.version, m.template, m.release_status, m.check_status, m.modifier, " QV_PART_TIME(
          "m.") ", m.unit, m.name, m.model, m.description FROM tbl_material m "
                "JOIN UNNEST($1::bigint[]) AS t(part_number) ON m.part_number = t.part_number "
                "WHERE m.is_latest = true";
  // The arrays are unnested side by side, so position i of $1 pairs with position i of $2: {5,9}
  // and {1,3} ask for version 1 of part 5 and version 3 of part 9, not for four combinations.
  // Their lengths must be equal, since unnest pads the shorter one with NULLs, which match
  // nothing. The select list has to stay the same as in brief_newest_sql, because one readBrief
  // call serves both.
  static constexpr std::string_view brief_exact_sql =
      "SELECT m.part_number, m.version, m.template, m.release_status, m.check_status, m.modifier, " QV_PART_TIME(
          "m.") ", m.unit, m.name, m.model, m.description FROM tbl_material m "
                "JOIN UNNEST($1::bigint[], $2::int[]) AS t(part_number, version) "
                "ON m.part_number = t.part_number AND m.version = t.version";
  // Also the answer when a BOM read fails with a message that names the material table, since the
  // BOM statement joins the children's latest rows.
  static constexpr px_site brief_newest_failed{
      "00e5221b_a40d_46cd_917b_1c6e9ec45550:Failed to query data from tbl_material->{}",
      "00e5221b_a40d_46cd_917b_1c6e9ec45550:Failed to query data from tbl_material"};
  static constexpr px_site brief_exact_failed{
      "e6a73913_d594_4cec_8f53_ec84ffca1b67:Failed to query data from tbl_material->{}",
      "e6a73913_d594_4cec_8f53_ec84ffca1b67:Failed to query data from tbl_material"};
  // Marks an empty result, not a database error, so there is no reply text and the caller gets an
  // empty list. The BOM reader notes it too when a child has no latest row.
  static constexpr px_site brief_none{
      "a4714a1d_1af9_4f5e_b609_ccd4f1b4d46f:Failed to query data from tbl_material", {}};

  // Columns 0 to 16 are the row itself and column 17 is the log text. The reader takes the log
  // from the last column, so a new column must go before QV_PART_LOG. The table carries no alias
  // because the log subselect refers to the outer row by the table's name, which an alias would
  // hide.
  static constexpr std::string_view all_version_sql =
      "select part_number, prefix, version, template, release_status, check_status, life_cycle, preferred_rank, "
      "unit, modifier, " QV_PART_TIME(
          "") ", name, model, product, description, key_word, unique_attribute::text, " QV_PART_LOG(
              "tbl_material") " from tbl_material where part_number=$1 and version=$2";
  // Takes one parameter where all_version_sql takes two. readAllInfo chooses it for version 0 and
  // then binds no version, as PostgreSQL rejects a statement given more parameters than it
  // declares.
  static constexpr std::string_view all_latest_sql =
      "select part_number, prefix, version, template, release_status, check_status, life_cycle, preferred_rank, "
      "unit, modifier, " QV_PART_TIME(
          "") ", name, model, product, description, key_word, unique_attribute::text, " QV_PART_LOG(
              "tbl_material") " from tbl_material where part_number=$1 and is_latest=true";
  static constexpr px_site all_latest_failed{
      "8e8e75f4_ebd3_4057_901a_71e582666e87:Failed to query data from tbl_material:{}",
      "8e8e75f4_ebd3_4057_901a_71e582666e87:Failed to query data from tbl_material"};
  static constexpr px_site all_version_failed{
      "b9747acc_4139_4f24_be42_7aa5e1acf1a2:Failed to query data from tbl_material:{}",
      "b9747acc_4139_4f24_be42_7aa5e1acf1a2:Failed to query data from tbl_material"};
  // Logged when the part, or the requested version of it, has no row. readAllInfo then returns an
  // empty optional, which keeps absence distinct from a database failure.
  static constexpr px_site all_none{
      "b523cfec_36dd_4bc8_aba0_dddd1794ca73:No records were found when query data from tbl_material:", {}};

  // A select exists gives one row holding true or false whether or not the part is there. That is
  // why this statement has a failure site but no nothing-found site.
  static constexpr std::string_view exists_sql =
      "select exists (select 1 from tbl_material where part_number=$1 and version=$2)";
  static constexpr px_site exists_failed{
      "adc99dbc_fe28_423c_9d05_e7c8f00a1f06:Failed to query data from sup tbl_material->{}",
      "adc99dbc_fe28_423c_9d05_e7c8f00a1f06:Failed to query data from sup tbl_material"};
};

// Texts for documents, which appear on both sides of a link: as owners of supplier links and as
// the linked parts of materials.
template <>
struct px_part_read_texts<px_doc_kind> {
  static constexpr std::string_view newest_sql =
      "select version from tbl_document where part_number=$1 and is_latest=true";
  static constexpr px_site newest_failed{
      "e5172245_c81c_42ed_93aa_3d3dba4564f7:Failed to query data from tbl_document->{}",
      "e5172245_c81c_42ed_93aa_3d3dba4564f7:Failed to query data from tbl_document"};
  static constexpr px_site newest_none{
      "603a06fa_54e2_41f0_8d91_e223681ae3c2:No records were found when query data from tbl_document", {}};

  // Has to equal the name that QV_PART_LOG builds by appending _log to tbl_document. If the two
  // differed, a failure in the log subselect would be answered with the document row's site.
  static constexpr std::string_view log_table = "tbl_document_log";
  static constexpr std::string_view log_sql =
      "select full_log from tbl_document_log where part_number=$1 and version=$2";
  static constexpr px_site log_failed{
      "47be9d21_42a7_487f_b88b_a3050597c961:Failed to query data from tbl_document_log->{}",
      "47be9d21_42a7_487f_b88b_a3050597c961:Failed to query data from tbl_document_log"};
  static constexpr px_site log_none{
      "fda3ed50_e63d_434e_96a6_d67b1b6e462f:No data was queried from tbl_document_log", {}};

  // The files belong to one version of the document: a new version has none until rows with its
  // own parent_version exist.
  static constexpr std::string_view files_sql =
      "SELECT f.BLAKE2b,f.file_size,mf.original_name,mf.extend_name "
      "FROM tbl_document_file mf JOIN tbl_file f ON mf.BLAKE2b = f.BLAKE2b WHERE mf.parent_pn =$1 AND "
      "mf.parent_version =$2;";
  static constexpr px_site files_failed{
      "373961cf_501e_4898_9de8_e12fb1c70c61:Failed to query data from tbl_document_file->{}",
      "373961cf_501e_4898_9de8_e12fb1c70c61:Failed to query data from tbl_document_file"};
  // An empty file list is a normal outcome: the reader logs this, returns an empty list, and the
  // record read still succeeds.
  static constexpr px_site files_none{
      "1531bbb1_3563_4489_a41c_40ecbec01f36:No data was queried from tbl_document_file", {}};

  // Yields nine columns: 0 to 6 are the ones the three kinds share, ending with the time text,
  // then name at 7 and description at 8. The material to document link statement builds the same
  // nine in the same order, which lets one readBrief serve both.
  static constexpr std::string_view brief_newest_sql =
      "SELECT d.part_number, d.version, d.template, d.release_status, d.check_status, d.modifier, " QV_PART_TIME(
          "d.") ", d.name, d.description FROM tbl_document d "
                "JOIN UNNEST($1::bigint[]) AS t(part_number) ON d.part_number = t.part_number "
                "WHERE d.is_latest = true";
  // Matches the exact pair and ignores is_latest, so older versions can be read. A 0 in $2 is
  // compared as it stands and is not turned into the latest version.
  static constexpr std::string_view brief_exact_sql =
      "SELECT d.part_number, d.version, d.template, d.release_status, d.check_status, d.modifier, " QV_PART_TIME(
          "d.") ", d.name, d.description FROM tbl_document d "
                "JOIN UNNEST($1::bigint[], $2::int[]) AS t(part_number, version) "
                "ON d.part_number = t.part_number AND d.version = t.version";
  static constexpr px_site brief_newest_failed{
      "42dec1c0_5622_4e25_be2b_c366ae35fcb6:Failed to query data from tbl_document->{}",
      "42dec1c0_5622_4e25_be2b_c366ae35fcb6:Failed to query data from tbl_document"};
  static constexpr px_site brief_exact_failed{
      "5f0fe6d5_2ac0_450f_95eb_e951fafce4e8:Failed to query data from tbl_document->{}",
      "5f0fe6d5_2ac0_450f_95eb_e951fafce4e8:Failed to query data from tbl_document"};
  // Logged once for the whole request, when none of the listed documents matched. After a partial
  // match nothing is logged and the unmatched ones are absent from the result.
  static constexpr px_site brief_none{
      "8cac8eae_c7f1_4936_9dee_c26274845cbb:Failed to query data from tbl_document", {}};

  // Thirteen columns, with the log text at index 12. The log is a subselect and not a join, so a
  // document without log rows still returns its row, with NULL in that column.
  static constexpr std::string_view all_version_sql =
      "select part_number, prefix, version, template, release_status, check_status, "
      "modifier, " QV_PART_TIME("") ", name, description, key_word, unique_attribute, " QV_PART_LOG(
          "tbl_document") " from tbl_document where part_number=$1 and version=$2";
  // The log subselect is tied to the version of the row that is_latest picks, so the text belongs
  // to that version even though the caller did not name one.
  static constexpr std::string_view all_latest_sql =
      "select part_number, prefix, version, template, release_status, check_status, "
      "modifier, " QV_PART_TIME("") ", name, description, key_word, unique_attribute, " QV_PART_LOG(
          "tbl_document") " from tbl_document where part_number=$1 and is_latest=true";
  static constexpr px_site all_latest_failed{
      "f9760a3e_05a3_49f7_96fd_88ca26e3d204:Failed to query data from tbl_document:{}",
      "f9760a3e_05a3_49f7_96fd_88ca26e3d204:Failed to query data from tbl_document"};
  static constexpr px_site all_version_failed{
      "2f2d50f3_0ae8_4d55_9b89_a11e5f4beb33:Failed to query data from tbl_document:{}",
      "2f2d50f3_0ae8_4d55_9b89_a11e5f4beb33:Failed to query data from tbl_document"};
  static constexpr px_site all_none{
      "f93267b4_4a49_4f40_8f5f_f09cf497f1f8:No records were found when query data from tbl_document", {}};

  // Tests the exact version; 0 does not stand for the latest one here, unlike in the record reads.
  static constexpr std::string_view exists_sql =
      "select exists(select 1 from tbl_document where part_number=$1 and version=$2)";
  static constexpr px_site exists_failed{
      "e6d368d5_c9e8_4de2_86ec_c0a29d7c609b:Failed to query data from tbl_document->{}",
      "e6d368d5_c9e8_4de2_86ec_c0a29d7c609b:Failed to query data from tbl_document"};
};

// Texts for suppliers. They own files but no links: no px_part_link_texts specialization has them
// as the owner, they occur there as the linked side of materials and documents.
template <>
struct px_part_read_texts<px_sup_kind> {
  static constexpr std::string_view newest_sql =
      "select version from tbl_supplier where part_number=$1 and is_latest=true";
  static constexpr px_site newest_failed{
      "ad325157_0c91_41c7_957d_3ec6fd6e510e:Failed to query data from tbl_supplier->{}",
      "ad325157_0c91_41c7_957d_3ec6fd6e510e:Failed to query data from tbl_supplier"};
  static constexpr px_site newest_none{
      "c51b8011_00c9_4d9a_a464_1fbe8303e39e:No records were found when query data from tbl_supplier", {}};

  static constexpr std::string_view log_table = "tbl_supplier_log";
  static constexpr std::string_view log_sql =
      "select full_log from tbl_supplier_log where part_number=$1 and version=$2";
  static constexpr px_site log_failed{
      "68c3afe9_4ccc_4006_b395_6ab907d0cd40:Failed to query data from tbl_supplier_log->{}",
      "68c3afe9_4ccc_4006_b395_6ab907d0cd40:Failed to query data from tbl_supplier_log"};
  // A missing log costs the record nothing but its log text; the files are still read afterwards.
  static constexpr px_site log_none{
      "ebe6286a_2a3d_48ba_bda0_a22b570f4edc:No data was queried from tbl_supplier_log", {}};

  // The hash ties the supplier's file row to the stored file, which supplies the size. The names
  // come from the supplier's side, so the same content can carry different names under different
  // owners.
  static constexpr std::string_view files_sql =
      "SELECT f.BLAKE2b,f.file_size,mf.original_name,mf.extend_name "
      "FROM tbl_supplier_file mf JOIN tbl_file f ON mf.BLAKE2b = f.BLAKE2b WHERE mf.parent_pn =$1 AND "
      "mf.parent_version =$2;";
  static constexpr px_site files_failed{
      "4b8dedc5_c05e_4ad1_b801_a2f98949168b:Failed to query data from tbl_supplier_file->{}",
      "4b8dedc5_c05e_4ad1_b801_a2f98949168b:Failed to query data from tbl_supplier_file"};
  static constexpr px_site files_none{
      "682dd529_b849_40fc_9c1b_811e90fd1564:No data was queried from tbl_supplier_file", {}};

  // Ten columns: the seven shared ones, then name at 7, official_website at 8 and address at 9. A
  // change here must be repeated in the two link statements that join tbl_supplier, because
  // readBrief reads their rows too.
  static constexpr std::string_view brief_newest_sql =
      "SELECT s.part_number, s.version, s.template, s.release_status, s.check_status, s.modifier, " QV_PART_TIME(
          "s.") ", s.name, s.official_website, s.address FROM tbl_supplier s "
                "JOIN UNNEST($1::bigint[]) AS t(part_number) ON s.part_number = t.part_number "
                "WHERE s.is_latest = true";
  // A pair listed twice returns twice and a pair with no row returns nothing, so rows have to be
  // matched to the request by part_number and version, not by position.
  static constexpr std::string_view brief_exact_sql =
      "SELECT s.part_number, s.version, s.template, s.release_status, s.check_status, s.modifier, " QV_PART_TIME(
          "s.") ", s.name, s.official_website, s.address FROM tbl_supplier s "
                "JOIN UNNEST($1::bigint[], $2::int[]) AS t(part_number, version) "
                "ON s.part_number = t.part_number AND s.version = t.version";
  static constexpr px_site brief_newest_failed{
      "3da3073f_4726_4b78_a390_193038695791:Failed to query data from tbl_supplier->{}",
      "3da3073f_4726_4b78_a390_193038695791:Failed to query data from tbl_supplier"};
  static constexpr px_site brief_exact_failed{
      "ecb218f0_b584_4db4_9929_396906c6e1c7:Failed to query data from tbl_supplier->{}",
      "ecb218f0_b584_4db4_9929_396906c6e1c7:Failed to query data from tbl_supplier"};
  static constexpr px_site brief_none{
      "f49f4759_ec94_461d_9cde_311c396adf8f:No data queried from tbl_supplier", {}};

  // Fifteen columns, with the log text at index 14. The index comes from the result's column count
  // at run time, so the kinds may differ in width.
  static constexpr std::string_view all_version_sql =
      "select part_number, prefix, version, template, release_status, check_status, modifier, " QV_PART_TIME(
          "") ", name, official_website, address, zip_code, contact, unique_attribute, " QV_PART_LOG(
              "tbl_supplier") " from tbl_supplier where part_number=$1 and version=$2";
  // Differs from all_version_sql in its last condition alone. The select lists must stay
  // identical, since one readAll call handles the row of either statement.
  static constexpr std::string_view all_latest_sql =
      "select part_number, prefix, version, template, release_status, check_status, modifier, " QV_PART_TIME(
          "") ", name, official_website, address, zip_code, contact, unique_attribute, " QV_PART_LOG(
              "tbl_supplier") " from tbl_supplier where part_number=$1 and is_latest=true";
  static constexpr px_site all_latest_failed{
      "deecaf12_91af_460e_bf4c_dea812d8790a:Failed to query data from tbl_supplier:{}",
      "deecaf12_91af_460e_bf4c_dea812d8790a:Failed to query data from tbl_supplier"};
  static constexpr px_site all_version_failed{
      "7d91f887_fa82_4682_94cb_bb6eab05d39a:Failed to query data from tbl_supplier:{}",
      "7d91f887_fa82_4682_94cb_bb6eab05d39a:Failed to query data from tbl_supplier"};
  static constexpr px_site all_none{
      "67b9755f_0fae_4571_a77d_70c82cce01d9:No records were found when query data from tbl_supplier", {}};

  static constexpr std::string_view exists_sql =
      "select exists(select 1 from tbl_supplier where part_number=$1 and version=$2)";
  static constexpr px_site exists_failed{
      "49bff273_4406_45d8_9618_b001c40a8f28:Failed to query data from sup tbl_supplier->{}",
      "49bff273_4406_45d8_9618_b001c40a8f28:Failed to query data from sup tbl_supplier"};
};

// A link from an owner version to other parts, reported by the linked parts'
// latest rows (mx_mat_as_doc_info, mx_mat_as_sup_info, mx_doc_as_sup_info).
// One statement reads the links with the linked rows: $1 owner part number,
// $2 owner version -> one row per link in the link table's order, the brief
// columns of the linked kind's latest row, all NULL when it has none. A
// failure whose message names linked_table is the linked row's (row_failed),
// any other the link table's (links_failed).
template <class Owner, class Linked>
struct px_part_link_texts;

// Links of `link` (owner columns owner_pn, owner_version; linked column
// linked_pn) joined with the latest rows of `linked` aliased `a`; `columns` are
// the linked kind's brief columns after the time.
#define QV_LINKS_SQL(link, owner_pn, owner_version, linked_pn, linked, columns)                              \
  "with l as materialized (select " linked_pn ", row_number() over () as line from " link " where " owner_pn \
  "=$1 and " owner_version                                                                                   \
  "=$2) select a.part_number, a.version, a.template, a.release_status, "                                     \
  "a.check_status, a.modifier, " QV_PART_TIME("a.") ", " columns " from l left join " linked                 \
                                                    " a on a.part_number = l." linked_pn                     \
                                                    " and a.is_latest = true order by l.line"

// The statement takes just the document's number from a link row, so a material version shows
// whichever document version is latest at the time of the read.
template <>
struct px_part_link_texts<px_mat_kind, px_doc_kind> {
  // Expands to a CTE that picks doc_pn where mat_pn=$1 and mat_version=$2, left joined to
  // tbl_document as a. The row numbers are taken before the join, which may reorder rows, and
  // restore the link order at the end. The is_latest test sits in the join condition: in a where
  // clause it would drop links without a latest document, and the reader could not notice them.
  // The arguments must be string literals, since the macro relies on literal concatenation.
  static constexpr std::string_view sql = QV_LINKS_SQL("tbl_material_document_link", "mat_pn", "mat_version",
                                                       "doc_pn", "tbl_document", "a.name, a.description");
  // The default site of the statement, chosen whenever the message does not name linked_table, for
  // example when the connection is lost.
  static constexpr px_site links_failed{
      "8639af04_c31b_4b51_a212_e23a226b33ea:Failed to query data from tbl_material_document_link->{}",
      "8639af04_c31b_4b51_a212_e23a226b33ea:Failed to query data from tbl_material_document_link"};
  static constexpr px_site links_none{
      "b249e5a1_b0ad_4611_9fc5_cee284647487:No records were found when query data from "
      "tbl_material_document_link",
      {}};
  // The link table's name, tbl_material_document_link, does not contain this text, so a message
  // about the link table alone stays with links_failed.
  static constexpr std::string_view linked_table = "tbl_document";
  static constexpr px_site row_failed{
      "aaa7fc36_8adc_4d07_97a5_6ef900fe277b:Failed to query data from tbl_document->{}",
      "aaa7fc36_8adc_4d07_97a5_6ef900fe277b:Failed to query data from tbl_document"};
  // Noted at the first link whose document has no latest row. readLinked then returns an empty
  // list and drops the rows gathered before it.
  static constexpr px_site row_none{
      "7c82a2d9_9e49_4e34_9210_4a50f4735d58:No records were found when query data from tbl_document", {}};
};

template <>
struct px_part_link_texts<px_mat_kind, px_sup_kind> {
  // The columns after the time land at 7, 8 and 9 in the order of the supplier's brief statements,
  // as readBrief expects them there.
  static constexpr std::string_view sql =
      QV_LINKS_SQL("tbl_material_supplier_link", "mat_pn", "mat_version", "sup_pn", "tbl_supplier",
                   "a.name, a.official_website, a.address");
  static constexpr px_site links_failed{
      "99d91cdc_f532_404c_a0ce_08adbffa7f25:Failed to query data from tbl_material_supplier_link->{}",
      "99d91cdc_f532_404c_a0ce_08adbffa7f25:Failed to query data from tbl_material_supplier_link"};
  static constexpr px_site links_none{
      "25cf00d5_6f41_4eff_b20b_23bee0474340:No records were found when query data from "
      "tbl_material_supplier_link",
      {}};
  // Must be the table passed to QV_LINKS_SQL as the joined one; otherwise a failure on the
  // supplier row would be answered with links_failed.
  static constexpr std::string_view linked_table = "tbl_supplier";
  // The supplier row has a separate identifier for each owner kind, so the log tells whether the
  // supplier was reached from a material or from a document.
  static constexpr px_site row_failed{
      "f62b230c_ea8f_412e_9939_4733fffaef0b:Failed to query data from tbl_supplier->{}",
      "f62b230c_ea8f_412e_9939_4733fffaef0b:Failed to query data from tbl_supplier"};
  static constexpr px_site row_none{
      "fba5b0aa_7d78_4921_882d_824db6cf3a35:No records were found when query data from tbl_supplier", {}};
};

template <>
struct px_part_link_texts<px_doc_kind, px_sup_kind> {
  // Here doc_pn is the owner column, compared with $1, while in the material to document link it
  // is the linked column that gets joined.
  static constexpr std::string_view sql =
      QV_LINKS_SQL("tbl_document_supplier_link", "doc_pn", "doc_version", "sup_pn", "tbl_supplier",
                   "a.name, a.official_website, a.address");
  static constexpr px_site links_failed{
      "2802a509_e6ad_4842_8bc4_509d186a057c:Failed to query data from tbl_document_supplier_link->{}",
      "2802a509_e6ad_4842_8bc4_509d186a057c:Failed to query data from tbl_document_supplier_link"};
  static constexpr px_site links_none{
      "9b5c21c5_577b_44f4_bf40_3610a3f024e7:No data was queried from tbl_document_supplier_link", {}};
  static constexpr std::string_view linked_table = "tbl_supplier";
  static constexpr px_site row_failed{
      "b78a7ea7_8cff_4d30_acd8_762bb90558d5:Failed to query data from tbl_supplier->{}",
      "b78a7ea7_8cff_4d30_acd8_762bb90558d5:Failed to query data from tbl_supplier"};
  static constexpr px_site row_none{
      "2bbfe25a_4570_4893_934a_e8c2dc139685:No data was queried from tbl_supplier", {}};
};

#undef QV_LINKS_SQL

// The material BOM: one statement reads the lines of $1 part number, $2
// version in the table's order, each with its child's latest brief row (the
// material brief columns, all NULL when the child has none), then the
// quantity text, the explicit substitutes (NULL: none) and whether the
// child's latest version has lines of its own. A failure naming the material
// table is the child brief's.
struct px_bom_texts {
  // The CTE numbers the lines before the join so that the final order by can restore their order.
  // The left join keeps a line whose child has no latest row, with NULL in the child columns, so
  // the reader can detect it. For such a line the exists test compares with NULL and gives false.
  // The quantity is cast to text because px_dosage is built from a string.
  static constexpr std::string_view lines_sql =
      "with l as materialized (select child_pn, quantity, explicit_substitutes, row_number() over () as line "
      "from tbl_bom where parent_pn = $1 and parent_version = $2) "
      "select m.part_number, m.version, m.template, m.release_status, m.check_status, m.modifier, " QV_PART_TIME(
          "m.") ", m.unit, m.name, m.model, m.description, l.quantity::text, l.explicit_substitutes, "
                "exists (select 1 from tbl_bom b where b.parent_pn = m.part_number and b.parent_version = "
                "m.version) from l left join tbl_material m on m.part_number = l.child_pn and m.is_latest = "
                "true order by l.line";
  // The brief columns fill 0 to 10, so the quantity is at 11, the substitutes at 12 and the flag
  // for the child's own lines at 13. The reader derives the last two from this number, which must
  // grow when a brief column is added.
  static constexpr int quantity_column = 11;  // after the child's brief columns
  static constexpr std::string_view child_table = "tbl_material";
  // Names its own level, err, so a failed BOM read is not logged at the critical default.
  static constexpr px_site lines_failed{
      "be9bc9ea_638f_4614_8a78_1ceedc6da308:Failed to query bom from tbl_bom->{}",
      "be9bc9ea_638f_4614_8a78_1ceedc6da308:Failed to query bom from tbl_bom",
      px_result_code::DATABASE_FAILED, spdlog::level::err};
  static constexpr px_site lines_none{
      "7e31eb53_145b_4a97_a91e_4fb18a28358f:No records were found when query data from tbl_bom", {}};
  // Logged at err, since a level named by the site wins over the warn level of nothing-found
  // notes. It has no reply text because the read still succeeds, with an empty BOM.
  static constexpr px_site child_missing{
      "92f91043_3e9b_44b9_add1_27090167fcc1:No brief information with the specified part number was found.",
      {},
      px_result_code::DATABASE_FAILED,
      spdlog::level::err};
};

#undef QV_PART_LOG
#undef QV_PART_TIME
