// px_part_query_texts: the statements, site texts and request/reply records
// of the material, document and supplier query handlers
// (px_work_query_parts.cpp), per kind, as data. The benchmark reads the
// statements to check their plans.
//
// Thread-safety: constants.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/handlers/px_part_kind.h"
#include "server/protocol/px_query_messages.h"
#include "server/runtime/px_site.h"

namespace work_query {

// The alias is a string literal that includes its dot, because the pieces are joined as adjacent
// literals: QV_TIME("m.") gives to_char(m.modified_time, ...), and QV_TIME("") gives the bare
// column. The conversion to text is needed because the readers fetch this column as a string.
#define QV_TIME(alias) "to_char(" alias "modified_time, 'YYYY-MM-DD HH24:MI:SS OF')"
// The order is a contract with px_mat_kind::readBrief, which reads by index: the time is column 6,
// unit 7, name 8, model 9 and description 10. The columns carry no alias, so the list suits
// statements over one table; joined with a t(part_number) it would be ambiguous.
#define QV_MAT_BRIEF \
  "part_number, version, template, release_status, check_status, modifier, " QV_TIME("") ", unit, name, " \
                                                                                          "model, description"
// Seventeen columns, indexes 0 to 16, in the order px_mat_kind::readAll fetches them. A column
// inserted in the middle shifts every later index, so list and reader must change together. The
// alias goes before each column because the statements join a t that has a part_number, and in one
// case a version, of its own.
#define QV_MAT_FULL(a)                                                                                   \
  a "part_number, " a "prefix, " a "version, " a "template, " a "release_status, " a "check_status, " a  \
    "life_cycle, " a "preferred_rank, " a "unit, " a                                                     \
    "modifier, " QV_TIME(a) ", " a "name, " a "model, " a "product, " a "description, " a "key_word, " a \
                            "unique_attribute::text"
// Shares its first seven columns with the other brief lists, since readBriefHead reads them for
// every kind; name and description follow at 7 and 8.
#define QV_DOC_BRIEF \
  "part_number, version, template, release_status, check_status, modifier, " QV_TIME("") ", name, " \
                                                                                         "description"
// Twelve columns. The first eight must stay equal to those of QV_SUP_FULL, because
// readDocumentLikeHead reads both; name starts at index 8 and unique_attribute is index 11.
#define QV_DOC_FULL(a)                                                                                  \
  a "part_number, " a "prefix, " a "version, " a "template, " a "release_status, " a "check_status, " a \
    "modifier, " QV_TIME(a) ", " a "name, " a "description, " a "key_word, " a "unique_attribute"
// After the shared head come name at 7, official_website at 8 and address at 9, as
// px_sup_kind::readBrief expects.
#define QV_SUP_BRIEF \
  "part_number, version, template, release_status, check_status, modifier, " QV_TIME("") ", name, " \
                                                                                          "official_website, address"
// Fourteen columns; beyond the head shared with documents, contact is index 12 and
// unique_attribute index 13.
#define QV_SUP_FULL(a)                                                                                  \
  a "part_number, " a "prefix, " a "version, " a "template, " a "release_status, " a "check_status, " a \
    "modifier, " QV_TIME(a) ", " a "name, " a "official_website, " a "address, " a "zip_code, " a       \
                            "contact, " a "unique_attribute"
// An optional condition: QV_FILTER(2, "name") becomes ($2 IS NOT NULL AND name ILIKE $2 OR $2 IS
// NULL), so a NULL parameter lets every row pass. The outer parentheses are needed because AND
// binds tighter than OR, and the filters are chained with AND. ILIKE ignores case and adds no
// wildcards itself: without % or _ in the parameter the whole value must match. A row whose column
// is NULL fails once the parameter is given.
#define QV_FILTER(n, column) "($" #n " IS NOT NULL AND " column " ILIKE $" #n " OR $" #n " IS NULL)"

// Declared without a definition, so using a kind that has no specialization fails to compile. A
// template over the kind can use only member names that each specialization it is instantiated
// with defines, so a renamed or added member has to be carried through all of them.
template <class Kind>
struct px_query_texts;

// The material statements rely on the is_latest mark for the newest, modifier and fuzzy queries,
// so they return the right row only while the writers keep that mark on the current version.
template <>
struct px_query_texts<px_mat_kind> {
  using newest_request = mx_CRQW_query_mat_newest_version;
  using newest_reply = mx_WRPC_query_mat_newest_version;
  using brief_request = mx_CRQW_query_mat_brief_info;
  using brief_reply = mx_WRPC_query_mat_brief_info;
  using all_version_request = mx_CRQW_query_mat_all_version;
  using all_version_reply = mx_WRPC_query_mat_all_version;
  using sp_version_request = mx_CRQW_query_mat_sp_version;
  using sp_version_reply = mx_WRPC_query_mat_sp_version;
  using modifier_request = mx_CRQW_query_mat_base_modifier;
  using modifier_reply = mx_WRPC_query_mat_base_modifier;
  using fuzzy_request = mx_CRQW_query_mat_fuzzy;
  using fuzzy_reply = mx_WRPC_query_mat_fuzzy;

