// Byte-exact wire forms of the records, checked against hand-written bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "server/protocol/px_messages.h"
#include "tests/server/protocol/wire_bytes.h"

namespace {

using wire::encode;
using wire::hex;
using wire::zeros;

struct encoding_case {
  const char* label;
  std::function<std::string()> encoded;
  std::string expected;
};

// Compares hex text instead of raw bytes, so a mismatch prints readable bytes next to the label.
// EXPECT_EQ does not stop the loop, and one wrong row leaves the later ones checked.
void expect_all(const std::initializer_list<encoding_case>& cases) {
  for (const auto& c : cases) {
    const std::string actual = c.encoded();
    EXPECT_EQ(wire::to_hex(actual), wire::to_hex(c.expected)) << c.label;
  }
}

std::string text(std::string_view s) { return std::string(s); }

// 32 bytes 00 01 02 ... 1F.
std::string counting_bytes() {
  std::string bytes;
  for (int i = 0; i < 32; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

// The constructor takes only the three ids, so the random part is filled afterwards; without the
// loop it would stay zero, as the wide-id case expects.
px_token token_with(std::uint64_t session, std::uint64_t tenant, std::int64_t role) {
  px_token token(session, tenant, role);
  for (int i = 0; i < 32; ++i) token.random[i] = static_cast<unsigned char>(i);
  return token;
}

// The constructor gets a bare pointer without a length, so the buffer behind it has to hold the
// full 32 bytes.
px_BLAKE2bHash counting_hash() {
  const std::string bytes = counting_bytes();
  return px_BLAKE2bHash(reinterpret_cast<const unsigned char*>(bytes.data()));
}

// Puts the operation being answered in second place, behind the reply's own EXECUTE_INFO code. The
// ping answer therefore starts 94 64 CE 00 98 96 80: four elements, 100, then 10000000.
mx_executeInfo status(px_operation_type request, std::uint64_t code, std::string message) {
  return mx_executeInfo{px_operation_type::EXECUTE_INFO, request, code, std::move(message)};
}

// Covers two text headers. Up to 31 bytes the length sits in the header byte itself, so the
// 21-byte ping text gives A0 + 21 = B5; 40 bytes need D9 followed by the length 28.
TEST(RecordEncoding, StatusReplies) {
  using op = px_operation_type;
  expect_all({
      {"ping", [] { return encode(status(op::CRQW_PING, 1, "The server is running")); },
       hex("94 64 CE 00 98 96 80 01 B5") + text("The server is running")},
      {"unknown operation", [] { return encode(status(op::UNKNOWN, 0, "UNKNOWN OPERATION")); },
       hex("94 64 00 00 B1") + text("UNKNOWN OPERATION")},
      {"stop worker",
       [] { return encode(status(op::CRQW_WORKER_THREAD_EXIT, 1, "The worker thread exiting")); },
       hex("94 64 CD 01 2C 01 B9") + text("The worker thread exiting")},
      {"incorrect token",
       [] { return encode(status(op::CRQW_QUERY_MAT_NEWEST_VERSION, 8, "incorrect token")); },
       hex("94 64 CD 05 14 08 AF") + text("incorrect token")},
      {"long text uses str8", [] { return encode(status(op::CRQW_LOGIN, 5, std::string(40, 'x'))); },
       hex("94 64 CD 01 90 05 D9 28") + std::string(40, 'x')},
  });
}

// The login reply carries the role twice in different shapes: as a bare integer inside the token
// (08) and as a one-element array (91 08). The default reply shows that the operation code 401 is
// preset while the other members encode as zero or empty.
TEST(RecordEncoding, VersionAndLoginReplies) {
  expect_all({
      {"client version 26.10.2",
       [] {
         mx_WRPC_client_version reply;
         reply.major_version = 26;
         reply.minor_version = 10;
         reply.build_version = 2;
         return encode(reply);
       },
       hex("94 CD 0F A1 1A 0A 02")},
      {"login reply",
       [] {
         mx_WRPC_login reply;
         reply.token = token_with(1, 1, 8);
         reply.user_id = "abc";
         reply.role = px_role(std::int64_t{8});
         return encode(reply);
       },
       hex("94 CD 01 91 94 C4 20") + counting_bytes() + hex("01 01 08 A3 61 62 63 91 08")},
      {"default login reply", [] { return encode(mx_WRPC_login{}); },
       hex("94 CD 01 91 94 C4 20") + zeros(32) + hex("00 00 00 A0 91 00")},
  });
}

// Dosages travel as integers in millionths: 2.5 becomes 2500000 (26 25 A0) and -0.5 becomes
// -500000 (FF F8 5E E0). A bitmap is a one-element array around 16 words, and 16 is past the
// one-byte array header's limit of 15, hence DC 00 10.
TEST(RecordEncoding, ValueTypeForms) {
  expect_all({
      {"token 5/1/8", [] { return encode(token_with(5, 1, 8)); },
       hex("94 C4 20") + counting_bytes() + hex("05 01 08")},
      {"token with wide ids",
       [] {
         // 2^32 is one past the uint32 range, so the tenant takes the nine-byte CF form, while -2
         // fits in the single byte FE.
         px_token token(300, std::uint64_t{1} << 32, -2);
         return encode(token);
       },
       hex("94 C4 20") + zeros(32) + hex("CD 01 2C CF 00 00 00 01 00 00 00 00 FE")},
      {"hash", [] { return encode(counting_hash()); }, hex("91 C4 20") + counting_bytes()},
      {"bitmap with chunks 0 and 65",
       [] {
         px_bitmap bitmap;
         bitmap.setTrue(0);
         // 65 = 64 + 1 lands in bit 1 of the second word and gives 02; chunk 0 gives 01 in the
         // first word.
         bitmap.setTrue(65);
         return encode(bitmap);
       },
       hex("91 DC 00 10 01 02") + zeros(14)},
      {"full bitmap word",
       [] {
         px_bitmap bitmap;
         // With all 64 bits set the word is 2^64-1 and must be written unsigned as CF; a signed
         // reading would yield -1 and the single byte FF.
         for (int i = 0; i < 64; ++i) bitmap.setTrue(i);
         return encode(bitmap);
       },
       hex("91 DC 00 10 CF FF FF FF FF FF FF FF FF") + zeros(15)},
      {"dosage 2.5", [] { return encode(px_dosage("2.5")); }, hex("91 CE 00 26 25 A0")},
      {"dosage -0.5", [] { return encode(px_dosage("-0.5")); }, hex("91 D2 FF F8 5E E0")},
      {"role 8", [] { return encode(px_role(std::int64_t{8})); }, hex("91 08")},
      {"role 2|8",
       [] {
         return encode(px_role{px_user_role::ADMINISTRATOR, px_user_role::ENGINEER});
       },
       hex("91 0A")},
  });
}

// Width follows the value, not the member type: the int64 part number 5 takes one byte, while the
// int8 letter -128 takes two, D0 80. Several rows sit at the boundaries, for instance -32 is the
// single byte E0 but -33 needs D0 DF.
TEST(RecordEncoding, IntegerAndLetterWidths) {
  auto object = [](std::int64_t part_number, std::int32_t version, std::int8_t letter) {
    return encode(mx_part_object{part_number, version, static_cast<px_part_type>(letter)});
  };
  // These rows capture object by reference, which is valid because expect_all calls them before it
  // returns; storing them for later would leave a dangling reference.
  expect_all({
      {"material 5 at A.1", [&] { return object(5, 65001, 'M'); }, hex("93 05 CD FD E9 4D")},
      {"WFLW0001", [&] { return object(1298743594336, 0, 0); }, hex("93 CF 00 00 01 2E 63 26 8D 60 00 00")},
      {"negative fixint", [&] { return object(-1, -32, -32); }, hex("93 FF E0 E0")},
      {"int8 forms", [&] { return object(-33, -128, -33); }, hex("93 D0 DF D0 80 D0 DF")},
      {"int16 and int32 forms", [&] { return object(-129, -32769, -128); },
       hex("93 D1 FF 7F D2 FF FF 7F FF D0 80")},
      {"widest int32", [&] { return object(-2147483649, 2147483647, 127); },
       hex("93 D3 FF FF FF FF 7F FF FF FF CE 7F FF FF FF 7F")},
      {"unsigned forms", [&] { return object(255, 65535, 'R'); }, hex("93 CC FF CD FF FF 52")},
  });
}

// A default record still writes its full array, so the header counts the members: 22 gives DC 00
// 16, while 15 still fits in 9F. Unset letters are 00, but presets show through, such as 4D 44 4F
// in the supplier summary and 4E at the end of a workflow.
TEST(RecordEncoding, DefaultRecords) {
  expect_all({
      {"mx_mat_all_info", [] { return encode(mx_mat_all_info{}); },
       hex("DC 00 16 00 A0 00 00 00 00 A0 A0 00 00 00 A0 A0 A0 A0 A0 A0 A0 90 90 90 90")},
      {"mx_sup_all_info", [] { return encode(mx_sup_all_info{}); },
       hex("DC 00 10 00 A0 00 00 00 00 A0 A0 A0 A0 A0 A0 A0 A0 A0 90")},
      {"mx_doc_all_info", [] { return encode(mx_doc_all_info{}); },
       hex("9F 00 A0 00 00 00 00 A0 A0 A0 A0 A0 A0 A0 90 90")},
      {"mx_mat_brief_info", [] { return encode(mx_mat_brief_info{}); },
       hex("9B 00 00 00 00 00 A0 A0 00 A0 A0 A0")},
      {"supplier summary starts M D O", [] { return encode(mx_sup_brief_info{}); },
       hex("9A 00 00 4D 44 4F A0 A0 A0 A0 A0")},
      {"mx_mat_as_file_info", [] { return encode(mx_mat_as_file_info{}); },
       hex("94 A0 00 A0 91 C4 20") + zeros(32)},
      {"mx_wfw_as_file_info (hash first)", [] { return encode(mx_wfw_as_file_info{}); },
       hex("94 91 C4 20") + zeros(32) + hex("A0 A0 00")},
      {"mx_mat_bom_info", [] { return encode(mx_mat_bom_info{}); },
       hex("94 9B 00 00 00 00 00 A0 A0 00 A0 A0 A0 91 00 90 C2")},
      {"mx_workflow", [] { return encode(mx_workflow{}); }, hex("9B 00 00 A0 A0 A0 A0 A0 90 90 90 4E")},
      {"mx_workflow_node", [] { return encode(mx_workflow_node{}); }, hex("99 A0 A0 A0 A0 A0 A0 00 00 4E")},
      {"mx_wfw_brief_info", [] { return encode(mx_wfw_brief_info{}); }, hex("99 A0 A0 A0 A0 A0 00 00 00 4E")},
      {"mx_notification", [] { return encode(mx_notification{}); }, hex("99 A0 A0 A0 A0 00 00 00 00 C2")},
      {"mx_account_info", [] { return encode(mx_account_info{}); }, hex("94 A0 A0 A0 C2")},
      {"audit task", [] { return encode(mx_workflow_audit_task{}); }, hex("96 A0 A0 A0 00 00 41")},
      {"reject task", [] { return encode(mx_workflow_reject_task{}); }, hex("96 A0 A0 A0 00 00 52")},
  });
}

// The part replies are compared by their head only: 92, the three-byte code and the nested array
// header. That header takes three bytes for 22 or 16 members and one byte for 15, hence the
// lengths 7 and 5.
TEST(RecordEncoding, ReplyHeadersAndCodes) {
  const std::string no_hash = hex("91 C4 20") + zeros(32);
  const std::string no_bits = hex("91 DC 00 10") + zeros(16);
  expect_all({
      {"new material", [] { return encode(mx_WRPC_new_mat{}).substr(0, 7); }, hex("92 CD 01 F5 DC 00 16")},
      {"new supplier", [] { return encode(mx_WRPC_new_sup{}).substr(0, 7); }, hex("92 CD 02 1D DC 00 10")},
      {"new document", [] { return encode(mx_WRPC_new_doc{}).substr(0, 5); }, hex("92 CD 02 09 9F")},
      {"new workflow", [] { return encode(mx_WRPC_new_workflow{}); },
       hex("98 CD 02 31 00 00 A0 A0 90 90 90")},
      {"resubmitted workflow", [] { return encode(mx_WRPC_resubmit_workflow{}).substr(0, 4); },
       hex("98 CD 02 3B")},
      {"upload prepare, file stored",
       [] {
         mx_WRPC_upload_file_prepare reply;
         reply.file_hash = counting_hash();
         reply.file_exists = true;
         return encode(reply);
       },
       hex("97 CD 0B D6 91 C4 20") + counting_bytes() + no_bits + hex("00 00 00 C3")},
      {"upload prepare, lease granted",
       [] {
         // 2097152 is 0x200000, so the chunk size is CE 00 20 00 00. The granted lease follows as
         // 01 and the file flag stays C2.
         mx_WRPC_upload_file_prepare reply;
         reply.chunk_count = 1;
         reply.chunk_size = 2097152;
         reply.lease_result = px_lease_getting_result::LEASE_GRANTED;
         return encode(reply);
       },
       hex("97 CD 0B D6") + no_hash + no_bits + hex("01 CE 00 20 00 00 01 C2")},
      {"upload chunk reply", [] { return encode(mx_WRPC_upload_file_chunk_head{}); },
       hex("97 CD 0B EA") + no_hash + no_bits + hex("00 00 C2 C2")},
      {"download prepare, unknown file",
       [] {
         mx_WRPC_download_file_prepare reply;
         reply.chunk_size = 262144;
         return encode(reply);
       },
       hex("96 CD 0D AD") + no_hash + hex("00 CE 00 04 00 00 00 C2")},
      {"download chunk", [] { return encode(mx_WRPC_download_file_chunk{}); },
       hex("95 CD 0D B7") + no_hash + no_hash + no_bits + hex("C2")},
      {"one workflow brief, not a list", [] { return encode(mx_WRPC_query_wfw_brief_info{}); },
       hex("92 CD 06 AF 99 A0 A0 A0 A0 A0 00 00 00 4E")},
      {"empty brief list", [] { return encode(mx_WRPC_query_mat_brief_info{}); }, hex("92 CD 05 29 90")},
      {"all versions", [] { return encode(mx_WRPC_query_mat_all_version{}); }, hex("93 CD 05 47 00 90")},
      {"to-do", [] { return encode(mx_WRPC_workflow_todo{}); }, hex("93 CD 06 E1 90 90")},
      {"audit reply",
       [] {
         // The fifth member is left out of the braces and takes its default, which the trailing C3
         // in the expected bytes shows to be true.
         return encode(mx_WRPC_audit_workflow{px_operation_type::WRPC_AUDIT_WORKFLOW, 7, 1002,
                                              px_workflow_node_audit_result::PASS});
       },
       hex("95 CD 03 C1 07 CD 03 EA 50 C3")},
      {"abandon reply", [] { return encode(mx_WRPC_abandon_workflow{}); }, hex("94 CD 03 CB 00 41 C3")},
      {"read notification", [] { return encode(mx_WRPC_read_notification{}); }, hex("92 CD 04 6B 00")},
  });
}

TEST(RecordEncoding, FilledPartRecords) {
  mx_doc_all_info doc;
  doc.part_template = px_doc_template::TECHNOLOGICAL_DOCUMENT;
  doc.version = 65001;
  doc.release_status = px_part_release_status::RELEASED;
  // Eight bytes reach the release status: header 9F, part number 00, empty prefix A0, version CD
  // FD E9 (65001), template 61, status 52.
  const std::string bytes = encode(doc);
  EXPECT_EQ(wire::to_hex(bytes.substr(0, 8)), "9F 00 A0 CD FD E9 61 52");
  EXPECT_EQ(wire::to_hex(bytes.substr(bytes.size() - 2)), "90 90");

  mx_sup_brief_info sup;
  sup.part_template = px_sup_template::CUSTOMER_MATERIAL_PROCESSING;
  EXPECT_EQ(wire::to_hex(encode(sup).substr(0, 4)), "9A 00 00 50");

  mx_mat_bom_info line;
  line.quantity = px_dosage("2.5");
  line.explicit_substitutes = {7, 8};
  line.has_bom = true;
  const std::string bom = encode(line);
  // Offset 13 skips the header 94 and the nested summary, which is 9B plus 11 one-byte defaults.
  // Adding a member to the summary moves this offset.
  EXPECT_EQ(wire::to_hex(bom.substr(13)), "91 CE 00 26 25 A0 92 07 08 C3");
}

}  // namespace
