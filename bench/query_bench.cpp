// Query throughput through the real Quorvex_server on a large seeded
// database, each against a baseline measured in the same run that does the
// work the protocol requires without the server:
//  - the brief-record query 1320 of one random latest part with 8 and with
//    32 client threads: against a bare CURVE REQ/REP echo of a reply of the
//    same size composed in series (1/(1/a+1/b)) with the same SELECT
//    prepared in libpq, each with the same thread count (target >= 0.8);
//  - the full-record query 1300 of a part with 10 BOM lines, 3 links, 3
//    files and 5 log rows with 8 client threads: against the bare echo of a
//    reply of its size composed with the five set-based reads of the same
//    record prepared in libpq (the part; BOM lines joined with their
//    children's briefs and whether each has a BOM; links joined with the linked briefs; files; log)
//    (target >= 0.6); and its median latency of one client, with the plan of
//    every statement on its path checked to use no sequential scan on a part,
//    log, file, BOM or link table.
// The server runs with 32 workers, so no client thread waits for a worker;
// the echo has as many REP threads. Statements and session round trips per
// request are counted over 200 requests of one client. The plans of every
// query handler's statements on 100,000 workflows are checked by
// tests/server/handlers/px_statement_plans_test.cpp.
//
//   quorvex_query_bench [--server=PATH] [--materials=N] [--seconds=S]
//
// Ends with the lines that scripts/bench collects:
//   BENCH query_1320 req/s <server> <baseline> >= 0.8
//   BENCH query_1320_32_threads req/s <server> <baseline> >= 0.8
//   BENCH query_1300 req/s <server> <baseline> >= 0.6
//   BENCH query_1300_plans seq_scans <0 or 1> - <= 0
//   BENCH query_1300_median ms <median> - <= 5
//   COST query_1320|query_1300 <statements/request> <session round trips/request>
//
// N materials are seeded (default 1,000,000), with as many documents and
// suppliers, one log row, one BOM line, one document link, one supplier link
// and one file row per material. Needs the PostgreSQL server of the PG*
// variables; the database is made and dropped by the benchmark.
#include <libpq-fe.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_echo.h"
#include "bench/bench_server.h"
#include "bench/bench_support.h"
#include "bench/bench_tenant.h"
#include "common/px_zmqCtx.h"
#include "server/core/pgBind.h"
#include "server/handlers/px_part_query_texts.h"
#include "server/handlers/px_part_read_texts.h"
#include "server/protocol/px_msg.h"
#include "server/protocol/px_query_messages.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int k_workers = 32;
constexpr int k_counted = 200;     // requests of one client whose statements and session trips are counted
constexpr long long k_target = 1;  // the part with the full record of the latency run
constexpr int A1 = 65001;