  // The join returns a row per match, in no promised order: a number listed twice comes back
  // twice, and a number without a latest row is simply absent. Callers must match rows to requests
  // by part_number, not by position.
  static constexpr std::string_view newest_sql =
      "SELECT " QV_MAT_FULL("m.") " FROM tbl_material m JOIN UNNEST($1::bigint[]) AS t(part_number) "
                                  "ON m.part_number = t.part_number WHERE m.is_latest = TRUE";
  // A site holds the log text, the reply text and the result code, in that order. The {} in the
  // log text takes the database's message, whereas the reply text has no such slot and keeps that
  // detail from the client.
  static constexpr px_site newest_failed{
      "84daab44_1171_4da5_a583_723f11e6569b:Failed to query data from tbl_material:{}",
      "62891f33_7936_428f_be9b_acdb6077a033:Failed to query data from tbl_material",
      px_result_code::DATABASE_FAILED};
  // Meant for a wholly empty result; when only some of the listed numbers are found, the result
  // has rows and the gaps show only by comparison with the request. A number whose rows all lack
  // the latest mark counts as not found too.
  static constexpr px_site newest_none{
      "021bf29c_77ab_4dee_8ab4_0337b5319f27:No records were found when query data from tbl_material:",
      "1fdb2f40_c809_4693_b800_4da0e57a2eed:No records were found when query data from tbl_material",
      px_result_code::NOT_FOUND};

  // Takes a single number, not an array, and has neither an is_latest test nor an ORDER BY, so
  // superseded versions are included and the order of the rows is up to the database.
  static constexpr std::string_view all_version_sql =
      "select " QV_MAT_BRIEF " from tbl_material where part_number=$1";
  // There is no fixed reply text because the flag below makes the database's message the reply;
  // the two must be changed together.
  static constexpr px_site all_version_failed{
      "395baa18_ef2d_4c29_b681_99df768fe099:Failed to query data from tbl_material->{}",
      {},
      px_result_code::DATABASE_FAILED};
  // The material version list answers a failed statement with the database's own message.
  static constexpr bool all_version_replies_database_message = true;
  static constexpr px_site all_version_none{
      "d5f54d9d_69bf_4e50_8452_3be45a356734:No data was queried from tbl_material",
      "aae2b788_44c1_457f_bd22_ac38b12382f3:No records were found from tbl_material",
      px_result_code::NOT_FOUND};

  // UNNEST with two arrays pairs them by position: {7,7} and {1,2} ask for version 1 and version 2
  // of part 7. If the lengths differ, PostgreSQL fills the shorter one with NULL, which equals
  // nothing, so the surplus entries silently match no row.
  static constexpr std::string_view sp_version_sql =
      "SELECT " QV_MAT_FULL("m.") " FROM tbl_material m JOIN UNNEST($1::bigint[], $2::int[]) AS t(part_number, "
                                  "version) ON m.part_number = t.part_number AND m.version = t.version";
  static constexpr px_site sp_version_failed{
      "f8d9e989_a190_4c99_bfd2_61a3891c9ab8:Failed to query data from tbl_material:{}",
      "4947d0d7_5a29_419e_a07a_ff46004306a7:Failed to query data from tbl_material",
      px_result_code::DATABASE_FAILED};
  // The pair has to match as a whole: a part stored in versions 1 and 2 but asked for in version 3
  // yields no row, just as an unknown number does.
  static constexpr px_site sp_version_none{
      "dd5e9445_ec9f_4d99_beff_b15412859b1e:No records were found when query data from tbl_material:",
      "60ab2689_1004_4bc5_b316_6b4cdc861d54:No records were found when query data from tbl_material",
      px_result_code::NOT_FOUND};

