// Full records read and written set-based: the statements a full record
// (1300, readAllInfo) and a 10-line check-in with its read-back cost,
// counted on the wire of the tenant connection (libpq's trace); the order of
// BOM lines and links as the tables hold them; and the site a statement over
// two tables fails with.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "server/handlers/px_part_read_texts.h"
#include "server/handlers/px_part_readers.h"
#include "server/handlers/px_work_checkin.h"
#include "server/handlers/px_work_new.h"
#include "server/handlers/px_work_query.h"
#include "server/protocol/px_change_messages.h"
#include "server/protocol/px_creation_messages.h"
#include "server/protocol/px_query_messages.h"
#include "tests/support/handler_harness.h"

namespace {

using quorvex_test::pack;
using quorvex_test::unpack;

constexpr int A1 = 65001;
constexpr long long P = 1001, LEAF_PARENT = 2005, DOC_A = 3001, DOC_B = 3002, SUP = 4001;
// BOM children in the order the client lists them: not the numbers' order.
const std::vector<long long> k_children = {2010, 2001, 2009, 2002, 2008, 2003, 2007, 2004, 2006, 2005};

// Statements sent on a connection while the trace lives: one Execute message
// per extended-protocol statement, one Query per simple one.
class statement_trace {
 public:
  explicit statement_trace(PGconn* conn) : conn_(conn), file_(open_memstream(&buffer_, &size_)) {
    PQtrace(conn_, file_);
    PQsetTraceFlags(conn_, PQTRACE_SUPPRESS_TIMESTAMPS);
  }
  ~statement_trace() {
    PQuntrace(conn_);
    std::fclose(file_);
    std::free(buffer_);
  }
  statement_trace(const statement_trace&) = delete;
  statement_trace& operator=(const statement_trace&) = delete;

  int statements() {
    std::fflush(file_);
    std::istringstream lines(std::string(buffer_, size_));
    int count = 0;
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("F\t", 0) == 0 &&
          (line.find("\tExecute\t") != std::string::npos || line.find("\tQuery\t") != std::string::npos))
        ++count;
    return count;
  }

 private:
  PGconn* conn_;
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  FILE* file_;
};

std::string hex_of(int n) {
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02x", n);
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += digits;
  return hex;
}

class RecordStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEX_REQUIRE_DATABASE(h_.database());
    engineer_ = h_.login("for_test_1", 8);
    for (const long long child : k_children) part("tbl_material", child, "'A', 3, 'c', 'm', 'p', 'd', 'k'");
    part("tbl_material", 2011, "'A', 3, 'c', 'm', 'p', 'd', 'k'");
    h_.exec("INSERT INTO tbl_bom VALUES (" + std::to_string(LEAF_PARENT) + ", 65001, 2011, 1, NULL)");
    for (const long long doc : {DOC_A, DOC_B}) part("tbl_document", doc, "'spec', 'dd', 'dk'");
    part("tbl_supplier", SUP, "'acme', 'w', 'a', 'z', '[]'");
    for (int n = 1; n <= 3; ++n)
      h_.exec("INSERT INTO tbl_file (BLAKE2b, file_size, extend_name, mount_location) VALUES ('\\x" +
              hex_of(n) + "', " + std::to_string(100 * n) + ", 'pdf', 'store')");
  }

  // A latest, checked-in row of a part table with the kind's own columns.
  void part(const std::string& table, long long pn, const std::string& own_values) {
    const std::string own_columns = table == "tbl_material"   ? "life_cycle, unit, name, model, product, "
                                                                "description, key_word"
                                    : table == "tbl_document" ? "name, description, key_word"
                                                              : "name, official_website, address, zip_code, "
                                                                "contact";
    const char* part_template = table == "tbl_supplier" ? "'T'" : table == "tbl_document" ? "'B'" : "'P'";
    h_.exec("INSERT INTO " + table +
            " (part_number, prefix, version, template, release_status, check_status, modifier, " +
            own_columns + ") VALUES (" + std::to_string(pn) + ", 'PA', 65001, " + part_template +
            ", 'D', 'I', 'admin', " + own_values + ")");
  }

  // The full record of the fixture: 10 BOM lines, 3 links, 3 files, a log.
  static mx_mat_all_info full_record() {
    mx_mat_all_info r;
    r.prefix = "MAT";
    r.part_template = px_mat_template{'P'};
    r.life_cycle = px_part_life_cycle{'A'};
    r.preferred_rank = px_part_preferred_rank::OPTIONAL;
    r.unit = 3;
    r.name = "frame";
    r.unique_attribute = "{}";
    r.log = "welded";
    for (std::size_t i = 0; i < k_children.size(); ++i) {
      mx_mat_bom_info line;
      line.child.part_number = k_children[i];
      line.quantity = px_dosage::from_raw(500'000 * static_cast<std::int64_t>(i + 1));
      if (k_children[i] == 2003) line.explicit_substitutes = {2009, 2001};
      r.bom.push_back(line);
    }
    for (const long long doc : {DOC_B, DOC_A}) {
      mx_mat_as_doc_info link;
      link.part_number = doc;
      r.docs.push_back(link);
    }
    mx_mat_as_sup_info sup;
    sup.part_number = SUP;
    r.sups = {sup};
    for (const int n : {3, 1, 2}) {
      mx_mat_as_file_info file;
      file.original_name = "sheet " + std::to_string(n);
      file.extend_name = "pdf";
      file.hash = px_BLAKE2bHash(hex_of(n));
      r.files.push_back(file);
    }
    return r;
  }

  // The full record under the number and version of a new material A.1,
  // created with nothing but its row and checked out to the engineer.
  mx_mat_all_info toCheckIn() {
    mx_mat_all_info record = full_record();
    mx_mat_all_info bare = record;
    bare.bom.clear();
    bare.docs.clear();
    bare.sups.clear();
    bare.files.clear();
    const auto frames = h_.call(&work_new::crqw_new_mat, pack(500u, engineer_, std::string("x"), bare));
    const auto created = typed<mx_full_record_reply<px_operation_type{501}, mx_mat_all_info>>(frames).info;
    record.part_number = created.part_number;
    record.version = created.version;
    return record;
  }

  void checkIn(const mx_mat_all_info& record) {
    typed<mx_full_record_reply<px_operation_type{1001}, mx_mat_all_info>>(
        h_.call(&work_checkin::crqw_checkin_mat, pack(1000u, engineer_, record)));
  }

  // The one reply frame as Reply, or a failure showing the status it was.
  template <class Reply>
  static Reply typed(const std::vector<std::string>& frames) {
    EXPECT_EQ(frames.size(), 1u);
    try {
      return unpack<Reply>(frames.at(0));
    } catch (const std::exception&) {
      ADD_FAILURE() << "answered " << quorvex_test::status_of(frames.at(0)).message;
      return {};
    }
  }

  // The numbers a plain statement over one table returns, in its order.
  std::vector<long long> column(const std::string& sql) {
    const std::string joined = h_.exec("SELECT string_agg(n::text, ',') FROM (" + sql + ") AS t(n)");
    std::vector<long long> numbers;
    std::istringstream in(joined);
    for (std::string n; std::getline(in, n, ',');) numbers.push_back(std::stoll(n));
    return numbers;
  }

  // The stored children of the record, each list in the order its table
  // alone returns it for the owner version.
  void expect_children_as_written(const mx_mat_all_info& m) {
    const std::string owner = std::to_string(m.part_number) + " AND ";
    const auto children = column("SELECT child_pn FROM tbl_bom WHERE parent_pn = " + owner +
                                 "parent_version = " + std::to_string(m.version));
    const auto docs = column("SELECT doc_pn FROM tbl_material_document_link WHERE mat_pn = " + owner +
                             "mat_version = " + std::to_string(m.version));
    EXPECT_EQ(m.log, "welded");
    ASSERT_EQ(children.size(), k_children.size());
    ASSERT_EQ(m.bom.size(), k_children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
      const mx_mat_bom_info& line = m.bom[i];
      const auto written = std::find(k_children.begin(), k_children.end(), children[i]) - k_children.begin();
      EXPECT_EQ(line.child.part_number, children[i]) << i;
      EXPECT_EQ(line.child.version, A1);
      EXPECT_EQ(line.child.name, "c");
      EXPECT_EQ(line.quantity, px_dosage::from_raw(500'000 * static_cast<std::int64_t>(written + 1)));
      EXPECT_EQ(line.has_bom, children[i] == LEAF_PARENT) << children[i];
      const std::vector<std::int64_t> substitutes =
          children[i] == 2003 ? std::vector<std::int64_t>{2009, 2001} : std::vector<std::int64_t>{};
      EXPECT_EQ(line.explicit_substitutes, substitutes);
    }
    ASSERT_EQ(m.docs.size(), 2u);
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(m.docs[0].part_number, docs[0]);
    EXPECT_EQ(m.docs[1].part_number, docs[1]);
    EXPECT_EQ(m.docs[1].name, "spec");
    ASSERT_EQ(m.sups.size(), 1u);
    EXPECT_EQ(m.sups[0].official_website, "w");
    ASSERT_EQ(m.files.size(), 3u);
    std::vector<std::string> names;
    for (const auto& file : m.files)
      names.push_back(file.original_name + ":" + std::to_string(file.file_size));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"sheet 1:100", "sheet 2:200", "sheet 3:300"}));
  }

  quorvex_test::handler_harness h_;
  px_token engineer_;
};