// N parts of each kind with one child row of every kind each; the target
// part gets 10 BOM lines, 3 links, 3 files and 5 log rows.
void seed(PGconn* conn, long long n) {
  const std::string N = std::to_string(n);
  const auto started = clock_type::now();
  must(conn,
       "INSERT INTO tbl_material (part_number, prefix, version, template, release_status, check_status, "
       "modifier, "
       "life_cycle, unit, name, model, product, description, key_word) SELECT g, 'PA', 65001, 'P', 'D', 'I', "
       "'admin', 'A', 3, 'material ' || g, 'M8', 'prod', 'desc', 'kw' FROM generate_series(1, " +
           N + ") g");
  must(conn,
       "INSERT INTO tbl_document (part_number, prefix, version, template, release_status, check_status, "
       "modifier, "
       "name, description, key_word) SELECT g, 'DA', 65001, 'B', 'D', 'I', 'admin', 'doc ' || g, 'd', 'k' "
       "FROM generate_series(1, " +
           N + ") g");
  must(conn,
       "INSERT INTO tbl_supplier (part_number, prefix, version, template, release_status, check_status, "
       "modifier, "
       "name, official_website, address, zip_code, contact) SELECT g, 'SA', 65001, 'T', 'D', 'I', 'admin', "
       "'sup ' || g, 'w', 'a', 'z', '[]' FROM generate_series(1, " +
           N + ") g");
  must(conn,
       "INSERT INTO tbl_file (BLAKE2b, file_size, extend_name, mount_location) SELECT "
       "decode(lpad(to_hex(g), 64, '0'), 'hex'), g, 'bin', 's' FROM generate_series(1, " +
           N + ") g");
  for (const char* kind : {"material", "document", "supplier"}) {
    const std::string k = kind;
    must(conn, "INSERT INTO tbl_" + k + "_log SELECT g, 65001, 'log of ' || g FROM generate_series(2, " + N +
                   ") g");
    must(conn, "INSERT INTO tbl_" + k +
                   "_file SELECT g, 65001, decode(lpad(to_hex(g), 64, '0'), "
                   "'hex'), 'f.bin', 'bin' FROM generate_series(2, " +
                   N + ") g");
  }
  must(conn, "INSERT INTO tbl_bom SELECT g, 65001, g % " + N + " + 1, 1, NULL FROM generate_series(2, " + N +
                 ") g");
  must(conn,
       "INSERT INTO tbl_material_document_link SELECT g, 65001, g FROM generate_series(2, " + N + ") g");
  must(conn,
       "INSERT INTO tbl_material_supplier_link SELECT g, 65001, g FROM generate_series(2, " + N + ") g");
  must(conn,
       "INSERT INTO tbl_document_supplier_link SELECT g, 65001, g FROM generate_series(1, " + N + ") g");
  const std::string t = std::to_string(k_target);
  must(conn,
       "INSERT INTO tbl_material_log SELECT " + t + ", 65001, 'entry ' || g FROM generate_series(1, 5) g");
  must(conn,
       "INSERT INTO tbl_bom SELECT " + t + ", 65001, 100 + g, 1.5, '{7,8}' FROM generate_series(1, 10) g");
  must(conn, "INSERT INTO tbl_material_document_link VALUES (" + t + ", 65001, 11), (" + t + ", 65001, 12)");
  must(conn, "INSERT INTO tbl_material_supplier_link VALUES (" + t + ", 65001, 13)");
  must(conn, "INSERT INTO tbl_material_file SELECT " + t +
                 ", 65001, decode(lpad(to_hex(g), 64, '0'), 'hex'), "
                 "'f' || g, 'bin' FROM generate_series(1, 3) g");
  must(conn, "ANALYZE");
  std::printf("seeded %lld materials, documents and suppliers with their child rows in %.1f s\n", n,
              std::chrono::duration<double>(clock_type::now() - started).count());
}

// EXPLAIN of sql with the bound parameters; the plan's lines.
std::vector<std::string> plan(PGconn* conn, const std::string& sql,
                              const std::function<void(pgBind&)>& bind) {
  pgBind explain(conn);
  bind(explain);
  if (explain.execute("EXPLAIN " + sql) != PQErrorCode::OK) throw std::runtime_error(explain.getErrMsg());
  std::vector<std::string> lines;
  for (int r = 0; r < explain.getResNrow(); ++r) lines.push_back(explain.get<std::string>(r, 0));
  return lines;
}

