// Creation, check-in and update, run in-process the way a worker runs them:
// the editing walk of a part, the refusal tables, and that a failure at the
// last child write leaves the database exactly as before.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "server/core/px_part_number.h"
#include "server/handlers/px_work_checkin.h"
#include "server/handlers/px_work_checkout.h"
#include "server/handlers/px_work_new.h"
#include "server/protocol/px_change_messages.h"
#include "server/protocol/px_creation_messages.h"
#include "server/runtime/px_request_frame.h"
#include "tests/support/handler_harness.h"

namespace {

using quorvex_test::handler_harness;
using quorvex_test::pack;
using quorvex_test::status;

// A version packs its letter and minor number into one integer as character code times 1000 plus
// the minor. 'A' is 65, so A.1 is 65 * 1000 + 1 = 65001 and A.2 is 65002.
constexpr int A1 = 65001, A2 = 65002;

// Gives a hash whose bytes all equal fill, so a test can name a file by one byte. 0xab yields the
// same bytes as decode(repeat('ab', 32), 'hex') in the SQL that stores the file.
px_BLAKE2bHash hash_of(unsigned char fill) {
  std::array<unsigned char, px_BLAKE2bHash::m_size> bytes{};
  bytes.fill(fill);
  return px_BLAKE2bHash(bytes);
}

// Size and extension repeat those of the tbl_file row that the set-up inserts, so file_of(0xab)
// refers to a stored file. file_of(0xcd) has no such row, and the tests use it to make a file
// reference fail.
mx_mat_as_file_info file_of(unsigned char fill) {
  mx_mat_as_file_info file;
  file.original_name = "drawing";
  file.file_size = 3;
  file.extend_name = "pdf";
  file.hash = hash_of(fill);
  return file;
}

// One of three descriptions of a kind of part. The typed tests read tables, operation numbers,
// handlers and expected texts from the Kind alone, so material, document and supplier must offer
// the same member names with the same meaning at each array index.
struct material {
  // The log line of a row the table refuses on check-in and on update (null: none), and its level.
  static constexpr const char* refused_row_level = "E ";
  // Index 0 belongs to check-in and index 1 to update, the order in which the logging test runs
  // the two handlers.
  static constexpr const char* refused_row_logs[2] = {"Failed to insert data into tbl_material:",
                                                      "Failed to insert data into tbl_material:"};
  using record = mx_mat_all_info;
  static constexpr const char* table = "tbl_material";
  static constexpr const char* prefix = "MAT";
  // A reply that carries a record has the request's number plus one: creation 500 is answered as
  // 501, check-in 1000 as 1001. The tests build the reply type from that sum, so these values have
  // to be compile-time constants.
  static constexpr std::uint64_t create_op = 500, checkin_op = 1000, update_op = 1100, checkout_op = 900,
                                 undo_op = 930;
  static constexpr px_handler create = work_new::crqw_new_mat, checkin = work_checkin::crqw_checkin_mat,
                              update = work_checkin::crqw_update_mat,
                              checkout = work_checkout::crqw_checkout_mat,
                              undo = work_checkout::crqw_undo_checkout_mat;
  // The child table whose insert the tests make fail. Being the last one written, it lets the
  // part's row and the other children go in first, which is what gives the rollback something to
  // undo.
  static constexpr const char* last_child = "tbl_bom";
  // By index, with the status code the tests expect beside each: 0 no such part (0), 1 version
  // mismatch (14), 2 not checked out (16), 3 not in design (15), 4 held by someone else (2), 5
  // insert refused (11).
  static constexpr const char* checkin_texts[6] = {
      "3004ff5f_8955_4149_b5dd_93afa88d7b64:Failed to query data from tbl_material",
      "edae2409_53af_431e_b782_ebf22d362c36:The item version being checked in is not up to date",
      "26a21e7b_0bb6_4dd3_b01f_b79e68475a54:The part is not checked out",
      "c9262a49_898d_44f5_9d42_75d55af12ded:The part is not design status",
      "bf0e0ffe_cd17_4af0_bd05_adaaf099f11e:Only the part number that one has checked out by themselves can "
      "be "
      "edited",
      "afaead69_f290_4c55_ae7c_15d32b673a9d:Failed to insert data into tbl_material"};
  // Indexed differently from the check-in texts: 0 version mismatch (14), 1 not checked out (16),
  // 2 held by someone else (2), 3 the delete removed no row (0).
  static constexpr const char* update_texts[4] = {
      "126a3139_d917_4690_b419_337eae504b69:The item version being updated is not up to date",
      "c1a5658c_3fb0_42c5_b6f0_04c818f275d9:The part is not checked out",
      "9b67d370_9217_4995_94cf_571eec1e6844:Only the part number that one has checked out by themselves can "
      "be "
      "edited",
      "38feecfb_dd2b_4784_b6d1_2f3c9461e9df:Failed to delete data from tbl_material"};
  static constexpr px_handler new_version = work_new::crqw_new_mat_version;
  static constexpr std::uint64_t new_version_op = 510;
  // The text for code 11 when a new version fails at a child row. Material and document share this
  // general one, while supplier answers with a text of its own.
  static constexpr const char* new_version_failed = "Unknown error";
  static constexpr const char* create_read_back =
      "52b40867_4d3e_4bd2_b033_8546a5933b7f:Failed to query data from tbl_material";
  static constexpr const char* create_insert_failed =
      "ec5bb4a4_ed40_48cd_b61a_9f0ac6b79679:Failed to insert data into tbl_material";
  // Part numbers of the record's stubs outside their type, by member.
  static std::vector<std::pair<std::string, record>> stubs_out_of_range() {
    // Each case starts from a fresh sample, so exactly one number is out of range. The string has
    // to match the member path in the answer letter for letter, index included.
    std::vector<std::pair<std::string, record>> cases;
    record r = sample();
    r.bom[0].child.part_number = -5;
    cases.emplace_back("bom[0].child.part_number", r);
    r = sample();
    // The first substitute, 12, is valid and the second lies one above the maximum, so the answer
    // must name index 1 and not merely the list.
    r.bom[0].explicit_substitutes = {12, px_part_number::m_max_value + 1};
    cases.emplace_back("bom[0].explicit_substitutes[1]", r);
    r = sample();
    r.docs.resize(2);
    r.docs[0].part_number = 5;
    r.docs[1].part_number = -1;
    cases.emplace_back("docs[1].part_number", r);
    r = sample();
    r.sups.resize(1);
    r.sups[0].part_number = -1;
    cases.emplace_back("sups[0].part_number", r);
    return cases;
  }
  // A record that creation accepts. Check status and modifier, like the release status, are
  // deliberately not what creation stores: the walk expects a checked-out design part held by the
  // caller, not by for_test_5.
  static record sample() {
    record r;
    r.prefix = prefix;
    r.part_template = px_mat_template{'P'};
    r.release_status = px_part_release_status::RELEASED;  // ignored by creation
    r.check_status = px_part_check_status::CHECKED_IN;
    r.modifier = "for_test_5";
    r.life_cycle = px_part_life_cycle{'A'};
    r.unit = 3;
    r.name = "bolt";
    r.model = "M6";
    r.product = "p";
    r.description = "d";
    r.key_word = "k";
    r.unique_attribute = "{}";
    r.log = "first";
    r.files = {file_of(0xab)};
    mx_mat_bom_info line;
    // No material 777 exists in these tests, yet creation is expected to succeed, so a BOM line
    // may name an absent part. The line is needed to make the handlers write to tbl_bom at all.
    line.child.part_number = 777;
    line.quantity = px_dosage::from_raw(1'500'000);
    r.bom = {line};
    return r;
  }
};

// The document counterpart of material. Its null log entries mean that a refused row must leave no
// insert line in the log, and the empty level is then never compared.
struct document {
  // The log line of a row the table refuses on check-in and on update (null: none), and its level.
  static constexpr const char* refused_row_level = "";
  static constexpr const char* refused_row_logs[2] = {nullptr, nullptr};
  using record = mx_doc_all_info;
  static constexpr const char* table = "tbl_document";
  static constexpr const char* prefix = "DC";
  static constexpr std::uint64_t create_op = 520, checkin_op = 1010, update_op = 1110, checkout_op = 910,
                                 undo_op = 940;
  static constexpr px_handler create = work_new::crqw_new_doc, checkin = work_checkin::crqw_checkin_doc,
                              update = work_checkin::crqw_update_doc,
                              checkout = work_checkout::crqw_checkout_doc,
                              undo = work_checkout::crqw_undo_checkout_doc;
  static constexpr const char* last_child = "tbl_document_file";
  static constexpr const char* checkin_texts[6] = {
      "b402b6ca_a207_4672_b20e_a06be9ed89ff:Failed to query data from tbl_document",
      "196d8266_6567_48be_8c90_e4af32c5ee19:The item version being checked in is not up to date",
      "f877311c_cde0_4622_8ffe_c4adb08f5b51:The part is not checked out",
      "5c7d032b_96d6_467a_922e_9ab0d9b7617e:The part is not design status",
      "c4a82c44_b9d9_4c64_8ccc_ed7eed70d84c:Only the part number that one has checked out by themselves can "
      "be "
      "edited",
      "a71daf73_3256_42c9_abcf_b80bb6d10f97:Failed to insert data into tbl_document"};
  static constexpr const char* update_texts[4] = {
      "e1914537_8fe8_44c3_9374_e71340654c45:The item version being updated is not up to date",
      "f169570a_0539_4391_b82d_019aaa94aed6:The part is not checked out",
      "ab3c84c3_a26b_4017_83a0_a620af299fed:Only the part number that one has checked out by themselves can "
      "be "
      "edited",
      "c2c60bde_34df_4502_ab0d_e58cdd20e2f5:Failed to delete data from tbl_document"};
  static constexpr px_handler new_version = work_new::crqw_new_doc_version;
  static constexpr std::uint64_t new_version_op = 530;
  static constexpr const char* new_version_failed = "Unknown error";
  static constexpr const char* create_read_back =
      "c8cbb71b_54ab_4ad0_9463_07070724cb7b:Failed to query data from tbl_document";
  static constexpr const char* create_insert_failed =
      "2eee27e1_e662_43f4_8c28_8d51820ecc50:Failed to insert data into tbl_document";
  // The single case takes the upper bound, one above the largest part number, where the material's
  // sups case takes a negative one.
  static std::vector<std::pair<std::string, record>> stubs_out_of_range() {
    record r = sample();
    r.sups.resize(1);
    r.sups[0].part_number = px_part_number::m_max_value + 1;
    return {{"sups[0].part_number", r}};
  }
  static record sample() {
    record r;
    r.prefix = prefix;
    r.part_template = px_doc_template{'B'};
    r.name = "manual";
    r.description = "d";
    r.key_word = "k";
    r.unique_attribute = "{}";
    r.log = "first";
    r.files = {file_of(0xab)};
    return r;
  }
};

// The supplier counterpart. Here a refused row is logged at level C, and the two log lines start
// with different identifiers, so the test can tell the check-in line from the update line.
struct supplier {
  // The log line of a row the table refuses on check-in and on update (null: none), and its level.
  static constexpr const char* refused_row_level = "C ";
  static constexpr const char* refused_row_logs[2] = {
      "ec9840e0_ca05_4445_9865_90b757b76f42:Failed to insert data into tbl_supplier:",
      "8f7a1306_dc8a_41f8_9cef_0fbfaf6d4fbc:Failed to insert data into tbl_supplier:"};
  using record = mx_sup_all_info;
  static constexpr const char* table = "tbl_supplier";
  static constexpr const char* prefix = "SUP";
  static constexpr std::uint64_t create_op = 540, checkin_op = 1020, update_op = 1120, checkout_op = 920,
                                 undo_op = 950;
  static constexpr px_handler create = work_new::crqw_new_sup, checkin = work_checkin::crqw_checkin_sup,
                              update = work_checkin::crqw_update_sup,
                              checkout = work_checkout::crqw_checkout_sup,
                              undo = work_checkout::crqw_undo_checkout_sup;
  static constexpr const char* last_child = "tbl_supplier_file";
  static constexpr const char* checkin_texts[6] = {
      "351a72b5_b7e5_438d_8574_6d7df5393e19:Failed to query data from tbl_supplier",
      "ea81d214_5bf7_4e5b_9725_6f6ffecc7835:The item version being checked in is not up to date",
      "02c5e91c_55ea_4fb3_ae83_9d8ed2d2acd4:The part is not checked out",
      "8388f10e_e0a8_452c_9bfb_e9117468a4f9:The part is not design status",
      "9db35f33_1d9e_4d7e_85d5_6d53d87328cd:Only the part number that one has checked out by themselves can "
      "be "
      "edited",
      "e78caafb_d700_44c4_937b_b1f908aa3840:Failed to insert data into tbl_supplier"};
  static constexpr const char* update_texts[4] = {
      "c1d00aea_80ec_474d_8dc7_051962616098:The item version being updated is not up to date",
      "3a916c7d_3823_4423_9a22_e1b07b018159:The part is not checked out",
      "56f3d988_e1a5_4d63_8969_dadbd0e33909:Only the part number that one has checked out by themselves can "
      "be "
      "edited",
      "f46aea23_bd72_4b59_9910_15d51ebbced2:Failed to delete data from tbl_supplier"};
  static constexpr px_handler new_version = work_new::crqw_new_sup_version;
  static constexpr std::uint64_t new_version_op = 550;
  static constexpr const char* new_version_failed =
      "6efb25b3_9cea_43ca_a352_c44e0079ada5:Failed to insert data into tbl_supplier";
  static constexpr const char* create_read_back =
      "cf15cd50_333f_41f6_b71d_e5d3608fceb7:Failed to query data from tbl_supplier";
  static constexpr const char* create_insert_failed =
      "2cdb3d86_254e_4e7b_8ef2_f0c1bcef3742:Failed to insert data into tbl_supplier";
  // No stub cases for this kind: the loop over them runs zero times for suppliers, and their range
  // tests cover just the part's own number and version.
  static std::vector<std::pair<std::string, record>> stubs_out_of_range() { return {}; }
  static record sample() {
    record r;
    r.prefix = prefix;
    r.part_template = px_sup_template::TRADE;
    r.name = "acme";
    r.official_website = "w";
    r.address = "a";
    r.zip_code = "z";
    r.contact = R"([{"name": "x"}])";
    r.unique_attribute = "{}";
    r.log = "first";
    r.files = {file_of(0xab)};
    return r;
  }
};

// Fixture shared by the typed tests. It relies on starting without parts of the kind, since tests
// expect number 0001 from the first creation and a table count of 0 after a failed one. The set-up
// adds logins and one stored file, never a part.
template <class Kind>
class Replacing : public ::testing::Test {
 protected:
  using record = typename Kind::record;
  // The database requirement comes first because everything after it needs the connection. The two
  // engineers log in with the same value 8, so a refusal between them can depend only on who holds
  // the part, not on their rights.
  void SetUp() override {
    QUORVEX_REQUIRE_DATABASE(h.database());
    engineer = h.login("for_test_1", 8);
    other = h.login("for_test_2", 8);
    admin = h.login("admin", 2);
    visitor = h.login("for_test_3", 4);
    // The one stored file, matching file_of(0xab) in hash, size and extension. Without it the
    // samples, which all refer to that file, could not be created.
    h.exec(
        "INSERT INTO tbl_file (BLAKE2b, file_size, extend_name, mount_location) VALUES "
        "(decode(repeat('ab', 32), 'hex'), 3, 'pdf', 'x')");
  }
  // A creation request has a string between token and record that check-in and update lack. The
  // tests pass "ignored" or an empty string there and still get numbers under the record's own
  // prefix.
  std::vector<std::string> create(const px_token& t, const record& r) {
    return h.call(Kind::create, pack(Kind::create_op, t, std::string("ignored"), r));
  }
  // Creates a part that must succeed and returns the record from the reply, including its assigned
  // number. With no reply frame, at(0) throws and the test ends there instead of going on with an
  // empty record.
  record created(const px_token& t, const record& r) {
    const auto frames = create(t, r);
    return quorvex_test::unpack<mx_full_record_reply<px_operation_type{Kind::create_op + 1}, record>>(
               frames.at(0))
        .info;
  }
  // Serves check-in and update alike, since both take a token followed by the whole record. It
  // returns raw frames because a success answers with a record, not with a status.
  std::vector<std::string> replace(px_handler handler, std::uint64_t op, const px_token& t, const record& r) {
    return h.call(handler, pack(op, t, r));
  }
  // Snapshot for before-and-after comparison: every column of every version of the part as text,
  // then the row count of the whole last child table. An altered column, an extra version or a
  // leftover child row changes the string. A part without rows gives an empty first half.
  std::string dump(std::int64_t pn) {
    return h.exec("SELECT coalesce(string_agg(t::text, ';' ORDER BY version), '') FROM " +
                  std::string(Kind::table) + " t WHERE part_number = " + std::to_string(pn)) +
           "|" + h.exec("SELECT count(*) FROM " + std::string(Kind::last_child));
  }
  handler_harness h;
  px_token engineer, other, admin, visitor;
};

using kinds = ::testing::Types<material, document, supplier>;
// Runs every typed test once per kind. The test bodies reach fixture members through this->
// because their base class depends on the type parameter.
TYPED_TEST_SUITE(Replacing, kinds);

// Each step needs the state the one before it left: created and checked out, checked in, checked
// out by another as A.2, updated, undone back to A.1. Moving a step changes which refusal or
// success the later ones meet.
TYPED_TEST(Replacing, TheEditingWalkOfAPart) {
  using Kind = TypeParam;
  using record = typename Kind::record;
  // Creation: the first number of the prefix, A.1, design, checked out to
  // the caller whatever the record says.
  record first = this->created(this->engineer, Kind::sample());
  // Holds only while no part of the prefix exists: for material the expected number is that of
  // MAT0001.
  EXPECT_EQ(first.part_number, px_part_number(std::string(Kind::prefix) + "0001").to_int64());
  EXPECT_EQ(first.version, A1);
  EXPECT_EQ(first.release_status, px_part_release_status::DESIGN);
  EXPECT_EQ(first.check_status, px_part_check_status::CHECKED_OUT);
  EXPECT_EQ(first.modifier, "for_test_1");
  EXPECT_EQ(first.log, "first");
  ASSERT_EQ(first.files.size(), 1u);
  EXPECT_EQ(first.files[0].hash, hash_of(0xab));
  // Consecutive codes are consecutive integers, so the second part gets the first number plus one.
  // It stays in the table, which is why the query at the end filters by part number.
  EXPECT_EQ(this->created(this->engineer, Kind::sample()).part_number, first.part_number + 1);

  // A visitor creates nothing.
  EXPECT_EQ(
      this->h.callStatus(Kind::create, pack(Kind::create_op, this->visitor, std::string(), Kind::sample())),
      status(Kind::create_op, 2, "You have no right to perform this operation"));

  // Check-in by the holder: the stored record answers, checked in.
  record edit = first;
  // The log and the emptied file list must be taken over, proving that the children are replaced
  // and not merged. Release status and modifier are set to values the handler must disregard: the
  // reply still says design and for_test_1.
  edit.log = "second";
  edit.files.clear();
  edit.release_status = px_part_release_status::RELEASED;
  edit.modifier = "for_test_4";
  auto frames = this->replace(Kind::checkin, Kind::checkin_op, this->engineer, edit);
  auto in = quorvex_test::unpack<mx_full_record_reply<px_operation_type{Kind::checkin_op + 1}, record>>(
      frames.at(0));
  EXPECT_EQ(in.info.check_status, px_part_check_status::CHECKED_IN);
  EXPECT_EQ(in.info.release_status, px_part_release_status::DESIGN);
  EXPECT_EQ(in.info.modifier, "for_test_1");
  EXPECT_EQ(in.info.log, "second");
  EXPECT_TRUE(in.info.files.empty());

  // Check-out by another engineer, who then holds A.2.
  EXPECT_EQ(
      this->h.callStatus(Kind::checkout, pack(Kind::checkout_op, this->other, first.part_number, A1)).code,
      1u);
  // The checked-in record is reused with the new version number only, so it still says CHECKED_IN.
  // The update reply must nevertheless say CHECKED_OUT, as that state does not come from the
  // request.
  record a2 = in.info;
  a2.version = A2;
  // Update by someone else than the holder: refused.
  EXPECT_EQ(this->h.callStatus(Kind::update, pack(Kind::update_op, this->engineer, a2)).code, 2u);
  // Update by the holder keeps it checked out.
  frames = this->replace(Kind::update, Kind::update_op, this->other, a2);
  auto up = quorvex_test::unpack<mx_full_record_reply<px_operation_type{Kind::update_op + 1}, record>>(
      frames.at(0));
  EXPECT_EQ(up.info.version, A2);
  EXPECT_EQ(up.info.check_status, px_part_check_status::CHECKED_OUT);
  EXPECT_EQ(up.info.modifier, "for_test_2");

  // Undo: not by another engineer, but by an administrator.
  EXPECT_EQ(this->h.callStatus(Kind::undo, pack(Kind::undo_op, this->engineer, first.part_number, A2)).code,
            2u);
  EXPECT_EQ(this->h.callStatus(Kind::undo, pack(Kind::undo_op, this->admin, first.part_number, A2)).code, 1u);
  // Removing A.2 is not enough: the latest mark has to return to A.1, otherwise this query finds
  // no row and the part has no current version.
  EXPECT_EQ(this->h.exec("SELECT version FROM " + std::string(Kind::table) +
                         " WHERE is_latest AND part_number = " + std::to_string(first.part_number)),
            std::to_string(A1));
}

// The requests follow the part's state: first the refusals possible while it is checked out, then
// a real check-in for "not checked out", and last a changed release status for "not design".
TYPED_TEST(Replacing, CheckInAndUpdateRefusalsInTheirOrder) {
  using Kind = TypeParam;
  auto r = this->created(this->engineer, Kind::sample());
  const auto code_and_text = [&](px_handler handler, std::uint64_t op, const px_token& t,
                                 const typename Kind::record& rec) {
    return this->h.callStatus(handler, pack(op, t, rec));
  };
  // 999999 is a valid part number that no part has, so the answer comes from the lookup and not
  // from the range test.
  auto missing = r;
  missing.part_number = 999999;
  EXPECT_EQ(code_and_text(Kind::checkin, Kind::checkin_op, this->engineer, missing),
            status(Kind::checkin_op, 0, Kind::checkin_texts[0]));
  // 65001 is stored and the request names 65002: a version ahead of the newest one is refused as
  // not up to date as well.
  auto older = r;
  older.version = A2;
  EXPECT_EQ(code_and_text(Kind::checkin, Kind::checkin_op, this->engineer, older),
            status(Kind::checkin_op, 14, Kind::checkin_texts[1]));
  EXPECT_EQ(code_and_text(Kind::checkin, Kind::checkin_op, this->other, r),
            status(Kind::checkin_op, 2, Kind::checkin_texts[4]));
  // A record the table refuses (invalid JSON) changes nothing and is a
  // database failure for every kind (code 11).
  const std::string before = this->dump(r.part_number);
  auto bad = r;
  bad.unique_attribute = "not json";
  EXPECT_EQ(code_and_text(Kind::checkin, Kind::checkin_op, this->engineer, bad),
            status(Kind::checkin_op, 11, Kind::checkin_texts[5]));
  EXPECT_EQ(this->dump(r.part_number), before);
  // A failure at the last child row: the version stays exactly as it was.
  auto full = Kind::sample();
  full.part_number = r.part_number;
  full.version = r.version;
  // Without the INSERT right the handler's role fails at the last child, after the part's row has
  // been written. The answer is kept in a variable so that the right is restored before anything
  // is compared, since the check-in further down needs it.
  this->h.exec("REVOKE INSERT ON " + std::string(Kind::last_child) + " FROM qv_harness_tenant");
  const auto failed = code_and_text(Kind::checkin, Kind::checkin_op, this->engineer, full);
  this->h.exec("GRANT INSERT ON " + std::string(Kind::last_child) + " TO qv_harness_tenant");
  EXPECT_EQ(failed, status(Kind::checkin_op, 11, Kind::checkin_texts[5]));
  EXPECT_EQ(this->dump(r.part_number), before);

  ASSERT_EQ(this->replace(Kind::checkin, Kind::checkin_op, this->engineer, r).size(), 1u);
  EXPECT_EQ(code_and_text(Kind::checkin, Kind::checkin_op, this->engineer, r),
            status(Kind::checkin_op, 16, Kind::checkin_texts[2]));
  // 'O' marks the version checked out again, so the request passes that test and reaches the one
  // on the release status. With the row left checked in, the answer would be code 16 once more.
  this->h.exec("UPDATE " + std::string(Kind::table) + " SET release_status = 'U', check_status = 'O'");
  EXPECT_EQ(code_and_text(Kind::checkin, Kind::checkin_op, this->engineer, r),
            status(Kind::checkin_op, 15, Kind::checkin_texts[3]));
}

TYPED_TEST(Replacing, CreationWithAFileThatIsNotStoredLeavesNothing) {
  using Kind = TypeParam;
  // The first file is stored and the second is not, so the failure comes after a valid part row
  // and a valid file. The count of 0 shows that both are rolled back.
  auto r = Kind::sample();
  r.files = {file_of(0xab), file_of(0xcd)};
  EXPECT_EQ(this->h.callStatus(Kind::create, pack(Kind::create_op, this->engineer, std::string(), r)),
            status(Kind::create_op, 11, Kind::create_read_back));
  EXPECT_EQ(this->h.exec("SELECT count(*) FROM " + std::string(Kind::table)), "0");
  // A request that does not decode whole changes nothing either.
  const std::string header =
      pack(Kind::create_op, this->engineer, std::string(), std::string("not a record"));
  EXPECT_EQ(this->h.callStatus(Kind::create, header).code, 0u);
  EXPECT_EQ(this->h.exec("SELECT count(*) FROM " + std::string(Kind::table)), "0");
}

// The next number of the prefix is held by a part of another prefix: every
// attempt collides, and after the 1 s and 2 s pauses the creation gives up.
TEST(MaterialCreation, ANumberTakenElsewhereAndARowTheTableRefuses) {
  handler_harness h;
  QUORVEX_REQUIRE_DATABASE(h.database());
  const px_token engineer = h.login("for_test_1", 8);
  h.exec(
      "INSERT INTO tbl_file (BLAKE2b, file_size, extend_name, mount_location) VALUES "
      "(decode(repeat('ab', 32), 'hex'), 3, 'pdf', 'x')");
  // This row has the integer of MAT0001 and version 65001 but the prefix ELSE. As no part has the
  // prefix MAT, numbering starts at MAT0001 and meets this row, and a repeated attempt arrives at
  // the same number.
  h.exec(
      "INSERT INTO tbl_material (part_number, prefix, version, template, release_status, check_status, "
      "modifier, life_cycle, unit, name, model, product, description, key_word) VALUES (" +
      std::to_string(px_part_number("MAT0001").to_int64()) +
      ", 'ELSE', 65001, 'P', 'D', 'I', 'admin', 'A', 1, "
      "'n', 'm', 'p', 'd', 'k')");
  auto r = material::sample();
  EXPECT_EQ(
      h.callStatus(material::create, pack(500u, engineer, std::string(), r)),
      status(500, 0,
             "8b1d946f_1962_470f_b103_5ee6527c5018:Unable to generate the material code with the specified "
             "prefix"));
  // A fresh prefix rules out the collision, leaving the template as the reason for the refusal. It
  // must be answered with 11, not with the numbering text.
  r.prefix = "MBT";
  r.part_template = px_mat_template{'Q'};  // not a template of the table
  EXPECT_EQ(h.callStatus(material::create, pack(500u, engineer, std::string(), r)),
            status(500, 11, "ec5bb4a4_ed40_48cd_b61a_9f0ac6b79679:Failed to insert data into tbl_material"));
  // One line in total for both creations: the collisions do not log this text, and the refused row
  // is tried once and not repeated like a taken number.
  EXPECT_EQ(h.logLines("Error to execute sql,msg=").size(), 1u);
  EXPECT_EQ(h.exec("SELECT count(*) FROM tbl_material"), "1");
}

TYPED_TEST(Replacing, UpdateRefusalsAndAVanishedVersion) {
  using Kind = TypeParam;
  auto r = this->created(this->engineer, Kind::sample());
  const auto update = [&](const px_token& t, const typename Kind::record& rec) {
    return this->h.callStatus(Kind::update, pack(Kind::update_op, t, rec));
  };
  auto older = r;
  older.version = A2;
  EXPECT_EQ(update(this->engineer, older), status(Kind::update_op, 14, Kind::update_texts[0]));
  EXPECT_EQ(update(this->other, r), status(Kind::update_op, 2, Kind::update_texts[2]));
  // An ordinary if is enough, since the body compiles for every kind and is merely not run for the
  // other two. The space at the end of the searched text is part of the log line.
  if (std::is_same_v<Kind, material>) {
    EXPECT_EQ(this->h
                  .logLines("update part number=" + std::to_string(r.part_number) +
                            ",The newest version is 65001,but the version to updated is 65002 ")
                  .size(),
              1u);
  }
  // The version vanishes between the tests and the delete (a concurrent
  // undo): the delete removes no row, so nothing is stored.
  const std::string before = this->dump(r.part_number);
  // In PostgreSQL a BEFORE DELETE row trigger that returns NULL skips the row without an error.
  // The handler's delete therefore succeeds with zero rows, just as if the version had already
  // gone.
  this->h.exec("CREATE FUNCTION tf_skip() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NULL; END$$");
  this->h.exec("CREATE TRIGGER trg_skip BEFORE DELETE ON " + std::string(Kind::table) +
               " FOR EACH ROW EXECUTE FUNCTION tf_skip()");
  const auto vanished = update(this->engineer, r);
  // Dropped before the comparisons because the later check-in must be able to delete. The trigger
  // goes first, as the function cannot be dropped while a trigger uses it.
  this->h.exec("DROP TRIGGER trg_skip ON " + std::string(Kind::table) + "; DROP FUNCTION tf_skip()");
  // A delete that finds no row is answered with code 0, not with the 11 of a failed statement. As
  // the trigger kept the old row, an unchanged dump shows that no second row or child was added.
  EXPECT_EQ(vanished, status(Kind::update_op, 0, Kind::update_texts[3]));
  EXPECT_EQ(this->dump(r.part_number), before);

  ASSERT_EQ(this->replace(Kind::checkin, Kind::checkin_op, this->engineer, r).size(), 1u);
  EXPECT_EQ(update(this->engineer, r), status(Kind::update_op, 16, Kind::update_texts[1]));
}

TYPED_TEST(Replacing, ANewVersionIsStoredWholeOrNotAtAll) {
  using Kind = TypeParam;
  auto r = this->created(this->engineer, Kind::sample());
  ASSERT_EQ(this->replace(Kind::checkin, Kind::checkin_op, this->engineer, r).size(), 1u);
  const std::string before = this->dump(r.part_number);
  auto next = Kind::sample();
  next.part_number = r.part_number;
  next.version = A2;
  next.release_status = px_part_release_status::DESIGN;
  next.check_status = px_part_check_status::CHECKED_OUT;
  // With if constexpr the branch is discarded for the other kinds, so their records need no member
  // preferred_rank.
  if constexpr (std::is_same_v<Kind, material>) next.preferred_rank = px_part_preferred_rank::OPTIONAL;
  next.files.push_back(file_of(0xcd));  // not a stored file: the last child fails
  EXPECT_EQ(this->h.callStatus(Kind::new_version, pack(Kind::new_version_op, this->engineer, next)),
            status(Kind::new_version_op, 11, Kind::new_version_failed));
  EXPECT_EQ(this->dump(r.part_number), before);
  ASSERT_EQ(this->h.logLines("Failed to insert data into tbl_").size(), 1u);  // the file, not the row
  // The same request without the unknown file must now succeed. This shows that the file was the
  // sole obstacle and that the failed attempt left no A.2 row in the way.
  next.files.pop_back();
  EXPECT_EQ(this->h.callStatus(Kind::new_version, pack(Kind::new_version_op, this->engineer, next)).code, 1u);
  // Reads as version:latest:modifier. A.1 has lost the latest mark and A.2 has it. The modifier is
  // the caller even for material, whose sample says for_test_5.
  EXPECT_EQ(
      this->h.exec("SELECT string_agg(version || ':' || left(is_latest::text, 1) || ':' || modifier, ',' "
                   "ORDER BY version) FROM " +
                   std::string(Kind::table) + " WHERE part_number = " + std::to_string(r.part_number)),
      "65001:f:for_test_1,65002:t:for_test_1");
}

TYPED_TEST(Replacing, ALatestMarkThatCannotBeClearedIsOneFailureLoggedOnce) {
  // The upkeep's own line goes to the log, and no second line for the
  // statements that the aborted transaction would refuse after it.
  using Kind = TypeParam;
  const auto r = this->created(this->engineer, Kind::sample());
  const std::string before = this->dump(r.part_number);
  // Without the UPDATE right the handler cannot clear the latest mark of the stored versions.
  // PostgreSQL then refuses every further statement of the transaction, so carrying on would log
  // follow-up errors that hide the real cause.
  this->h.exec("REVOKE UPDATE ON " + std::string(Kind::table) + " FROM qv_harness_tenant");
  const auto answer = this->h.callStatus(Kind::checkin, pack(Kind::checkin_op, this->engineer, r));
  this->h.exec("GRANT UPDATE ON " + std::string(Kind::table) + " TO qv_harness_tenant");
  EXPECT_EQ(answer, status(Kind::checkin_op, 11, Kind::checkin_texts[5]));
  EXPECT_EQ(this->dump(r.part_number), before);
  const std::vector<std::string> upkeep = this->h.logLines("Failed to set part all version to old,ErrMsg:");
  ASSERT_EQ(upkeep.size(), 1u) << this->h.logs().text();
  // The single line has to carry the database's own reason, so that the log tells a missing right
  // from other causes.
  EXPECT_NE(upkeep.front().find("permission denied"), std::string::npos) << upkeep.front();
  EXPECT_TRUE(this->h.logLines("Failed to insert data into tbl_").empty()) << this->h.logs().text();
}

TYPED_TEST(Replacing, ARowTheTableRefusesIsADatabaseFailure) {
  // Code 11 for every kind: a client that reads 8 logs in again and retries
  // for ever.
  using Kind = TypeParam;
  auto r = Kind::sample();
  // The invalid JSON makes the part's own row fail, so the answer is the insert text. A missing
  // file, which fails later, gets the read-back text under the same code 11.
  r.unique_attribute = "not json";
  EXPECT_EQ(this->h.callStatus(Kind::create, pack(Kind::create_op, this->engineer, std::string(), r)),
            status(Kind::create_op, 11, Kind::create_insert_failed));
  EXPECT_EQ(this->h.exec("SELECT count(*) FROM " + std::string(Kind::table)), "0");
}

TYPED_TEST(Replacing, ARowRefusedOnCheckInOrUpdateIsLoggedAsItsKindLogsIt) {
  using Kind = TypeParam;
  // One record serves both rounds: the refused check-in is rolled back, so the part is still
  // checked out to the engineer when the update is tried.
  auto bad = this->created(this->engineer, Kind::sample());
  bad.unique_attribute = "not json";
  const std::uint64_t ops[2] = {Kind::checkin_op, Kind::update_op};
  const px_handler handlers[2] = {Kind::checkin, Kind::update};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(this->h.callStatus(handlers[i], pack(ops[i], this->engineer, bad)).code, 11u);
    const std::vector<std::string> all = this->h.logLines("Failed to insert data into tbl_");
    if (Kind::refused_row_logs[i] == nullptr) {
      EXPECT_TRUE(all.empty()) << this->h.logs().text();
      continue;
    }
    // Log lines add up over the rounds: one after the check-in, two after the update. The newest
    // is therefore at the back, and a line logged twice would break the count.
    ASSERT_EQ(all.size(), static_cast<std::size_t>(i + 1)) << this->h.logs().text();
    // rfind with position 0 can match only at the start, so this tests that the line begins with
    // the level.
    EXPECT_EQ(all.back().rfind(Kind::refused_row_level, 0), 0u) << all.back();
    EXPECT_NE(all.back().find(Kind::refused_row_logs[i]), std::string::npos) << all.back();
    EXPECT_NE(all.back().find("invalid input syntax for type json"), std::string::npos) << all.back();
  }
}

