// Decoding rules: short arrays keep presets, accepted and refused kinds,
// and what a record holds after a failed decode.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "server/protocol/px_messages.h"
#include "tests/server/protocol/wire_bytes.h"

namespace {

using wire::decode;
using wire::hex;

// A token element with session 5, tenant 1, role 8 and a zero random part.
const std::string kToken = hex("94 C4 20") + wire::zeros(32) + hex("05 01 08");

TEST(RecordDecoding, ShortArraysKeepPresets) {
  mx_CRQW_audit_workflow audit;
  ASSERT_TRUE(decode(hex("95 CD 03 C0") + kToken + hex("A2 6F 6B 07 CD 03 E8"), audit));
  EXPECT_EQ(audit.token.sessionId, 5u);
  EXPECT_EQ(audit.audit_comment, "ok");
  EXPECT_EQ(audit.workflow_id, 7);
  EXPECT_EQ(audit.node_id, 1000);
  EXPECT_EQ(audit.decision, px_workflow_node_audit_result::REJECT);

  mx_doc_as_sup_info sup;
  ASSERT_TRUE(decode(hex("91 05"), sup));
  EXPECT_EQ(sup.part_number, 5);
  EXPECT_EQ(sup.version, 0);
  EXPECT_EQ(sup.part_template, px_sup_template::MANUFACTURE);
  EXPECT_EQ(sup.release_status, px_part_release_status::DESIGN);
  EXPECT_EQ(sup.check_status, px_part_check_status::CHECKED_OUT);
  EXPECT_TRUE(sup.name.empty());

  // A request cut off before its token keeps the all-zero token.
  mx_CRQW_query_mat_newest_version newest;
  ASSERT_TRUE(decode(hex("91 CD 05 14"), newest));
  EXPECT_EQ(newest.op, px_operation_type::CRQW_QUERY_MAT_NEWEST_VERSION);
  EXPECT_EQ(newest.token, px_token{});

  mx_CRQW_query_mat_brief_info brief;
  brief.newest = true;  // whatever the handler prepared stays
  ASSERT_TRUE(decode(hex("93 CD 05 28") + kToken + hex("91 92 05 CD FD E9"), brief));
  ASSERT_EQ(brief.items.size(), 1u);
  EXPECT_EQ(brief.items[0], (mx_part_number_version{5, 65001}));
  EXPECT_TRUE(brief.newest);

  mx_CRQW_logoff logoff;
  ASSERT_TRUE(decode(hex("92 CD 01 9A") + kToken, logoff));
  EXPECT_TRUE(logoff.text.empty());

  // A token of two elements sets the random part and the session id only.
  mx_CRQW_client_version version;
  ASSERT_TRUE(decode(hex("92 CD 0F A0 92 C4 01 AA 09"), version));
  EXPECT_EQ(version.token.random[0], 0xAA);
  EXPECT_EQ(version.token.sessionId, 9u);
  EXPECT_EQ(version.token.tenantId, 0u);
}

// Requests whose similar members come in different orders: each element
// must land in the member of its position.
TEST(RecordDecoding, RequestMembersTakeTheirWirePositions) {
  mx_CRQW_new_workflow created;
  ASSERT_TRUE(decode(hex("97 CD 02 30") + kToken + hex("A1 6E A1 74 A1 63 91 05 90"), created));
  EXPECT_EQ(created.workflow_name, "n");
  EXPECT_EQ(created.workflow_template, "t");
  EXPECT_EQ(created.comment, "c");
  EXPECT_EQ(created.part_numbers, (std::vector<std::int64_t>{5}));

  // The resubmission carries the business number and puts the template first.
  mx_CRQW_resubmit_workflow resubmitted;
  ASSERT_TRUE(decode(hex("98 CD 02 3A") + kToken + hex("CF 00 00 01 2E 63 26 8D 60 A1 74 A1 6E A1 63 90 90"),
                     resubmitted));
  EXPECT_EQ(resubmitted.part_number, 1298743594336);
  EXPECT_EQ(resubmitted.workflow_template, "t");
  EXPECT_EQ(resubmitted.workflow_name, "n");
  EXPECT_EQ(resubmitted.comment, "c");

  // Workflow files carry the hash first: [hash, original name, extension, size].
  ASSERT_TRUE(
      decode(hex("97 CD 02 30") + kToken + hex("A0 A0 A0 90 91 94 91 C4 01 AB A1 66 A3 70 64 66 CD 01 00"),
             created));
  ASSERT_EQ(created.files.size(), 1u);
  EXPECT_EQ(created.files[0].hash.data()[0], 0xAB);
  EXPECT_EQ(created.files[0].original_name, "f");
  EXPECT_EQ(created.files[0].extend_name, "pdf");
  EXPECT_EQ(created.files[0].file_size, 256);

  // [3040, token, file hash, chunk hash, extension, chunk index]
  mx_CRQW_upload_file_chunk_head chunk;
  ASSERT_TRUE(decode(hex("96 CD 0B E0") + kToken + hex("91 C4 01 01 91 C4 01 02 A3 62 69 6E 03"), chunk));
  EXPECT_EQ(chunk.file_hash.data()[0], 0x01);
  EXPECT_EQ(chunk.chunk_hash.data()[0], 0x02);
  EXPECT_EQ(chunk.extend_name, "bin");
  EXPECT_EQ(chunk.chunk_index, 3);

  // [1740, token, name, template id, audit result]
  mx_CRQW_query_wfw_fuzzy fuzzy;
  ASSERT_TRUE(decode(hex("95 CD 06 CC") + kToken + hex("A1 77 FF 50"), fuzzy));
  EXPECT_EQ(fuzzy.workflow_name, "w");
  EXPECT_EQ(fuzzy.workflow_template_id, -1);
  EXPECT_EQ(fuzzy.audit_result, px_workflow_audit_result::PASSED);
}

TEST(RecordDecoding, MaterialFromTwelveElementsKeepsTheRestEmpty) {
  // part_number 5, prefix "P", version 65001, P, D, O, modifier "u", time "",
  // life cycle D, rank O, unit 3, name "n".
  mx_mat_all_info info;
  ASSERT_TRUE(decode(hex("9C 05 A1 50 CD FD E9 50 44 4F A1 75 A0 44 4F 03 A1 6E"), info));
  EXPECT_EQ(info.part_number, 5);
  EXPECT_EQ(info.prefix, "P");
  EXPECT_EQ(info.unit, 3);
  EXPECT_EQ(info.name, "n");
  EXPECT_TRUE(info.model.empty());
  EXPECT_TRUE(info.log.empty());
  EXPECT_TRUE(info.bom.empty());
  EXPECT_TRUE(info.files.empty());
}

TEST(RecordDecoding, ElementsBeyondTheMembersAreIgnored) {
  mx_CRQW_read_notification read;
  ASSERT_TRUE(decode(hex("95 CD 04 6A") + kToken + hex("2A C0 A1 78"), read));
  EXPECT_EQ(read.notification_id, 42);
}

TEST(RecordDecoding, TextsAcceptStrAndBin) {
  mx_CRQW_login login;
  ASSERT_TRUE(decode(hex("94 CD 01 90 01 C4 03 61 62 63 A2 70 77"), login));
  EXPECT_EQ(login.user_id, "abc");
  EXPECT_EQ(login.password, "pw");

  // Tenant 1 and two empty strings is a valid login request.
  mx_CRQW_login empty;
  ASSERT_TRUE(decode(hex("94 CD 01 90 01 A0 A0"), empty));
  EXPECT_EQ(empty.tenant_id, 1u);
}

TEST(RecordDecoding, ShortByteFieldsFillTheirStart) {
  // Random part sent as str of 5 bytes: 5 bytes, then one zero byte, then
  // the bytes the record already held.
  mx_CRQW_client_version version;
  std::memset(version.token.random, 0xEE, sizeof version.token.random);
  ASSERT_TRUE(decode(hex("92 CD 0F A0 91 A5 01 02 03 04 05"), version));
  EXPECT_EQ(version.token.random[4], 0x05);
  EXPECT_EQ(version.token.random[5], 0x00);
  EXPECT_EQ(version.token.random[6], 0xEE);
  EXPECT_EQ(version.token.random[31], 0xEE);

  // A digest sent as bin of 5 bytes takes them and keeps the other 27.
  mx_CRQW_download_file_prepare prepare;
  ASSERT_TRUE(decode(hex("93 CD 0D AC 90 91 C4 05 01 02 03 04 05"), prepare));
  EXPECT_EQ(prepare.file_hash.data()[0], 0x01);
  EXPECT_EQ(prepare.file_hash.data()[4], 0x05);
  EXPECT_EQ(prepare.file_hash.data()[5], 0x00);

  // A digest sent as str of 2 bytes: those bytes, then one zero byte, then
  // the bytes the record already held.
  mx_CRQW_download_file_prepare from_str;
  from_str.file_hash = px_BLAKE2bHash(std::string(64, 'e'));
  ASSERT_TRUE(decode(hex("93 CD 0D AC 90 91 A2 01 02"), from_str));
  EXPECT_EQ(from_str.file_hash.data()[1], 0x02);
  EXPECT_EQ(from_str.file_hash.data()[2], 0x00);
  EXPECT_EQ(from_str.file_hash.data()[3], 0xEE);

  // An empty bitmap array leaves the words as they were.
  mx_CRQW_download_file_chunk chunk;
  chunk.received_chunks.setTrue(3);
  ASSERT_TRUE(decode(hex("94 CD 0D B6 90 91 C4 00 91 90"), chunk));
  EXPECT_TRUE(chunk.received_chunks.check(3));
}

struct refusal_case {
  const char* label;
  std::string frame;
};

// Each frame is a 960 audit request [op, token, comment, workflow_id,
// node_id, decision] with one member of a kind or value its type refuses.
TEST(RecordDecoding, RefusedKindsAndValuesFailTheDecode) {
  const std::string head = hex("96 CD 03 C0") + kToken;
  const refusal_case cases[] = {
      {"letter 200", head + hex("A0 01 02 CC C8")},
      {"letter -129", head + hex("A0 01 02 D1 FF 7F")},
      {"letter as text", head + hex("A0 01 02 A1 50")},
      {"int32 node id 2^31", head + hex("A0 01 CE 80 00 00 00 50")},
      {"int32 node id below -2^31", head + hex("A0 01 D3 FF FF FF FF 7F FF FF FF 50")},
      {"int64 id 2^63", head + hex("A0 CF 80 00 00 00 00 00 00 00 02 50")},
      {"number as text member", head + hex("05 01 02 50")},
      {"nil as text member", head + hex("C0 01 02 50")},
      {"float as integer", head + hex("A0 CB 3F F0 00 00 00 00 00 00 02 50")},
      {"token not an array", hex("96 CD 03 C0 05 A0 01 02 50")},
      {"negative operation code", hex("96 FF") + kToken + hex("A0 01 02 50")},
  };
  for (const auto& c : cases) {
    mx_CRQW_audit_workflow audit;
    EXPECT_FALSE(decode(c.frame, audit)) << c.label;
  }

  const refusal_case logoff_cases[] = {
      {"negative session id in the token", hex("92 CD 01 9A 94 C4 00 FF")},
      {"random part longer than 32 bytes", hex("92 CD 01 9A 91 C4 21") + wire::zeros(33)},
  };
  for (const auto& c : logoff_cases) {
    mx_CRQW_logoff logoff;
    EXPECT_FALSE(decode(c.frame, logoff)) << c.label;
  }
  mx_CRQW_login login;
  EXPECT_FALSE(decode(hex("94 CD 01 90 FF A0 A0"), login));
  EXPECT_EQ(login.tenant_id, 0u);
}

TEST(RecordDecoding, ListsAndNestedRecordsMustBeArrays) {
  const refusal_case cases[] = {
      {"list as number", hex("93 CD 05 50") + kToken + hex("05")},
      {"list as map", hex("93 CD 05 50") + kToken + hex("80")},
      {"list element as text", hex("93 CD 05 50") + kToken + hex("91 A1 78")},
      {"bool newest as integer", hex("94 CD 05 28") + kToken + hex("90 01")},
      {"pair as number", hex("93 CD 05 28") + kToken + hex("91 05")},
  };
  for (const auto& c : cases) {
    mx_CRQW_query_mat_brief_info request;
    EXPECT_FALSE(decode(c.frame, request)) << c.label;
  }
  const refusal_case workflow_cases[] = {
      {"hash not an array", hex("97 CD 02 30") + kToken + hex("A0 A0 A0 90 91 94 C4 00 A0 A0 00")},
      {"hash of 33 bytes", hex("97 CD 02 30") + kToken + hex("A0 A0 A0 90 91 94 91 C4 21") + wire::zeros(33)},
  };
  for (const auto& c : workflow_cases) {
    mx_CRQW_new_workflow workflow;
    EXPECT_FALSE(decode(c.frame, workflow)) << c.label;
  }
  const refusal_case bitmap_cases[] = {
      {"bitmap of 17 words", hex("95 CD 0D B6 90 90 91 DC 00 11") + wire::zeros(17)},
      {"negative bitmap word", hex("95 CD 0D B6 90 90 91 91 FF")},
      {"bitmap words not an array", hex("95 CD 0D B6 90 90 91 05")},
  };
  for (const auto& c : bitmap_cases) {
    mx_CRQW_download_file_chunk chunk;
    EXPECT_FALSE(decode(c.frame, chunk)) << c.label;
  }
}

TEST(RecordDecoding, FailureKeepsWhatConvertedBefore) {
  // [1320, token, [[5, 65001], [6, "x"]], true]: the second pair fails.
  mx_CRQW_query_mat_brief_info request;
  EXPECT_FALSE(decode(hex("94 CD 05 28") + kToken + hex("92 92 05 CD FD E9 92 06 A1 78 C3"), request));
  EXPECT_EQ(request.token.sessionId, 5u);
  ASSERT_EQ(request.items.size(), 2u);
  EXPECT_EQ(request.items[0], (mx_part_number_version{5, 65001}));
  EXPECT_EQ(request.items[1].part_number, 6);
  EXPECT_FALSE(request.newest);
}

}  // namespace