  // DISTINCT ON keeps one row per part and requires ORDER BY to begin with the same column. Since
  // the mark is tested before rows are reduced, a part whose latest version was modified by
  // someone else is left out, even if an earlier version carries the name.
  static constexpr std::string_view modifier_sql =
      "SELECT DISTINCT ON (part_number) " QV_MAT_BRIEF
      " FROM tbl_material WHERE modifier = $1 and is_latest=true "
      "ORDER BY part_number";
  static constexpr px_site modifier_failed{
      "08980156_1f2f_48bf_9fd9_16ab9cd8c36a:Failed to query data from tbl_material->{}",
      "35037923_cc30_449d_9415_a109e5aa3534:Failed to query data from tbl_material",
      px_result_code::DATABASE_FAILED};
  // Covers a name that occurs only on superseded versions as well as a name that occurs nowhere.
  static constexpr px_site modifier_none{
      "f86389f8_dc18_4a7d_be22_09c4cb0a55cc:No records were found when query data from tbl_material",
      "8122483c_d493_4faa_a942_f7531f551d71:No records were found when query data from tbl_material",
      px_result_code::NOT_FOUND};

  // Parameters $1 to $4 are prefix, name, model and key_word, the order in which fuzzyFields lists
  // them; swapping either side alone would compare values with the wrong columns. The latest test
  // stands outside the filters, so with all four parameters NULL the query returns every latest
  // material.
  static constexpr std::string_view fuzzy_sql =
      "SELECT " QV_MAT_BRIEF " FROM tbl_material WHERE " QV_FILTER(1, "prefix") " AND " QV_FILTER(
          2, "name") " AND " QV_FILTER(3, "model") " AND " QV_FILTER(4, "key_word") " AND is_latest=true";
  // Carries QUERY_FAILED, unlike the other failed material statements here, which carry
  // DATABASE_FAILED; code that branches on the result code has to expect both.
  static constexpr px_site fuzzy_failed{
      "989e58db_a352_48eb_a8ea_71f469384586:Failed to fuzzy query mat from tbl_material->{}",
      "b3a2358c_e63b_4157_835c_761e5dc01ad8:The fuzzy query of material part information failed",
      px_result_code::QUERY_FAILED};
  static constexpr px_site fuzzy_none{
      "afe5004d_d54b_4ab1_b1e0_723a5ac89dd7:No records were found when query data from tbl_material",
      "c959fc1b_f393_4b01_93e0_875ba725cbfa:No records were found when query data from tbl_material",
      px_result_code::NOT_FOUND};
  // Element 0 belongs to $1, element 1 to $2, and so on. The elements are plain strings and cannot
  // express NULL themselves, yet a filter is skipped only for a NULL parameter; an empty string
  // bound as such would match only empty columns.
  static std::vector<std::string> fuzzyFields(const fuzzy_request& r) {
    return {r.prefix, r.name, r.model, r.key_word};
  }

  // The brief record with its BOM (1330) of a given version that does not
  // exist; no log line.
  static constexpr px_site bom_version_missing{
      {}, "No item found for the specified version", px_result_code::NOT_FOUND};
};

// Documents differ from materials in what newest means, in having no model to search by, and in
// some result codes, so a text copied from one kind to the other needs its parameters and codes
// checked.
template <>
struct px_query_texts<px_doc_kind> {
  using newest_request = mx_CRQW_query_doc_newest_version;
  using newest_reply = mx_WRPC_query_doc_newest_version;
  using brief_request = mx_CRQW_query_doc_brief_info;
  using brief_reply = mx_WRPC_query_doc_brief_info;
  using all_version_request = mx_CRQW_query_doc_all_version;
  using all_version_reply = mx_WRPC_query_doc_all_version;
  using sp_version_request = mx_CRQW_query_doc_sp_version;
  using sp_version_reply = mx_WRPC_query_doc_sp_version;
  using modifier_request = mx_CRQW_query_doc_base_modifier;
  using modifier_reply = mx_WRPC_query_doc_base_modifier;
  using fuzzy_request = mx_CRQW_query_doc_fuzzy;
  using fuzzy_reply = mx_WRPC_query_doc_fuzzy;