TYPED_TEST(Replacing, NumbersAndVersionsOutsideTheirTypesStoreNothing) {
  using Kind = TypeParam;
  constexpr std::int64_t last = px_part_number::m_max_value;
  const std::string number_fault = "3a6f1c2e_8d47_4b09_a5e3_61c0d9f27b84:The member ";
  const std::string version_fault = "c81e0b5d_2f96_4a7c_b3d1_0e5a47f9c263:The member version holds ";
  auto r = this->created(this->engineer, Kind::sample());
  const auto count = [&] { return this->h.exec("SELECT count(*) FROM " + std::string(Kind::table)); };
  const std::string rows_before = count(), before = this->dump(r.part_number);
  // One request key with a single fault: either the number or the version is out of range and the
  // other is valid, so the expected beginning of the message is unambiguous.
  struct key_case {
    const char* name;
    std::int64_t part_number;
    std::int32_t version;
    std::string fault;
  };
  // The versions probe the packing: 65000 is 'A' with minor 0, below the first minor 1, and 73001
  // is 'I' (73) with minor 1, a letter that versions may not use. last + 1 is the first number
  // above the valid range.
  const key_case cases[] = {
      {"negative number", -5, A2, number_fault + "part_number holds -5, outside the part numbers 0 to"},
      {"thirteen characters", last + 1, A2, number_fault + "part_number holds " + std::to_string(last + 1)},
      {"negative version", r.part_number, -7, version_fault + "-7"},
      {"minor 0", r.part_number, 65000, version_fault + "65000"},
      {"letter I", r.part_number, 73001, version_fault + "73001"},
  };
  // Accepts a code 0 answer that starts with the fault and ends by saying that nothing was stored.
  // The middle is left open, and EXPECT_PRED2 prints the reply and the expected fault when it
  // fails.
  const auto refused = [](const mx_executeInfo& reply, const std::string& fault) {
    return reply.code == 0 && reply.message.rfind(fault, 0) == 0 &&
           reply.message.ends_with("; nothing was stored");
  };
  for (const key_case& c : cases) {
    auto next = Kind::sample();
    next.part_number = c.part_number;
    next.version = c.version;
    EXPECT_PRED2(refused,
                 this->h.callStatus(Kind::new_version, pack(Kind::new_version_op, this->engineer, next)),
                 c.fault)
        << c.name;
    // The range test has to come before the lookup: part number -5 does not exist, so a handler
    // that searched first would answer "Failed to query data" instead of naming the member.
    auto edit = r;
    edit.part_number = c.part_number;
    edit.version = c.version;
    EXPECT_PRED2(refused, this->h.callStatus(Kind::checkin, pack(Kind::checkin_op, this->engineer, edit)),
                 c.fault)
        << c.name;
    EXPECT_PRED2(refused, this->h.callStatus(Kind::update, pack(Kind::update_op, this->engineer, edit)),
                 c.fault)
        << c.name;
  }
  // The stubs' part numbers, in every operation that stores them.
  for (auto [member, stub] : Kind::stubs_out_of_range()) {
    EXPECT_PRED2(refused, this->h.callStatus(Kind::create, pack(Kind::create_op, this->engineer, "", stub)),
                 number_fault + member + " holds ")
        << member;
    stub.part_number = r.part_number;
    stub.version = r.version;
    EXPECT_PRED2(refused, this->h.callStatus(Kind::checkin, pack(Kind::checkin_op, this->engineer, stub)),
                 number_fault + member + " holds ")
        << member;
    stub.version = A2;
    EXPECT_PRED2(refused,
                 this->h.callStatus(Kind::new_version, pack(Kind::new_version_op, this->engineer, stub)),
                 number_fault + member + " holds ")
        << member;
  }
  // The largest number leaves its prefix no next number: a new version
  // holding it would refuse every later creation of the prefix.
  auto top = Kind::sample();
  // last itself is within the range, so this request passes the range test and is refused by a
  // separate rule with its own text.
  top.part_number = last;
  top.version = A1;
  const auto top_reply =
      this->h.callStatus(Kind::new_version, pack(Kind::new_version_op, this->engineer, top));
  EXPECT_EQ(top_reply.code, 0u);
  EXPECT_TRUE(top_reply.message.starts_with("5d29a7e4_0c3b_4f81_9e6a_b7f4125c8d03:")) << top_reply.message;
  // The count covers the whole table and would reveal a row stored under -5 or last, which the
  // dump of r alone cannot show.
  EXPECT_EQ(count(), rows_before);
  EXPECT_EQ(this->dump(r.part_number), before);

  // The prefix still numbers on; creation ignores the record's own number
  // and version, whatever they hold.
  auto odd = Kind::sample();
  odd.part_number = -5;
  odd.version = 0;
  // Getting the very next number also shows that none of the refused requests used one up.
  EXPECT_EQ(this->created(this->engineer, odd).part_number, r.part_number + 1);
}

