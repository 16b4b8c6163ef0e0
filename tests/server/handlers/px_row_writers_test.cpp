// The child-row writers and the part-row insert against the real schema.
#include "server/handlers/px_row_writers.h"

#include <gtest/gtest.h>

#include "server/handlers/px_part_row.h"
#include "tests/console/schema/initialised_database.h"
#include "tests/server/runtime/log_capture.h"

namespace {

using quorvex_test::log_capture;

constexpr int A1 = 65001;
// The part-row test compares failure().site with the addresses of these two, so insertPartRow has
// to hand back a pointer to the object it was given. A copy with the same text would not match.
// Being at namespace scope, they outlive each failure that points at them.
constexpr px_site k_refused{{}, "refused"}, k_taken{{}, "taken"};

// One repeated byte makes a hash that is easy to match in SQL: hash_of(0x11) equals the row SetUp
// stores by decoding '11' repeated 32 times.
px_BLAKE2bHash hash_of(unsigned char fill) {
  std::array<unsigned char, px_BLAKE2bHash::m_size> bytes{};
  bytes.fill(fill);
  return px_BLAKE2bHash(bytes);
}

// Size and extension equal those of the rows SetUp puts in tbl_file, so the fill alone decides
// whether the file is known: 0x11 and 0x22 are stored there, 0x33 is not.
mx_mat_as_file_info file_of(unsigned char fill, const std::string& name) {
  mx_mat_as_file_info file;
  file.original_name = name;
  file.file_size = 99;
  file.extend_name = "pdf";
  file.hash = hash_of(fill);
  return file;
}

// The quantity is given as a raw count of millionths, so 1'500'000 reads back from tbl_bom as
// 1.500000 and 1 as 0.000001.
mx_mat_bom_info bom_line(std::int64_t child, std::int64_t millionths,
                         std::vector<std::int64_t> substitutes = {}) {
  mx_mat_bom_info line;
  line.child.part_number = child;
  line.child.version = 12345;  // not written: a line names a part, not a version
  line.quantity = px_dosage::from_raw(millionths);
  line.explicit_substitutes = std::move(substitutes);
  return line;
}

// Each test starts with one material (10), one document (20) and one supplier (30), all at version
// A1, and two stored files. Other owner numbers, such as 11 or 21, do not exist until a test
// inserts them, and the tests use them for that reason.
class RowWriters : public quorvex_test::initialised_database_test {
 protected:
  void SetUp() override {
    initialised_database_test::SetUp();
    // Without a connection there is nothing to insert into, so the seeding is left out.
    if (conn() == nullptr) return;
    insert_part("material", 10, A1);
    insert_part("document", 20, A1);
    insert_part("supplier", 30, A1);
    // File rows need a stored hash to refer to. The fill 0x11 becomes the text '11', repeated to
    // 64 hex digits, which decodes to 32 bytes.
    for (unsigned char fill : {0x11, 0x22})
      exec("INSERT INTO tbl_file (BLAKE2b, file_size, extend_name, mount_location) VALUES (decode(repeat('" +
           hex(fill) + "', 32), 'hex'), 99, 'pdf', 'x')");
  }
  // The braces build a string of two characters, high digit first: 0x2f gives "2f".
  static std::string hex(unsigned char fill) {
    const char* digits = "0123456789abcdef";
    return {digits[fill >> 4], digits[fill & 15]};
  }
  // The count comes back as text, so adding counts joins their digits instead of summing them:
  // three empty tables give "000", and one row in each gives "111". A wrong count therefore shows
  // which table it came from.
  std::string count(const std::string& from_where) { return scalar("SELECT count(*) FROM " + from_where); }
  // Runs a writer that must fail, then undoes the aborted work.
  template <typename Writer>
  px_done failing(Writer writer) {
    // PostgreSQL refuses further statements in a transaction after an error until it is rolled
    // back. Returning to the savepoint lifts that and keeps the rows written before it. SAVEPOINT
    // needs an open transaction, and a writer that succeeds unexpectedly is undone as well.
    exec("SAVEPOINT failing");
    px_done result = writer();
    exec("ROLLBACK TO SAVEPOINT failing");
    return result;
  }
};

TEST_F(RowWriters, LogWritersSkipAnEmptyTextAndWriteOneRowOtherwise) {
  using namespace work_new;
  EXPECT_TRUE(insert_new_record_into_tbl_material_log(conn(), 10, A1, ""));
  EXPECT_TRUE(insert_new_record_into_tbl_document_log(conn(), 20, A1, ""));
  EXPECT_TRUE(insert_new_record_into_tbl_supplier_log(conn(), 30, A1, ""));
  EXPECT_EQ(count("tbl_material_log") + count("tbl_document_log") + count("tbl_supplier_log"), "000");
  // A different text for each writer shows in the joined result that all three arrived, each once.
  EXPECT_TRUE(insert_new_record_into_tbl_material_log(conn(), 10, A1, "x"));
  EXPECT_TRUE(insert_new_record_into_tbl_document_log(conn(), 20, A1, "y"));
  EXPECT_TRUE(insert_new_record_into_tbl_supplier_log(conn(), 30, A1, "z"));
  EXPECT_EQ(
      scalar("SELECT string_agg(full_log, '') FROM (SELECT full_log FROM tbl_material_log UNION ALL "
             "SELECT full_log FROM tbl_document_log UNION ALL SELECT full_log FROM tbl_supplier_log) l"),
      "xyz");
}

// A list goes in one statement: one unknown hash refuses the whole list. The
// failure is handed up unlogged; answering it writes the writer's one line.
TEST_F(RowWriters, AFileListWithAnUnknownHashFailsWholeAndLogsOnceWhenAnswered) {
  using namespace work_new;
  // An empty list counts as success. The vector type is spelled out because bare braces would not
  // say which overload is meant.
  EXPECT_TRUE(insert_new_record_into_tbl_supplier_file(conn(), 30, A1, std::vector<mx_sup_as_file_info>{}));
  EXPECT_TRUE(insert_new_record_into_tbl_document_file(conn(), 20, A1, file_of(0x11, "d")));
  EXPECT_EQ(scalar("SELECT original_name || '.' || extend_name || ':' || encode(BLAKE2b, 'hex') FROM "
                   "tbl_document_file"),
            "d.pdf:" + std::string(64, '1'));
  log_capture capture;
  // The unknown hash 0x33 stands between two known ones, so a writer that inserted row by row
  // would already have stored "a" before failing.
  const px_done refused = failing([&] {
    return insert_new_record_into_tbl_material_file(
        conn(), 10, A1, std::vector{file_of(0x11, "a"), file_of(0x33, "b"), file_of(0x22, "c")});
  });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(capture.lines().empty()) << capture.text();
  // The failure carries its site, level and detail, which is all that logSite needs to write the
  // line later.
  logSite(*refused.failure().site, refused.failure().level, refused.failure().detail);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u) << capture.text();
  // Searching with rfind from position 0 matches only at the start of the line. The database's own
  // text after the arrow is left out of the comparison.
  EXPECT_EQ(lines[0].rfind(
                "C af565e7e_3868_46a9_85b5_cd50c1178378:Failed to insert data into tbl_material_file->", 0),
            0u)
      << lines[0];
  // The file with hash 0x11 goes in alone, which leaves the unknown hash as the cause of the
  // refusal above.
  EXPECT_TRUE(insert_new_record_into_tbl_material_file(conn(), 10, A1, std::vector{file_of(0x11, "a")}));
}