// Prints each statement of the 1300 path with its verdict; false when one
// scans a part, log, file, BOM or link table sequentially.
bool checkPlans(PGconn* conn) {
  using mat = px_part_read_texts<px_mat_kind>;
  const auto number = [](pgBind& b) { b.bindArray(std::vector<std::int64_t>{k_target}); };
  const auto pair = [](pgBind& b) {
    b.bind(k_target);
    b.bind(A1);
  };
  struct statement {
    const char* name;
    std::string_view sql;
    std::function<void(pgBind&)> bind;
  };
  const std::vector<statement> statements = {
      {"1300 rows", work_query::px_query_texts<px_mat_kind>::newest_sql, number},
      {"log", mat::log_sql, pair},
      {"bom lines", px_bom_texts::lines_sql, pair},
      {"document links", px_part_link_texts<px_mat_kind, px_doc_kind>::sql, pair},
      {"supplier links", px_part_link_texts<px_mat_kind, px_sup_kind>::sql, pair},
      {"files", mat::files_sql, pair},
  };
  bool index_bound = true;
  for (const statement& s : statements) {
    const std::vector<std::string> lines = plan(conn, std::string(s.sql), s.bind);
    std::string scans;
    for (const std::string& line : lines) {
      const auto at = line.find("Seq Scan on tbl_");
      if (at != std::string::npos) scans += " " + line.substr(at + 12, line.find(' ', at + 12) - at - 12);
    }
    std::printf("plan %-18s %s\n", s.name,
                scans.empty() ? "index only (no sequential scan)" : ("SEQ SCAN:" + scans).c_str());
    if (!scans.empty()) {
      index_bound = false;
      for (const std::string& line : lines) std::printf("    %s\n", line.c_str());
    }
  }
  return index_bound;
}

using mat = px_part_read_texts<px_mat_kind>;

// The five set-based reads of one full material record, version from the first.
const char* const k_full_record_sql[] = {
    "SELECT m.part_number, m.prefix, m.version, m.template, m.release_status, m.check_status, m.modifier, "
    "to_char(m.modified_time, 'YYYY-MM-DD HH24:MI:SS OF'), m.life_cycle, m.preferred_rank, m.unit, m.name, "
    "m.model, m.product, m.description, m.key_word, m.unique_attribute FROM tbl_material m "
    "WHERE m.part_number = ANY($1::bigint[]) AND m.is_latest",
    "SELECT b.child_pn, b.quantity, b.explicit_substitutes, c.version, c.template, c.release_status, "
    "c.check_status, c.modifier, to_char(c.modified_time, 'YYYY-MM-DD HH24:MI:SS OF'), c.unit, c.name, "
    "c.model, "
    "c.description, EXISTS (SELECT 1 FROM tbl_bom g WHERE g.parent_pn = c.part_number AND g.parent_version = "
    "c.version) FROM tbl_bom b LEFT JOIN tbl_material c ON c.part_number = b.child_pn AND c.is_latest "
    "WHERE b.parent_pn = $1 AND b.parent_version = $2",
    "SELECT 'D', d.part_number, d.version, d.template, d.release_status, d.check_status, d.modifier, "
    "to_char(d.modified_time, 'YYYY-MM-DD HH24:MI:SS OF'), d.name, d.description, NULL::text "
    "FROM tbl_material_document_link l JOIN tbl_document d ON d.part_number = l.doc_pn AND d.is_latest "
    "WHERE l.mat_pn = $1 AND l.mat_version = $2 UNION ALL "
    "SELECT 'S', s.part_number, s.version, s.template, s.release_status, s.check_status, s.modifier, "
    "to_char(s.modified_time, 'YYYY-MM-DD HH24:MI:SS OF'), s.name, s.official_website, s.address "
    "FROM tbl_material_supplier_link l JOIN tbl_supplier s ON s.part_number = l.sup_pn AND s.is_latest "
    "WHERE l.mat_pn = $1 AND l.mat_version = $2",
    "SELECT f.BLAKE2b, f.file_size, mf.original_name, mf.extend_name FROM tbl_material_file mf "
    "JOIN tbl_file f ON f.BLAKE2b = mf.BLAKE2b WHERE mf.parent_pn = $1 AND mf.parent_version = $2",
    "SELECT full_log FROM tbl_material_log WHERE part_number = $1 AND version = $2",
};

// Statements and session round trips per request of `send` (one client, in series).
template <typename Send>
void countCost(const char* name, const bench_tenant& tenant, Send send) {
  const bench_cost start = tenant.cost();
  for (int i = 0; i < k_counted; ++i) send();
  tenant.printCostSince(name, start, k_counted);
}

}  // namespace