  // Newest here is the highest version of each number, not the is_latest mark.
  static constexpr std::string_view newest_sql =
      "SELECT DISTINCT ON (d.part_number) " QV_DOC_FULL("d.") " FROM tbl_document d JOIN UNNEST($1::bigint[]) AS "
                                                             "t(part_number) ON d.part_number = t.part_number "
                                                             "ORDER BY d.part_number, d.version DESC";
  static constexpr px_site newest_failed{
      "79a5457e_cf27_432f_994e_37fbb1be0020:Failed to query data from tbl_document:{}",
      "4c065b77_c56a_45aa_af46_3269abc40c52:Failed to query data from tbl_document",
      px_result_code::DATABASE_FAILED};
  // As the document statement ignores the latest mark, an empty result means that none of the
  // listed numbers has any row at all.
  static constexpr px_site newest_none{
      "0f6b88d5_94d0_48b6_91b3_019e1f986185:No records were found when query data from tbl_document:",
      "1b2a6794_4eb4_46b5_bce9_35bbcfd4e496:No records were found when query data from tbl_document",
      px_result_code::NOT_FOUND};

  // Returns the brief list, so prefix, key_word and unique_attribute are not available from a
  // version listing; a caller that needs them has to ask for the specific version.
  static constexpr std::string_view all_version_sql =
      "select " QV_DOC_BRIEF " from tbl_document where part_number=$1";
  // Has a fixed reply text, which goes with the false flag below: the database's message is for
  // the log text's {} only.
  static constexpr px_site all_version_failed{
      "c13e8a87_e0ef_481f_b8ef_41418edb3b70:Failed to query doc from tbl_document->{}",
      "becea43b_b430_4068_a58a_71608b723797:Failed to query doc from tbl_document",
      px_result_code::QUERY_FAILED};
  static constexpr bool all_version_replies_database_message = false;
  static constexpr px_site all_version_none{
      "82c66ea6_4d8d_4cd0_8d8d_bd4a1768d628:No records were found when query data from tbl_document",
      "ca7dd94c_e95c_4387_90d6_2192ed27bdb9:No records were found when query data from tbl_document",
      px_result_code::NOT_FOUND};

  // Takes the same two parallel arrays as the material statement and also returns a repeated pair
  // once per repetition, because nothing removes duplicates.
  static constexpr std::string_view sp_version_sql =
      "SELECT " QV_DOC_FULL("d.") " FROM tbl_document d JOIN UNNEST($1::bigint[], $2::int[]) AS t(part_number, "
                                  "version) ON d.part_number = t.part_number AND d.version = t.version";
  static constexpr px_site sp_version_failed{
      "7b0d4c49_7f81_463b_ad69_d665bc4347fd:Failed to query data from tbl_document:{}",
      "efc034dd_ef1a_42ec_babe_6dc1d7f9bfb1:Failed to query data from tbl_document",
      px_result_code::DATABASE_FAILED};
  static constexpr px_site sp_version_none{
      "50242f08_9c1d_4d13_8fcb_2cfddb2b3dcf:No records were found when query data from tbl_document:",
      "a7b56059_dc90_4d6f_9fb3_d65c834f3f6e:No records were found when query data from tbl_document",
      px_result_code::NOT_FOUND};

  // Relies on the is_latest mark although the newest document query does not. Should the mark and
  // the highest version ever disagree, the two queries would show different versions of the same
  // part.
  static constexpr std::string_view modifier_sql =
      "SELECT DISTINCT ON (part_number) " QV_DOC_BRIEF
      " FROM tbl_document WHERE modifier = $1 and is_latest=true "
      "ORDER BY part_number";
  static constexpr px_site modifier_failed{
      "299ed9fa_0ea9_4790_8ce8_8b98732c6c38:Failed to query data from tbl_document->{}",
      "7221b4f4_0c79_4ff4_b46e_bb534568b359:Failed to query data from tbl_document",
      px_result_code::DATABASE_FAILED};
  static constexpr px_site modifier_none{
      "c75dc31c_e09e_45bd_b5d0_e0565de43a96:No records were found when query data from tbl_document",
      "b00848a8_06d6_48b5_8ed8_58957c3f61aa:No records were found when query data from tbl_document",
      px_result_code::NOT_FOUND};