TEST_F(RowWriters, LinksNameThePartByNumberOnly) {
  using namespace work_new;
  mx_mat_as_doc_info doc;
  doc.part_number = 424242;  // no such document: links carry no key on it
  EXPECT_TRUE(insert_new_record_into_tbl_material_document_link(conn(), 10, A1, doc));
  EXPECT_TRUE(insert_new_record_into_tbl_material_supplier_link(conn(), 10, A1, 30));
  EXPECT_TRUE(insert_new_record_into_tbl_document_supplier_link(conn(), 20, A1, 30));
  EXPECT_EQ(count("tbl_material_document_link WHERE doc_pn = 424242") +
                count("tbl_material_supplier_link WHERE sup_pn = 30") +
                count("tbl_document_supplier_link WHERE sup_pn = 30"),
            "111");
  // The same document linked to the same part version a second time is refused.
  EXPECT_FALSE(
      failing([&] { return insert_new_record_into_tbl_material_document_link(conn(), 10, A1, doc); }));
  // Lists: every number once, nothing for an empty list, nothing at all when
  // one of them is refused.
  mx_mat_as_doc_info other = doc;
  other.part_number = 424241;
  EXPECT_TRUE(
      insert_new_record_into_tbl_material_document_link(conn(), 10, A1, std::vector<mx_mat_as_doc_info>{}));
  EXPECT_TRUE(insert_new_record_into_tbl_material_document_link(conn(), 10, A1, std::vector{other}));
  // Both links are already stored by now, doc singly and other through a list.
  EXPECT_FALSE(failing([&] {
    return insert_new_record_into_tbl_material_document_link(conn(), 10, A1, std::vector{doc, other});
  }));
  // The two rows are 424242 and 424241; neither the empty list nor the refused one added any.
  EXPECT_EQ(count("tbl_material_document_link"), "2");
  // The owner is checked, unlike the linked number: there is no document 21.
  EXPECT_FALSE(
      failing([&] { return insert_new_record_into_tbl_document_supplier_link(conn(), 21, A1, 30); }));
}

