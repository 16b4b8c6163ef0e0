// decode(encode(r)) == r for a filled instance of every record family.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "server/protocol/px_messages.h"
#include "tests/server/protocol/wire_bytes.h"

namespace {

// Encodes the record, decodes the bytes into a default-constructed one and compares. A member that
// decoding skips goes unnoticed if its filled value equals the default, so new members need a
// non-default value in the builders below. An ordering mistake made alike in both directions also
// passes; only a byte-exact comparison shows it. Record needs a default constructor and
// operator==.
template <class Record>
void expect_round_trip(const Record& record) {
  const std::string bytes = wire::encode(record);
  Record decoded;
  // ASSERT_TRUE leaves only this helper, not the calling test, so the records after a failed one
  // are still checked.
  ASSERT_TRUE(wire::decode(bytes, decoded)) << typeid(Record).name();
  EXPECT_TRUE(decoded == record) << typeid(Record).name() << ": " << wire::to_hex(bytes);
}

// The ids use three wire widths: 300 takes CD, 2^33 takes CF and -5 a single byte. The random
// bytes are all different: F0 ^ 0 = F0, F0 ^ 16 = E0, F0 ^ 31 = EF.
px_token filled_token() {
  px_token token(300, std::uint64_t{1} << 33, -5);
  for (int i = 0; i < 32; ++i) token.random[i] = static_cast<unsigned char>(0xF0 ^ i);
  return token;
}

// Seed 3 gives the bytes 03 to 22 in hex. Two different seeds differ at every position, so hashes
// built from 1 and 2 cannot be confused within one record.
px_BLAKE2bHash filled_hash(unsigned char seed) {
  unsigned char bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<unsigned char>(seed + i);
  return px_BLAKE2bHash(bytes);
}

// The indices sit mainly at word edges: 0 and 63 are the ends of the first 64-bit word, 64 opens
// the second, 500 is bit 52 of word 7 (7 * 64 = 448) and 1023 is the last bit of word 15.
px_bitmap filled_bitmap() {
  px_bitmap bitmap;
  for (int i : {0, 63, 64, 500, 1023}) bitmap.setTrue(i);
  return bitmap;
}

// Values are given in declaration order; swapping two neighbouring string members in the struct
// would still compile and silently move the texts. The part number -9000000000 needs more than 32
// bits, so narrowing it anywhere on the way breaks the comparison.
mx_mat_brief_info filled_mat_brief() {
  return mx_mat_brief_info{-9000000000,
                           65001,
                           px_mat_template::SOLDERED_PCB_ASSEMBLY,
                           px_part_release_status::UNDER_REVIEW,
                           px_part_check_status::CHECKED_IN,
                           "user@example.com",
                           "2026-03-01 14:05:09 +08",
                           -7,
                           "名称",
                           "M-1",
                           "desc"};
}

// The version 6667002 exceeds 16 bits, and the last text is empty, so a zero-length string has to
// be decoded at the very end of the array.
mx_doc_brief_info filled_doc_brief() {
  return mx_doc_brief_info{42,
                           6667002,
                           px_doc_template::PROCESS_FLOW_DIAGRAM,
                           px_part_release_status::RELEASED,
                           px_part_check_status::CHECKED_IN,
                           "bob",
                           "2026-01-01 00:00:00 +05:30",
                           "doc",
                           ""};
}

// The three letters replace the presets M, D and O that a default supplier summary encodes, so a
// letter that decoding skips is noticed.
mx_sup_brief_info filled_sup_brief() {
  return mx_sup_brief_info{7,
                           66001,
                           px_sup_template::CONSULTING,
                           px_part_release_status::PROTOTYPE,
                           px_part_check_status::CHECKED_IN,
                           "carol",
                           "t",
                           "Acme",
                           "https://acme",
                           "Street 1"};
}

mx_mat_as_file_info filled_file() {
  return mx_mat_as_file_info{"drawing.pdf", 300000, "pdf", filled_hash(3)};
}

// The lists nest: the material holds BOM lines, and a line holds a summary, a dosage and a list of
// substitutes. Assigning by name keeps the values right when members are reordered, unlike the
// brace-built summaries above.
mx_mat_all_info filled_mat() {
  mx_mat_all_info info;
  info.part_number = 1298743594336;
  info.prefix = "WFLW";
  info.version = 8965999;
  info.part_template = px_mat_template::PURCHASED;
  info.release_status = px_part_release_status::DESIGN;
  info.check_status = px_part_check_status::CHECKED_OUT;
  info.modifier = "alice";
  info.modified_time = "2026-03-01 14:05:09 +08";
  info.life_cycle = px_part_life_cycle::END_OF_SERVICE;
  info.preferred_rank = px_part_preferred_rank::FORBIDDEN;
  info.unit = 2147483647;
  info.name = "n";
  info.model = "m";
  info.product = "p";
  // 300 bytes do not fit the one-byte length form, which ends at 255, and take a two-byte length.
  info.description = std::string(300, 'd');
  info.key_word = "k";
  info.unique_attribute = R"({"a": 1})";
  info.log = "log";
  // Dosages travel in millionths, so 0.000001 is the smallest non-zero step and becomes 1.
  info.bom = {mx_mat_bom_info{filled_mat_brief(), px_dosage("0.000001"), {1, -2, 3}, true},
              mx_mat_bom_info{}};
  info.docs = {filled_doc_brief()};
  info.sups = {filled_sup_brief(), mx_mat_as_sup_info{}};
  info.files = {filled_file()};
  return info;
}

mx_doc_all_info filled_doc() {
  mx_doc_all_info info;
  info.part_number = 99;
  info.prefix = "DOC";
  info.version = 65002;
  info.part_template = px_doc_template::TECHNOLOGICAL_DOCUMENT;
  info.release_status = px_part_release_status::PROTOTYPE;
  info.check_status = px_part_check_status::CHECKED_IN;
  info.modifier = "m";
  info.modified_time = "t";
  info.name = "n";
  info.description = "d";
  info.key_word = "k";
  info.unique_attribute = "{}";
  info.log = "l";
  info.sups = {filled_sup_brief()};
  // Two equal files must come back as two; the comparison would fail if duplicates were merged.
  info.files = {filled_file(), filled_file()};
  return info;
}

mx_sup_all_info filled_sup() {
  mx_sup_all_info info;
  info.part_number = 5;
  info.prefix = "S";
  info.version = 65001;
  info.part_template = px_sup_template::TRADE;
  info.release_status = px_part_release_status::RELEASED;
  info.check_status = px_part_check_status::CHECKED_IN;
  info.modifier = "m";
  info.modified_time = "t";
  info.name = "n";
  info.official_website = "w";
  info.address = "a";
  info.zip_code = "z";
  info.contact = R"([{"duty":"x","contact":"y","phone":"1"}])";
  info.unique_attribute = "{}";
  info.log = "l";
  info.files = {filled_file()};
  return info;
}

// Unlike in filled_file, the hash comes first and the size last, which is the member order of
// mx_wfw_as_file_info.
mx_wfw_as_file_info filled_wfw_file() {
  return mx_wfw_as_file_info{filled_hash(9), "minutes.docx", "docx", 12};
}

mx_workflow_node filled_node() {
  return mx_workflow_node{"Abandon", "Discard the workflow instance",    "dave", "c", "a", "why", 17,
                          999999,    px_workflow_audit_result::ABANDONED};
}

// 1298743594337 needs the 64-bit form, and -202 lies below -128, so it takes the int16 form.
mx_wfw_brief_info filled_wfw_brief() {
  return mx_wfw_brief_info{
      "w", "tn", "c", "t1", "t2", 1298743594337, 18, -202, px_workflow_audit_result::PASSED};
}

// The replies wrap the same builders in several ways: a single record, a list of records, or a
// number followed by a list.
TEST(RoundTrip, PartRecordsAndTheirReplies) {
  expect_round_trip(filled_mat());
  expect_round_trip(filled_doc());
  expect_round_trip(filled_sup());
  expect_round_trip(mx_WRPC_new_mat{px_operation_type::WRPC_NEW_MAT, filled_mat()});
  expect_round_trip(mx_WRPC_checkin_doc{px_operation_type::WRPC_CHECKIN_DOC, filled_doc()});
  expect_round_trip(mx_WRPC_update_sup{px_operation_type::WRPC_UPDATE_SUP, filled_sup()});
  // A filled record is followed by a default one, so the second element must not inherit anything
  // from the first while the list is decoded.
  expect_round_trip(mx_WRPC_query_mat_newest_version{px_operation_type::WRPC_QUERY_MAT_NEWEST_VERSION,
                                                     {filled_mat(), mx_mat_all_info{}}});
  expect_round_trip(
      mx_WRPC_query_doc_brief_info{px_operation_type::WRPC_QUERY_DOC_BRIEF_INFO, {filled_doc_brief()}});
  expect_round_trip(mx_WRPC_query_sup_all_version{
      px_operation_type::WRPC_QUERY_SUP_ALL_VERSION, 7, {filled_sup_brief(), filled_sup_brief()}});
  expect_round_trip(mx_WRPC_query_mat_brief_info_with_bom{
      px_operation_type::WRPC_QUERY_MAT_BRIEF_INFO_WITH_BOM, filled_mat_brief(), filled_mat().bom});
}

TEST(RoundTrip, WorkflowAccountAndStatusReplies) {
  mx_workflow workflow{1298743594336,
                       18,
                       R"({"workflow_template_id":-1})",
                       "release",
                       "eve",
                       "c",
                       "",
                       {filled_node(), mx_workflow_node{}},
                       {mx_part_object{5, 65001, px_part_type::MATERIAL}},
                       {filled_wfw_file()},
                       px_workflow_audit_result::REJECTED};
  expect_round_trip(mx_WRPC_query_workflow{px_operation_type::WRPC_QUERY_WORKFLOW, workflow});
  // This reply holds one summary directly, while the fuzzy reply below holds a list of them; the
  // two shapes are not interchangeable on the wire.
  expect_round_trip(
      mx_WRPC_query_wfw_brief_info{px_operation_type::WRPC_QUERY_WFW_BRIEF_INFO, filled_wfw_brief()});
  expect_round_trip(mx_WRPC_query_wfw_fuzzy{px_operation_type::WRPC_QUERY_WFW_FUZZY, {filled_wfw_brief()}});
  expect_round_trip(mx_WRPC_query_notification{px_operation_type::WRPC_QUERY_NOTIFICATION,
                                               {mx_notification{"w", "c", "t", "r", 1, 2, 3, -100, true}}});
  expect_round_trip(
      mx_WRPC_workflow_todo{px_operation_type::WRPC_WORKFLOW_TODO,
                            {mx_workflow_audit_task{"w", "c", "t", 1, 2, px_todo_type::AUDIT}},
                            {mx_workflow_reject_task{"w", "c", "t", 3, 4, px_todo_type::REJECTED}}});
  expect_round_trip(mx_WRPC_query_all_account{px_operation_type::WRPC_QUERY_ALL_ACCOUNT,
                                              {mx_account_info{"u", "Name", "Engineer", true}}});
  expect_round_trip(mx_WRPC_new_workflow{px_operation_type::WRPC_CREATE_WFW,
                                         1,
                                         2,
                                         "n",
                                         "{}",
                                         {filled_node()},
                                         {mx_part_object{9, 65001, px_part_type::SUPPLIER}},
                                         {filled_wfw_file()}});
  expect_round_trip(mx_WRPC_audit_workflow{px_operation_type::WRPC_AUDIT_WORKFLOW, 1, 2001,
                                           px_workflow_node_audit_result::PASS, true});
  // Everything is at its default here, so this shows only that the default form decodes and comes
  // back unchanged, not that each member is really read.
  expect_round_trip(mx_WRPC_abandon_workflow{});
  expect_round_trip(mx_WRPC_read_notification{px_operation_type::WRPC_READ_NOTIFICATION, 77});
  expect_round_trip(
      mx_executeInfo{px_operation_type::EXECUTE_INFO, px_operation_type::CRQW_NEW_MAT, 8,
                     "ec5bb4a4_ed40_48cd_b61a_9f0ac6b79679:Failed to insert data into tbl_material"});
  mx_WRPC_login login;
  login.token = filled_token();
  login.user_id = "abc";
  login.role = px_role{px_user_role::ADMINISTRATOR, px_user_role::VISITOR};
  expect_round_trip(login);
  // 4294967295 is the uint32 maximum; a signed 32-bit step on the way would turn it into -1.
  expect_round_trip(mx_WRPC_client_version{px_operation_type::WRPC_CLIENT_VERSION, 26, 10, 4294967295u});
}

// One token serves the requests below except login, which is sent without a token and carries a
// tenant id in that place.
TEST(RoundTrip, Requests) {
  const px_token token = filled_token();
  expect_round_trip(mx_CRQW_query_mat_newest_version{
      px_operation_type::CRQW_QUERY_MAT_NEWEST_VERSION, token, {1, -1, 1298743594336}});
  // The final true matters: a fresh record holds false there, which would hide a skipped element.
  expect_round_trip(mx_CRQW_query_sup_brief_info{
      px_operation_type::CRQW_QUERY_SUP_BRIEF_INFO, token, {{1, 65001}, {2, 0}}, true});
  expect_round_trip(
      mx_CRQW_query_doc_sp_version{px_operation_type::CRQW_QUERY_DOC_SP_VERSION, token, {{3, 4}}});
  expect_round_trip(
      mx_CRQW_query_mat_base_modifier{px_operation_type::CRQW_QUERY_MAT_BASE_MODIFIER, token, "u"});
  expect_round_trip(
      mx_CRQW_query_mat_fuzzy{px_operation_type::CRQW_QUERY_MAT_FUZZY, token, "P", "n", "m", "k"});
  expect_round_trip(mx_CRQW_query_doc_fuzzy{px_operation_type::CRQW_QUERY_DOC_FUZZY, token, "P", "n", "k"});
  expect_round_trip(mx_CRQW_query_sup_fuzzy{px_operation_type::CRQW_QUERY_SUP_FUZZY, token, "P", "n"});
  expect_round_trip(mx_CRQW_query_wfw_fuzzy{px_operation_type::CRQW_QUERY_WFW_FUZZY, token, "w", -1,
                                            px_workflow_audit_result::PASSED});
  expect_round_trip(mx_CRQW_query_workflow{px_operation_type::CRQW_QUERY_WORKFLOW, token, 1298743594336});
  expect_round_trip(mx_CRQW_workflow_todo{px_operation_type::CRQW_WORKFLOW_TODO, token});
  expect_round_trip(mx_CRQW_new_mat{px_operation_type::CRQW_NEW_MAT, token, "ignored", filled_mat()});
  expect_round_trip(mx_CRQW_new_doc_version{px_operation_type::CRQW_NEW_DOC_VERSION, token, filled_doc()});
  expect_round_trip(mx_CRQW_checkin_sup{px_operation_type::CRQW_CHECKIN_SUP, token, filled_sup()});
  // Name comes before template here, but template before name in the resubmission below, which
  // also puts the part number ahead of them. Both members are texts, so mixing up the two orders
  // still compiles.
  expect_round_trip(mx_CRQW_new_workflow{
      px_operation_type::CRQW_CREATE_WFW, token, "n", "{}", "c", {1, 2}, {filled_wfw_file()}});
  expect_round_trip(mx_CRQW_resubmit_workflow{
      px_operation_type::CRQW_RESUBMIT_WFW, token, 1298743594336, "{}", "n", "c", {3}, {filled_wfw_file()}});
  expect_round_trip(mx_CRQW_checkout_mat{px_operation_type::CRQW_CHECKOUT_MAT, token, 5, 65001});
  expect_round_trip(mx_CRQW_delete_doc_all_version{px_operation_type::CRQW_DELETE_DOC_ALL_VERSION, token, 5});
  expect_round_trip(mx_CRQW_audit_workflow{px_operation_type::CRQW_AUDIT_WORKFLOW, token, "fine", 18, 2001,
                                           px_workflow_node_audit_result::PASS});
  expect_round_trip(mx_CRQW_abandon_workflow{px_operation_type::CRQW_ABANDON_WORKFLOW, token, "why", 18});
  expect_round_trip(mx_CRQW_read_notification{px_operation_type::CRQW_READ_NOTIFICATION, token, 77});
  // The tenant id is 2^64-1, the top of the unsigned range, so narrowing it or limiting it to
  // signed values loses the number.
  expect_round_trip(mx_CRQW_login{px_operation_type::CRQW_LOGIN, 18446744073709551615ull, "u", "p"});
  expect_round_trip(mx_CRQW_logoff{px_operation_type::CRQW_LOGOFF, token, "bye"});
  expect_round_trip(mx_CRQW_create_new_account{px_operation_type::CRQW_CREATE_NEW_ACCOUNT, token, "u", "p"});
  expect_round_trip(mx_CRQW_client_version{px_operation_type::CRQW_CLIENT_VERSION, token});
}

// The sizes fit together: a file of 2147483647 bytes in chunks of 2097152 needs 1024 chunks, which
// is exactly the 16 * 64 bits of the bitmap, and 1023 is the last chunk index.
TEST(RoundTrip, FileTransferRecords) {
  const px_token token = filled_token();
  expect_round_trip(mx_CRQW_upload_file_prepare{px_operation_type::CRQW_UPLOAD_FILE_PREPARE, token,
                                                filled_hash(1), 2147483647});
  expect_round_trip(mx_WRPC_upload_file_prepare{px_operation_type::WRPC_UPLOAD_FILE_PREPARE, filled_hash(1),
                                                filled_bitmap(), 1024, 2097152,
                                                px_lease_getting_result::LEASE_UNAVAILABLE, false});
  // File hash and chunk hash have the same type, so they need different seeds for the test to
  // notice one landing in the other's place.
  expect_round_trip(mx_CRQW_upload_file_chunk_head{px_operation_type::CRQW_UPLOAD_FILE_CHUNK_HEAD, token,
                                                   filled_hash(1), filled_hash(2), "bin", 1023});
  expect_round_trip(mx_WRPC_upload_file_chunk_head{px_operation_type::WRPC_UPLOAD_FILE_CHUNK_HEAD,
                                                   filled_hash(1), filled_bitmap(), 3, 4, true, true});
  expect_round_trip(
      mx_CRQW_download_file_prepare{px_operation_type::CRQW_DOWNLOAD_FILE_PREPARE, token, filled_hash(5)});
  expect_round_trip(mx_WRPC_download_file_prepare{px_operation_type::WRPC_DOWNLOAD_FILE_PREPARE,
                                                  filled_hash(5), 300000, 2097152, 1, true});
  expect_round_trip(mx_CRQW_download_file_chunk{px_operation_type::CRQW_DOWNLOAD_FILE_CHUNK, token,
                                                filled_hash(5), filled_bitmap(), 1});
  expect_round_trip(mx_WRPC_download_file_chunk{px_operation_type::WRPC_DOWNLOAD_FILE_CHUNK, filled_hash(5),
                                                filled_hash(6), filled_bitmap(), true});
}

}  // namespace