  // Here $3 is key_word, whereas in the material statement $3 is model and key_word is $4, so the
  // parameter lists of the two kinds are not interchangeable.
  static constexpr std::string_view fuzzy_sql = "SELECT " QV_DOC_BRIEF " FROM tbl_document WHERE " QV_FILTER(
      1, "prefix") " AND " QV_FILTER(2, "name") " AND " QV_FILTER(3, "key_word") " AND is_latest=true";
  // Answers with DATABASE_FAILED where the material search uses QUERY_FAILED.
  static constexpr px_site fuzzy_failed{
      "9ef4705f_1b92_42e3_8a2f_bcfba6382f3f:Failed to query data from tbl_document->{}",
      "410dd22f_5270_4943_bce6_9f30fe2ea5db:Failed to query data from tbl_document",
      px_result_code::DATABASE_FAILED};
  static constexpr px_site fuzzy_none{
      "54225cb1_f856_4411_a87f_90c2610d5a64:No records were found when query data from tbl_document",
      "99425f94_a20a_47f7_b6f5_6c646eb58c46:No records were found when query data from tbl_document",
      px_result_code::NOT_FOUND};
  // Three elements for three placeholders; PostgreSQL rejects a statement executed with a
  // different number of parameters than it has.
  static std::vector<std::string> fuzzyFields(const fuzzy_request& r) {
    return {r.prefix, r.name, r.key_word};
  }
};

// Supplier queries pick the current row by highest version for newest and modifier, but by the
// is_latest mark for the fuzzy search; a change to how versions are marked therefore affects only
// the last of these.
template <>
struct px_query_texts<px_sup_kind> {
  using newest_request = mx_CRQW_query_sup_newest_version;
  using newest_reply = mx_WRPC_query_sup_newest_version;
  using brief_request = mx_CRQW_query_sup_brief_info;
  using brief_reply = mx_WRPC_query_sup_brief_info;
  using all_version_request = mx_CRQW_query_sup_all_version;
  using all_version_reply = mx_WRPC_query_sup_all_version;
  using sp_version_request = mx_CRQW_query_sup_sp_version;
  using sp_version_reply = mx_WRPC_query_sup_sp_version;
  using modifier_request = mx_CRQW_query_sup_base_modifier;
  using modifier_reply = mx_WRPC_query_sup_base_modifier;
  using fuzzy_request = mx_CRQW_query_sup_fuzzy;
  using fuzzy_reply = mx_WRPC_query_sup_fuzzy;

  // Newest here is the highest version of each number, not the is_latest mark.
  static constexpr std::string_view newest_sql =
      "SELECT DISTINCT ON (s.part_number) " QV_SUP_FULL("s.") " FROM tbl_supplier s JOIN UNNEST($1::bigint[]) AS "
                                                             "t(part_number) ON s.part_number = t.part_number "
                                                             "ORDER BY s.part_number, s.version DESC;";
  static constexpr px_site newest_failed{
      "a96869fa_5e40_4170_b612_aa99ad2b8124:Failed to query data from tbl_supplier:{}",
      "7b555e42_19f0_4189_8108_936c8be5c8df:Failed to query data from tbl_supplier",
      px_result_code::DATABASE_FAILED};
  // An unknown number among known ones does not lead here, since the statement still returns rows
  // for the others.
  static constexpr px_site newest_none{
      "1826105e_83e9_465a_b384_34658f6001d6:No records were found when query data from tbl_supplier:",
      "9d0cae0a_19c9_489b_9f08_38e142d446c9:No records were found when query data from tbl_supplier",
      px_result_code::NOT_FOUND};