TEST_F(RowWriters, BomLinesKeepQuantityAndSubstitutes) {
  using namespace work_new;
  EXPECT_TRUE(insert_new_record_into_tbl_bom(conn(), 10, A1, {}));
  EXPECT_TRUE(insert_new_record_into_tbl_bom(
      conn(), 10, A1,
      {bom_line(100, 1'500'000), bom_line(101, 1, {7, 5}), bom_line(102, 123'456'789'000'000)}));
  // The largest accepted value here has nine digits before the point: 123'456'789'000'000
  // millionths are 123456789.000000. Substitutes keep the order given, {7,5}, and an empty list is
  // stored as null.
  EXPECT_EQ(
      scalar("SELECT string_agg(child_pn || ':' || quantity || ':' || coalesce(explicit_substitutes::text, "
             "'null'), ',' ORDER BY child_pn) FROM tbl_bom"),
      "100:1.500000:null,101:0.000001:{7,5},102:123456789.000000:null");
  struct refused {
    const char* why;
    std::vector<mx_mat_bom_info> lines;
  };
  // Each case breaks one rule and runs in its own savepoint, so no case sees rows of another.
  // 1'000'000'000'000'000 millionths are 1000000000, one digit more than the column takes.
  const refused cases[] = {
      {"zero quantity", {bom_line(200, 0)}},
      {"negative quantity", {bom_line(201, -1)}},
      {"ten digits before the point", {bom_line(202, 1'000'000'000'000'000)}},
      {"child among its substitutes", {bom_line(203, 1, {203})}},
      {"same child twice", {bom_line(204, 1), bom_line(204, 2)}},
      {"the owner as its own child", {bom_line(10, 1)}},
      {"the owner among the substitutes", {bom_line(206, 1, {207, 10})}},
      {"no such owner", {}},
  };
  for (const auto& c : cases) {
    // An empty list is accepted by the writer and could not be refused itself, so here it marks
    // the last case, which sends a valid line for the missing owner 11.
    const bool no_owner = c.lines.empty();
    EXPECT_FALSE(failing([&] {
      return insert_new_record_into_tbl_bom(conn(), no_owner ? 11 : 10, A1,
                                            no_owner ? std::vector{bom_line(205, 1)} : c.lines);
    })) << c.why;
  }
}

// The children go in one order and stop at the first refusal, which names
// its writer's table and is answered with the caller's reply text: a later
// writer on the aborted transaction would name its own table instead.
TEST_F(RowWriters, ChildRowsStopAtTheFirstRefusalAndTakeTheCallersReply) {
  mx_mat_all_info m;
  m.log = "first";
  m.files = {file_of(0x11, "a")};
  m.docs.resize(2);
  m.docs[0].part_number = m.docs[1].part_number = 20;  // the same link twice
  // This line is valid, and so are the log and the file, so the doubled link is the only reason
  // for a refusal.
  m.bom = {bom_line(100, 1)};
  const px_done refused =
      failing([&] { return work_new::writeChildRows(conn(), m, 10, A1, "caller's reply"); });
  ASSERT_FALSE(refused);
  const px_failure& failure = refused.failure();
  // The first 36 characters of the log text are the identifier: 32 hex digits and four
  // underscores.
  EXPECT_EQ(failure.site->log.substr(0, 36), "a1e41f66_f2eb_4dee_9a29_5c159be378ea") << failure.site->log;
  EXPECT_NE(failure.detail.find("duplicate key"), std::string::npos) << failure.detail;
  EXPECT_EQ(failure.replyText(), "caller's reply");
  EXPECT_EQ(failure.code(), px_result_code::DATABASE_FAILED);

  // With one link left the same record goes in whole. The log and file rows of the first attempt
  // were undone by failing, so each of the four tables holds exactly one row.
  m.docs.pop_back();
  ASSERT_TRUE(work_new::writeChildRows(conn(), m, 10, A1, "caller's reply"));
  EXPECT_EQ(count("tbl_material_log") + count("tbl_material_file") + count("tbl_material_document_link") +
                count("tbl_bom"),
            "1111");
}

TEST_F(RowWriters, PartRowTakesEveryColumnFromTheRecordButTheModifier) {
  mx_mat_all_info m;
  m.part_number = 11;
  m.prefix = "MAT";
  m.version = 66002;
  m.part_template = px_mat_template{'W'};
  m.release_status = px_part_release_status::RELEASED;
  m.check_status = px_part_check_status::CHECKED_IN;
  // This value must not be stored: the row takes the modifier passed as an argument, for_test_1.
  m.modifier = "admin";
  m.life_cycle = px_part_life_cycle{'A'};
  m.preferred_rank = px_part_preferred_rank::SUPERIOR;
  m.unit = 7;
  m.name = "n";
  m.model = "m";
  m.product = "p";
  m.description = "d";
  m.key_word = "k";
  m.unique_attribute = R"({"a": 1})";
  ASSERT_TRUE(work_new::insertPartRow(conn(), m, "for_test_1", {k_refused, k_taken}));
  // concat_ws leaves out nulls, so a column that was not written would shorten the text and fail
  // the comparison. The last two flags are not set by this test; a new row is expected to be
  // latest but not released latest, even with status RELEASED.
  EXPECT_EQ(
      scalar("SELECT concat_ws('|', prefix, version, template, release_status, check_status, modifier, "
             "life_cycle, preferred_rank, unit, name, model, product, description, key_word, "
             "unique_attribute, is_latest, is_released_latest) FROM tbl_material WHERE part_number = 11"),
      "MAT|66002|W|R|I|for_test_1|A|S|7|n|m|p|d|k|{\"a\": 1}|t|f");

  mx_sup_all_info s;
  s.part_number = 31;
  s.version = A1;
  s.part_template = px_sup_template::MANUFACTURE;
  s.release_status = px_part_release_status::DESIGN;
  s.check_status = px_part_check_status::CHECKED_OUT;
  s.contact = "";  // not JSON
  s.unique_attribute = "{}";
  const px_done refused = failing([&] {
    return work_new::insertPartRow(conn(), s, "admin", {k_refused, k_taken});
  });
  ASSERT_FALSE(refused);
  // A refusal other than a key in use takes the first site of the list.
  EXPECT_EQ(refused.failure().site, &k_refused);
  EXPECT_FALSE(refused.failure().detail.empty());
  s.contact = "[]";
  EXPECT_TRUE(work_new::insertPartRow(conn(), s, "admin", {k_refused}));
  // A key in use is told from other refusals; without a site of its own it
  // is one of them.
  const px_done taken = failing([&] {
    // The supplier stored just above is sent again with the same number and version, which now
    // hits the key and selects the second site.
    return work_new::insertPartRow(conn(), s, "admin", {k_refused, k_taken});
  });
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.failure().site, &k_taken);
  EXPECT_EQ(failing([&] { return work_new::insertPartRow(conn(), s, "admin", {k_refused}); }).failure().site,
            &k_refused);
  mx_doc_all_info d;
  d.part_number = 21;
  d.version = A1;
  d.part_template = px_doc_template{'a'};
  d.release_status = px_part_release_status::DESIGN;
  d.check_status = px_part_check_status::CHECKED_OUT;
  d.unique_attribute = "{}";
  EXPECT_TRUE(work_new::insertPartRow(conn(), d, "admin", {k_refused}));
  // The template letter keeps its case: 'a' is not stored as 'A'.
  EXPECT_EQ(scalar("SELECT template FROM tbl_document WHERE part_number = 21"), "a");
}

}  // namespace
