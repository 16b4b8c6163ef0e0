// The fuzzy searches (1480 materials, 1540 documents, 1600 suppliers) on a
// database of N parts of each kind (default 100,000), each part in two
// versions: the statements the handlers run, bound as the handlers bind them
// (a fragment t as "%t%", an empty filter as NULL) and executed through
// pgBind's prepared statements, one fragment of four to six letters of a
// part's own word per searched column, enough times per statement that the
// database has weighed its generic plan. Every execution's plan is the
// database's own (auto_explain with ANALYZE and BUFFERS, sent as notices):
// none may read a part table sequentially. The same searches then run once
// more without the trigram indexes, for comparison.
//
//   quorvex_fuzzy_search_bench [--parts=N] [--searches=S]
//
// Ends with the lines that scripts/bench collects:
//   BENCH fuzzy_search_seq_scans count <plans with a sequential scan> - <= 0
//   BENCH fuzzy_search_median ms <median> - <= 5
// Needs the PostgreSQL server of the PG* variables (its user may LOAD
// auto_explain); the database is made and dropped by the benchmark.
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "bench/bench_tenant.h"
#include "server/core/pgBinaryFormat.h"
#include "server/core/pgBind.h"
#include "server/handlers/px_part_query_texts.h"

namespace {

using clock_type = std::chrono::steady_clock;
using work_query::px_query_texts;

constexpr int A1 = 65001;
// The letters of a part's word: six of them, from its number.
constexpr const char* k_word = "upper(substr(md5('w' || g), 1, 6))";

// N parts of each kind, version A1 superseded by A1 + 1, the latest; each
// searched column ends in a word of the part's own.
void seed(PGconn* conn, long long n) {
  const std::string N = std::to_string(n);
  const std::string word = k_word;
  const auto started = clock_type::now();
  for (int version : {A1, A1 + 1}) {
    const std::string v = std::to_string(version);
    const std::string latest = version == A1 ? "false" : "true";
    must(conn,
         "INSERT INTO tbl_material (part_number, prefix, version, template, release_status, check_status, "
         "modifier, life_cycle, unit, name, model, product, description, key_word, is_latest) SELECT g, "
         "'PA', " +
             v + ", 'P', 'D', 'I', 'admin', 'A', 3, 'bracket ' || g || ' ' || " + word + ", 'QM-' || " +
             word + ", 'prod', 'desc', 'load, ' || " + word + ", " + latest + " FROM generate_series(1, " +
             N + ") g");
    must(conn,
         "INSERT INTO tbl_document (part_number, prefix, version, template, release_status, check_status, "
         "modifier, name, description, key_word, is_latest) SELECT 1000000000 + g, 'DA', " +
             v + ", 'B', 'D', 'I', 'admin', 'manual ' || g || ' ' || " + word + ", 'd', 'doc, ' || " + word +
             ", " + latest + " FROM generate_series(1, " + N + ") g");
    must(conn,
         "INSERT INTO tbl_supplier (part_number, prefix, version, template, release_status, check_status, "
         "modifier, name, official_website, address, zip_code, contact, is_latest) SELECT 2000000000 + g, "
         "'SA', " +
             v + ", 'T', 'D', 'I', 'admin', 'supplier ' || g || ' ' || " + word + ", 'w', 'a', 'z', '[]', " +
             latest + " FROM generate_series(1, " + N + ") g");
  }
  must(conn, "ANALYZE");
  std::printf("seeded %lld parts of each kind in two versions in %.1f s\n", n,
              std::chrono::duration<double>(clock_type::now() - started).count());
}

// Plans the database sends as notices.
void collectPlan(void* plans, const PGresult* notice) {
  const char* text = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
  if (text != nullptr && std::string_view(text).find("plan:") != std::string_view::npos)
    static_cast<std::vector<std::string>*>(plans)->emplace_back(text);
}

// One search: the statement, and the filters in the order it binds them.
struct search {
  const char* name;
  std::string_view sql;
  std::vector<std::string> filters;
};

// For each kind and searched column, `count` searches of a fragment of a
// random part's word (the other filters empty).
std::vector<search> searches(PGconn* conn, long long parts, int count) {
  std::mt19937_64 random(19);
  std::uniform_int_distribution<long long> part(1, parts);
  const auto fragment = [&](long long g) {
    const std::string sql =
        "SELECT " + std::string(k_word) + " FROM (SELECT " + std::to_string(g) + " AS g) s";
    PGresult* r = PQexec(conn, sql.c_str());
    std::string word = PQgetvalue(r, 0, 0);
    PQclear(r);
    const std::size_t start = random() % 3;
    return word.substr(start, 4 + random() % (3 - start));
  };
  struct column {
    const char* name;
    std::string_view sql;
    std::size_t filters, at;
  };
  const std::vector<column> columns = {
      {"1480 name", px_query_texts<px_mat_kind>::fuzzy_sql, 4, 1},
      {"1480 model", px_query_texts<px_mat_kind>::fuzzy_sql, 4, 2},
      {"1480 key_word", px_query_texts<px_mat_kind>::fuzzy_sql, 4, 3},
      {"1540 name", px_query_texts<px_doc_kind>::fuzzy_sql, 3, 1},
      {"1540 key_word", px_query_texts<px_doc_kind>::fuzzy_sql, 3, 2},
      {"1600 name", px_query_texts<px_sup_kind>::fuzzy_sql, 2, 1},
  };
  std::vector<search> all;
  for (const column& c : columns) {
    for (int i = 0; i < count; ++i) {
      std::vector<std::string> filters(c.filters);
      filters[c.at] = "%" + fragment(part(random)) + "%";
      all.push_back({c.name, c.sql, filters});
    }
  }
  return all;
}

// Runs every search through pgBind; the median milliseconds.
double run(PGconn* conn, const std::vector<search>& all) {
  std::vector<double> ms;
  for (const search& s : all) {
    pgBind statement(conn);
    for (const std::string& filter : s.filters) {
      if (filter.empty())
        statement.bindNull(pg_binary::kTextOid);
      else
        statement.bind(filter);
    }
    const auto started = clock_type::now();
    if (statement.execute(s.sql) != PQErrorCode::OK)
      throw std::runtime_error(std::string(s.name) + ": " + statement.getErrMsg());
    ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - started).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  bench_args args("quorvex_fuzzy_search_bench", "the fuzzy searches' plans and times on a large database");
  args.option("parts", "100000", "parts of each kind seeded (at least 1000)")
      .option("searches", "20", "searches per searched column (at least 6)");
  args.parse(argc, argv);
  const long long parts = std::max(1000LL, args.integer("parts"));
  const int count = static_cast<int>(std::max(6LL, args.integer("searches")));
  return benchMain("quorvex_fuzzy_search_bench", [&] {
    bench_database db;
    db.initialise(k_bench_password);
    pg_connection conn = db.connect();
    seed(conn.get(), parts);
    const std::vector<search> all = searches(conn.get(), parts, count);

    std::vector<std::string> plans;
    must(conn.get(), "LOAD 'auto_explain'");
    must(conn.get(),
         "SET auto_explain.log_min_duration = 0; SET auto_explain.log_analyze = on; "
         "SET auto_explain.log_buffers = on; SET auto_explain.log_level = 'notice'");
    PQsetNoticeReceiver(conn.get(), &collectPlan, &plans);
    const double median = run(conn.get(), all);
    if (plans.size() != all.size())
      throw std::runtime_error(std::to_string(plans.size()) + " plans for " + std::to_string(all.size()) +
                               " searches");
    int seq_scans = 0;
    for (std::size_t i = 0; i < plans.size(); ++i) {
      if (plans[i].find("Seq Scan on tbl_") == std::string::npos) continue;
      ++seq_scans;
      if (seq_scans <= 3) std::printf("SEQ SCAN in %s:\n%s\n", all[i].name, plans[i].c_str());
    }
    for (std::size_t i = 0; i < plans.size(); i += count)
      std::printf("plan of %s:\n%s\n", all[i].name, plans[i].c_str());
    PQsetNoticeReceiver(conn.get(), nullptr, nullptr);
    must(conn.get(), "SET auto_explain.log_min_duration = -1");

    pgBind::forgetPrepared(conn.get());
    PQreset(conn.get());
    PGresult* names =
        PQexec(conn.get(),
               "SELECT string_agg(indexname, ', ') FROM pg_indexes WHERE schemaname = 'public' AND "
               "indexname LIKE '%trgm'");
    const std::string trigram_indexes = PQgetvalue(names, 0, 0);
    PQclear(names);
    if (trigram_indexes.empty()) throw std::runtime_error("the schema made no trigram index");
    must(conn.get(), "DROP INDEX " + trigram_indexes);
    const double without = run(conn.get(), all);

    std::printf(
        "%zu searches, %zu plans, %d with a sequential scan; median %.3f ms, without the trigram "
        "indexes %.3f ms\n",
        all.size(), plans.size(), seq_scans, median, without);
    std::printf("BENCH fuzzy_search_seq_scans count %d - <= 0\n", seq_scans);
    std::printf("BENCH fuzzy_search_median ms %.3f - <= 5\n", median);
  });
}