  // A row comes back for each stored version; a caller that wants them by age has to sort on the
  // version column, index 1 of the brief list.
  static constexpr std::string_view all_version_sql =
      "select " QV_SUP_BRIEF " from tbl_supplier where part_number=$1";
  static constexpr px_site all_version_failed{
      "ce122b7f_f15e_4820_abb9_df56a779cbc0:Failed to query sup from tbl_supplier->{}",
      "76c0b264_e61b_4d4d_bf35_eba405325eb6:Failed to query sup from tbl_supplier",
      px_result_code::QUERY_FAILED};
  static constexpr bool all_version_replies_database_message = false;
  static constexpr px_site all_version_none{
      "020ce292_4a66_4594_bf40_4ee876527b1a:No records were found when query data from tbl_supplier",
      "7ec097e2_4d2e_4442_b569_4fe2f3ed9751:No records were found when query data from tbl_supplier",
      px_result_code::NOT_FOUND};

  // The aliased full list is required, since t supplies both a part_number and a version and the
  // bare names would be ambiguous.
  static constexpr std::string_view sp_version_sql =
      "SELECT " QV_SUP_FULL("s.") " FROM tbl_supplier s JOIN UNNEST($1::bigint[], $2::int[]) AS t(part_number, "
                                  "version) ON s.part_number = t.part_number AND s.version = t.version";
  static constexpr px_site sp_version_failed{
      "bc832cd3_5af2_4703_8c07_b3d1ec43d290:Failed to query data from tbl_supplier:{}",
      "1226370d_7c40_413d_89c6_eac0b18ba979:Failed to query data from tbl_supplier",
      px_result_code::DATABASE_FAILED};
  static constexpr px_site sp_version_none{
      "2a9d3946_1d1b_457d_adf4_831f581ec2f8:No records were found when query data from tbl_supplier:",
      "02354b81_3e9c_4865_b002_b2cf56ae6b5f:No records were found when query data from tbl_supplier",
      px_result_code::NOT_FOUND};

  // Without is_latest: the highest version that carries the name.
  static constexpr std::string_view modifier_sql = "SELECT DISTINCT ON (part_number) " QV_SUP_BRIEF
                                                   " FROM tbl_supplier WHERE modifier = $1 "
                                                   "ORDER BY part_number, version DESC";
  static constexpr px_site modifier_failed{
      "07973db4_7bff_4a93_8849_ffad8aa91a49:Failed to query data from tbl_supplier->{}",
      "156647d4_476c_43cc_a69c_a0c37caef083:Failed to query data from tbl_supplier",
      px_result_code::DATABASE_FAILED};
  // Because every version is searched, this means that no stored supplier version carries the
  // name, a stronger statement than the same answer for materials and documents.
  static constexpr px_site modifier_none{
      "cbba5d82_3f62_4667_af8b_58807574a868:No records were found when query data from tbl_supplier",
      "5e43be5e_4e8b_42fe_832b_887ec727ef9e:No records were found when query data from tbl_supplier",
      px_result_code::NOT_FOUND};

  // Only prefix and name can narrow the search. Both conditions must hold when both are given: a
  // prefix that matches with a name that does not excludes the row.
  static constexpr std::string_view fuzzy_sql = "SELECT " QV_SUP_BRIEF " FROM tbl_supplier WHERE " QV_FILTER(
      1, "prefix") " AND " QV_FILTER(2, "name") " AND is_latest=true";
  static constexpr px_site fuzzy_failed{
      "d7e84174_fa81_4366_aff2_034c02dcd646:Failed to query data from tbl_supplier->{}",
      "0ca7c504_16fc_46f9_a912_b81521c531e7:Failed to query data from tbl_supplier",
      px_result_code::DATABASE_FAILED};
  static constexpr px_site fuzzy_none{
      "9cc9028e_0d6b_4b7e_81dc_88d75332ea63:No records were found when query data from tbl_supplier",
      "c52dd8ac_f6ae_41d6_93f2_1936e0292eda:No records were found when query data from tbl_supplier",
      px_result_code::NOT_FOUND};
  // The two elements fill $1 and $2; a further search field needs a new filter in fuzzy_sql and a
  // new element at the same position here.
  static std::vector<std::string> fuzzyFields(const fuzzy_request& r) { return {r.prefix, r.name}; }
};

#undef QV_FILTER
#undef QV_SUP_FULL
#undef QV_SUP_BRIEF
#undef QV_DOC_FULL
#undef QV_DOC_BRIEF
#undef QV_MAT_FULL
#undef QV_MAT_BRIEF
#undef QV_TIME

}  // namespace work_query