TEST_F(RecordStatements, ATenLineCheckInWithItsReadBackTakesAtMostSixteenStatements) {
  mx_mat_all_info record = toCheckIn();

  statement_trace trace(h_.tenantConnection());
  const auto frames = h_.call(&work_checkin::crqw_checkin_mat, pack(1000u, engineer_, record));
  const int statements = trace.statements();
  const auto reply = typed<mx_full_record_reply<px_operation_type{1001}, mx_mat_all_info>>(frames);
  EXPECT_LE(statements, 16);
  EXPECT_EQ(reply.info.check_status, px_part_check_status::CHECKED_IN);
  expect_children_as_written(reply.info);
}

TEST_F(RecordStatements, AFullRecordTakesOneStatementPerChildTable) {
  mx_mat_all_info record = toCheckIn();
  checkIn(record);

  const px_token visitor = h_.login("for_test_3", 4);
  {
    statement_trace trace(h_.tenantConnection());
    const auto frames = h_.call(&work_query::crqw_query_mat_newest_version,
                                pack(1300u, visitor, std::vector<long long>{record.part_number}));
    EXPECT_LE(trace.statements(), 6);
    const auto reply = typed<mx_WRPC_query_mat_newest_version>(frames);
    ASSERT_EQ(reply.items.size(), 1u);
    expect_children_as_written(reply.items[0]);
  }
  for (const std::int32_t version : {0, A1}) {
    statement_trace trace(h_.tenantConnection());
    const auto read =
        work_query::readAllInfo<px_mat_kind>(h_.tenantConnection(), record.part_number, version);
    EXPECT_LE(trace.statements(), 5) << version;  // the row comes with its log
    ASSERT_TRUE(read);
    ASSERT_TRUE(*read);
    expect_children_as_written(**read);
  }
}

// One linked part without a latest row empties its own member only.
TEST_F(RecordStatements, AMissingLinkedPartEmptiesItsMemberOnly) {
  mx_mat_all_info record = toCheckIn();
  mx_mat_as_sup_info gone;
  gone.part_number = 4999;
  record.sups.insert(record.sups.begin(), gone);
  checkIn(record);
  const auto read = work_query::readAllInfo<px_mat_kind>(h_.tenantConnection(), record.part_number, 0);
  ASSERT_TRUE(read && *read);
  EXPECT_TRUE((*read)->sups.empty());
  EXPECT_EQ((*read)->docs.size(), 2u);
  EXPECT_EQ((*read)->bom.size(), k_children.size());
  EXPECT_FALSE(h_.logLines("fba5b0aa_7d78_4921_882d_824db6cf3a35:No records were found").empty());
}

// A statement that reads two tables fails with the site of the one the
// database could not read, carrying the database's message; the reader
// writes no log line of it (the handler that answers does).
TEST_F(RecordStatements, AStatementOverTwoTablesFailsWithTheSiteOfTheTableItCouldNotRead) {
  mx_mat_all_info record = toCheckIn();
  checkIn(record);
  using mat = px_part_read_texts<px_mat_kind>;
  using mat_docs = px_part_link_texts<px_mat_kind, px_doc_kind>;
  using mat_sups = px_part_link_texts<px_mat_kind, px_sup_kind>;
  PGconn* conn = h_.tenantConnection();
  // The failure a read hands up; nullopt when it did not fail.
  const auto failure_of = [](const auto& read) {
    return read ? std::nullopt : std::optional<px_failure>(read.failure());
  };
  const auto all = [&] {
    return failure_of(work_query::readAllInfo<px_mat_kind>(conn, record.part_number, A1));
  };
  const auto bom = [&] { return failure_of(work_query::readMatBom(conn, record.part_number, A1)); };
  struct failure_case {
    const char* table;  // SELECT revoked on it
    std::function<std::optional<px_failure>()> read;
    const px_site* expected;
  };
  const failure_case cases[] = {
      {"tbl_material", all, &mat::all_version_failed},
      {"tbl_material_log", all, &mat::log_failed},
      {"tbl_bom", all, &px_bom_texts::lines_failed},
      {"tbl_material_document_link", all, &mat_docs::links_failed},
      {"tbl_document", all, &mat_docs::row_failed},
      {"tbl_material_supplier_link", all, &mat_sups::links_failed},
      {"tbl_supplier", all, &mat_sups::row_failed},
      {"tbl_material_file", all, &mat::files_failed},
      {"tbl_material", bom, &mat::brief_newest_failed},
      {"tbl_bom", bom, &px_bom_texts::lines_failed},
  };
  for (const failure_case& c : cases) {
    h_.exec(std::string("REVOKE SELECT ON ") + c.table + " FROM qv_harness_tenant");
    const std::optional<px_failure> failed = c.read();
    h_.exec(std::string("GRANT SELECT ON ") + c.table + " TO qv_harness_tenant");
    ASSERT_TRUE(failed) << c.table;
    EXPECT_EQ(failed->site, c.expected) << c.table << ": " << failed->site->reply;
    EXPECT_NE(failed->detail.find(std::string("permission denied for table ") + c.table), std::string::npos)
        << failed->detail;
  }
  EXPECT_TRUE(h_.logLines("permission denied").empty());
}

}  // namespace