int main(int argc, char** argv) {
  bench_args args("quorvex_query_bench", "1320 and 1300 through the server against their bare baselines");
  benchServerOption(args)
      .option("materials", "1000000", "materials seeded (at least 1000)")
      .option("seconds", "5", "seconds of each rate");
  args.parse(argc, argv);
  const long long materials = std::max(1000LL, args.integer("materials"));
  const double seconds = args.real("seconds");
  return benchMain("quorvex_query_bench", [&] {
    bool index_bound = false;
    bench_tenant tenant("quorvex_query_bench", args.text("server"), k_workers, [&](PGconn* conn) {
      seed(conn, materials);
      index_bound = checkPlans(conn);
    });
    const bench_server& server = tenant.server();
    const bench_database& db = tenant.database();
    void* const ctx = tenant.ctx();
    bench_client first(ctx, server.port, server.public_key);
    const px_token token = tenant.logIn();
    const auto brief_request = [&token](std::int64_t pn) {
      mx_CRQW_query_mat_brief_info request;
      request.token = token;
      request.newest = true;
      request.items = {{pn, 0}};
      return request;
    };
    mx_CRQW_query_mat_newest_version full_request;
    full_request.token = token;
    full_request.part_numbers = {k_target};

    // Replies of the two queries as the server sends them, for the echo.
    mx_WRPC_query_mat_brief_info brief_reply;
    first.call(brief_request(materials / 2), brief_reply);
    const std::string brief_frame(first.header());
    mx_WRPC_query_mat_newest_version full_reply;
    first.call(full_request, full_reply);
    const std::string full_frame(first.header());

    const auto random_part = [materials](std::mt19937_64& random) {
      return static_cast<std::int64_t>(1 + random() % static_cast<std::uint64_t>(materials));
    };
    const auto served_1320 = [&](int t) {
      return [c = std::make_shared<bench_client>(ctx, server.port, server.public_key), &brief_request,
              &random_part, random = std::make_shared<std::mt19937_64>(t + 1)] {
        mx_WRPC_query_mat_brief_info reply;
        c->call(brief_request(random_part(*random)), reply);
        if (reply.items.size() != 1) throw std::runtime_error("1320 found no record");
      };
    };
    const auto echoed = [&](const std::string& request, const bench_echo& echo) {
      return [&, request, port = echo.port()](int) {
        return [c = std::make_shared<bench_client>(ctx, port, server.public_key), request] {
          c->sendFrames(request);
          c->receiveFrames();
        };
      };
    };
    const std::string brief_sql(mat::brief_newest_sql);
    const auto direct_1320 = [&](int t) {
      auto session = std::make_shared<bench_session>(db.connect());
      session->prepare("brief", brief_sql);
      return [session, &random_part, random = std::make_shared<std::mt19937_64>(t + 1)] {
        const std::string array = "{" + std::to_string(random_part(*random)) + "}";
        if (session->run("brief", {array.c_str()}) != 1)
          throw std::runtime_error("the SELECT found no record");
      };
    };

    bench_echo brief_echo(server.secret_key, k_workers, bench_echo::constant({brief_frame}));
    const std::string brief_request_frame = first.encoded(brief_request(1));
    struct figure {
      const char* name;
      int threads;
    };
    for (const figure f : {figure{"query_1320", 8}, figure{"query_1320_32_threads", 32}}) {
      const double served = callsPerSecond(f.threads, seconds, served_1320);
      const double echo = callsPerSecond(f.threads, seconds, echoed(brief_request_frame, brief_echo));
      const double direct = callsPerSecond(f.threads, seconds, direct_1320);
      const double baseline = serialRate(echo, direct);
      std::printf(
          "1320 brief record, %d client threads: server %.0f req/s; bare CURVE echo of %zu bytes %.0f req/s, "
          "libpq prepared SELECT %.0f req/s, composed %.0f req/s; ratio %.3f (target >= 0.8)\n",
          f.threads, served, brief_frame.size(), echo, direct, baseline, served / baseline);
      std::printf("BENCH %s req/s %.0f %.0f >= 0.8\n", f.name, served, baseline);
    }
    countCost("query_1320", tenant, [&] {
      mx_WRPC_query_mat_brief_info reply;
      first.call(brief_request(1 + std::rand() % materials), reply);
    });

    // 1300 of the target part.
    const auto served_1300 = [&](int) {
      return [c = std::make_shared<bench_client>(ctx, server.port, server.public_key), &full_request] {
        mx_WRPC_query_mat_newest_version reply;
        c->call(full_request, reply);
        const auto& record = reply.items.at(0);
        if (record.bom.size() != 10 || record.docs.size() + record.sups.size() != 3 ||
            record.files.size() != 3)
          throw std::runtime_error("1300 returned an incomplete record");
      };
    };
    const auto direct_1300 = [&](int) {
      auto session = std::make_shared<bench_session>(db.connect());
      for (std::size_t i = 0; i < std::size(k_full_record_sql); ++i)
        session->prepare("full" + std::to_string(i), k_full_record_sql[i]);
      return [session] {
        const std::string number = std::to_string(k_target), array = "{" + number + "}";
        std::int32_t version = 0;
        const int found = session->run("full0", {array.c_str()}, 2, &version);
        const std::string v = std::to_string(version);
        const int bom = session->run("full1", {number.c_str(), v.c_str()});
        const int links = session->run("full2", {number.c_str(), v.c_str()});
        const int files = session->run("full3", {number.c_str(), v.c_str()});
        const int log = session->run("full4", {number.c_str(), v.c_str()});
        if (found != 1 || bom != 10 || links != 3 || files != 3 || log != 5)
          throw std::runtime_error("the set-based reads returned an incomplete record");
      };
    };
    {
      bench_echo full_echo(server.secret_key, k_workers, bench_echo::constant({full_frame}));
      constexpr int threads = 8;
      const double served = callsPerSecond(threads, seconds, served_1300);
      const double echo = callsPerSecond(threads, seconds, echoed(first.encoded(full_request), full_echo));
      const double direct = callsPerSecond(threads, seconds, direct_1300);
      const double baseline = serialRate(echo, direct);
      std::printf(
          "1300 full record, %d client threads: server %.0f req/s; bare CURVE echo of %zu bytes %.0f req/s, "
          "5 set-based reads in libpq %.0f req/s, composed %.0f req/s; ratio %.3f (target >= 0.6)\n",
          threads, served, full_frame.size(), echo, direct, baseline, served / baseline);
      std::printf("BENCH query_1300 req/s %.0f %.0f >= 0.6\n", served, baseline);
    }
    countCost("query_1300", tenant, [&] {
      mx_WRPC_query_mat_newest_version reply;
      first.call(full_request, reply);
    });

    // 1300 latency of one client.
    std::vector<double> ms;
    for (int i = 0; i < 2000; ++i) {
      mx_WRPC_query_mat_newest_version reply;
      const auto started = clock_type::now();
      first.call(full_request, reply);
      ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - started).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf(
        "1300 full record (10 BOM lines, 3 links, 3 files, 5 log rows) on %lld materials: median %.3f ms, "
        "p95 %.3f ms (target median <= 5 ms); plans %s\n",
        materials, ms[ms.size() / 2], ms[ms.size() * 95 / 100],
        index_bound ? "index-bound" : "NOT index-bound");
    std::printf("BENCH query_1300_plans seq_scans %d - <= 0\n", index_bound ? 0 : 1);
    std::printf("BENCH query_1300_median ms %.3f - <= 5\n", ms[ms.size() / 2]);
  });
}