// A material whose BOM names two parts with descriptions of 1.1 MB: its
// record does not fit a send slot of 2 MiB.
class OversizedReply : public Replacing<material> {
 protected:
  void SetUp() override {
    Replacing<material>::SetUp();
    // A failure or skip in the base set-up returns from that function only. Without this test the
    // inserts below would run without a usable database.
    if (HasFatalFailure() || IsSkipped()) return;
    // The prefix BIG keeps these two rows out of the numbering of MAT, so the parts created by the
    // test are numbered as usual.
    for (int child : {701, 702})
      h.exec(
          "INSERT INTO tbl_material (part_number, prefix, version, template, release_status, check_status, "
          "modifier, life_cycle, unit, name, model, product, description, key_word) VALUES (" +
          std::to_string(child) +
          ", 'BIG', 65001, 'P', 'D', 'I', 'admin', 'D', 1, 'n', 'm', 'p', "
          "repeat('x', 1100000), 'k')");
  }
  // Takes the record by value and replaces its BOM, so the caller's record stays small and can be
  // used again for a check-in that fits.
  static mx_mat_all_info with_big_bom(mx_mat_all_info r) {
    r.bom.assign(2, {});
    r.bom[0].child.part_number = 701;
    r.bom[1].child.part_number = 702;
    for (auto& line : r.bom) line.quantity = px_dosage::from_raw(1'000'000);
    return r;
  }
  // Version and check status of the part, then the number of its own BOM lines, for example
  // 65001I|0. Counting by parent shows whether a refused request left lines under this part.
  std::string state(std::int64_t pn) {
    return h.exec("SELECT string_agg(version || check_status, ',') FROM tbl_material WHERE part_number = " +
                  std::to_string(pn)) +
           "|" + h.exec("SELECT count(*) FROM tbl_bom WHERE parent_pn = " + std::to_string(pn));
  }
  const mx_executeInfo too_large(std::uint64_t op) {
    return status(op, 11, std::string(px_replyTooLargeNothingStoredText));
  }
};

TEST_F(OversizedReply, IsAnsweredAsSuchAndStoresNothing) {
  const std::string rows = h.exec("SELECT count(*) FROM tbl_material");
  // The creation has to be undone although the database accepted every row: the caller never
  // receives the new number, so a stored part would remain unknown to it.
  EXPECT_EQ(
      h.callStatus(material::create, pack(500u, engineer, std::string(), with_big_bom(material::sample()))),
      too_large(500));
  EXPECT_EQ(h.exec("SELECT count(*) FROM tbl_material"), rows);

  auto r = created(engineer, material::sample());
  const std::string before = state(r.part_number);
  // The record is valid for both operations, so the reply's size is the one reason to refuse.
  // State is compared after each, because the update needs the part still checked out after the
  // refused check-in.
  for (auto [handler, op] : {std::pair{material::checkin, 1000u}, std::pair{material::update, 1100u}}) {
    EXPECT_EQ(h.callStatus(handler, pack(op, engineer, with_big_bom(r))), too_large(op)) << op;
    EXPECT_EQ(state(r.part_number), before) << op;
  }
  // The version is still checked out: a check-in whose reply fits goes on.
  ASSERT_EQ(replace(material::checkin, 1000, engineer, r).size(), 1u);
  EXPECT_EQ(state(r.part_number), "65001I|0");
}

}  // namespace
