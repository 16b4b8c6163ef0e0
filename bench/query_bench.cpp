// Query throughput and latency through the real Quorvex_server on a large
// seeded database:
//  - the brief-record query 1320 of one latest part, requests per second with
//    8 client threads against 8 workers, and the same SELECT run through libpq
//    prepared once per connection (binary parameters, 8 connections, 8 threads)
//    in the same run; prints both and their ratio (target >= 0.8);
//  - the full-record query 1300 of a part with 10 BOM lines, 3 links, 3 files
//    and 5 log rows: median and 95th-percentile latency of one client (target:
//    median <= 5 ms), and the plan of each of that path's six statements (the
//    rows, then one per child table), checked to use no sequential scan on a
//    part, log, file, BOM or link table. The plans of every query handler's
//    statements on 100,000 workflows are checked by
//    tests/server/handlers/px_statement_plans_test.cpp.
//
//   quorvex_query_bench [--server=PATH] [--materials=N] [--seconds=S]
//
// Ends with the lines that scripts/bench collects:
//   BENCH query_1320 req/s <server> <libpq> >= 0.8
//   BENCH query_1300_plans seq_scans <0 or 1> - <= 0
//   BENCH query_1300_median ms <median> - <= 5
//
// N materials are seeded (default 1,000,000), with as many documents and
// suppliers, one log row, one BOM line, one document link, one supplier link
// and one file row per material. Needs the PostgreSQL server of the PG*
// variables; the database is made and dropped by the benchmark.
#include <libpq-fe.h>
#include <sodium.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_server.h"
#include "common/px_zmqCtx.h"
#include "common/px_zmqSocket.h"
#include "console/schema/dv_db_init.h"
#include "console/schema/dv_seed_hash.h"
#include "server/core/pgBind.h"
#include "server/handlers/px_part_query_texts.h"
#include "server/handlers/px_part_read_texts.h"
#include "server/protocol/px_account_messages.h"
#include "server/protocol/px_msg.h"
#include "server/protocol/px_query_messages.h"
#include "tests/support/scratch_database.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int k_threads = 8;
constexpr const char* k_password = "bench Pass-7";
constexpr long long k_target = 1;  // the part with the full record of the latency run
constexpr int A1 = 65001;

struct options {
  std::string server_path;
  long long materials = 1000000;
  double seconds = 5;
};

void must(PGconn* conn, const std::string& sql) {
  PGresult* r = PQexec(conn, sql.c_str());
  const auto st = PQresultStatus(r);
  const std::string error = PQresultErrorMessage(r);
  PQclear(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error(sql + ": " + error);
}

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

// A REQ client on the server's port.
class client {
 public:
  client(void* ctx, const bench_server& server)
      : socket_(ctx, "tcp://127.0.0.1:" + std::to_string(server.port), server.public_key) {
    const int linger = 0, timeout = 30000;
    zmq_setsockopt(socket_.get(), ZMQ_LINGER, &linger, sizeof linger);
    zmq_setsockopt(socket_.get(), ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    socket_.launch();
  }
  template <typename Request, typename Reply>
  void call(const Request& request, Reply& reply) {
    int size = 0;
    if (!msg::serialized(request, buffer_.data(), static_cast<int>(buffer_.size()), size) ||
        zmq_send(socket_.get(), buffer_.data(), static_cast<std::size_t>(size), 0) < 0)
      throw std::runtime_error("send failed");
    const int got = zmq_recv(socket_.get(), buffer_.data(), buffer_.size(), 0);
    if (got < 0 || !msg::deserialized(buffer_.data(), got, reply) || reply.op != Reply{}.op)
      throw std::runtime_error("unexpected reply");
  }

 private:
  px_zmqReqSocket socket_;
  std::vector<char> buffer_ = std::vector<char>(1 << 21);
};

px_token logIn(void* ctx, const bench_server& server) {
  client c(ctx, server);
  mx_CRQW_login login;
  login.tenant_id = 1;
  login.user_id = "admin";
  login.password = k_password;
  mx_WRPC_login reply;
  c.call(login, reply);
  return reply.token;
}

// Runs body(thread, random) on k_threads threads for `seconds`; total calls per second.
template <typename Body>
double perSecond(double seconds, Body body) {
  std::atomic<long long> calls{0};
  std::atomic<bool> go{true};
  std::vector<std::thread> threads;
  const auto started = clock_type::now();
  for (int t = 0; t < k_threads; ++t)
    threads.emplace_back([&, t] {
      std::mt19937_64 random(t + 1);
      auto work = body(t);
      long long own = 0;
      while (go.load(std::memory_order_relaxed)) {
        work(random);
        ++own;
      }
      calls += own;
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  go = false;
  for (std::thread& t : threads) t.join();
  return static_cast<double>(calls) / std::chrono::duration<double>(clock_type::now() - started).count();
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
      {"document links", k_mat_doc_links.sql, pair},
      {"supplier links", k_mat_sup_links.sql, pair},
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

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
  options opt{(bin / "Quorvex_server").string()};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--server=", 0) == 0)
      opt.server_path = arg.substr(9);
    else if (arg.rfind("--materials=", 0) == 0)
      opt.materials = std::max(1000LL, std::stoll(arg.substr(12)));
    else if (arg.rfind("--seconds=", 0) == 0)
      opt.seconds = std::stod(arg.substr(10));
    else {
      std::fprintf(stderr, "usage: %s [--server=PATH] [--materials=N] [--seconds=S]\n", argv[0]);
      return 2;
    }
  }
  if (benchEnv("PGHOST").empty()) {
    std::fprintf(stderr, "quorvex_query_bench: no PostgreSQL server (PGHOST/PGPORT)\n");
    return 2;
  }
  if (sodium_init() < 0) return 1;

  px_zmqCtx ctx;
  bench_server server;
  server.server_path = opt.server_path;
  int result = 0;
  try {
    quorvex_test::scratch_database db;
    const auto outcome = dv_schema::init_database(
        {db.host(), db.port(), db.name(), db.user(), db.password(), "disable"},
        dv_schema::seed_hash_lookup::from_text(dv_schema::hash_password(k_password)));
    if (outcome.status != dv_schema::db_init_status::created) throw std::runtime_error(outcome.detail);
    std::unique_ptr<PGconn, decltype(&PQfinish)> admin(db.connect(), &PQfinish);
    seed(admin.get(), opt.materials);
    const bool index_bound = checkPlans(admin.get());

    server.prepare("quorvex_query_bench");
    nlohmann::json tenant = {{"tenant_name", "bench"},
                             {"tenant_id", 1},
                             {"file_path", (server.dir / "store").string()},
                             {"max_upload_file_size", 1024},
                             {"max_single_upload_size", 256},
                             {"chunk_size", 256},
                             {"database_host", db.host()},
                             {"database_port", db.port()},
                             {"database_name", db.name()},
                             {"database_user_name", db.user()},
                             {"database_user_password", db.password()},
                             {"database_ssl_mode", "disable"}};
    std::filesystem::create_directories(server.dir / "store");
    server.writeSettings(
        nlohmann::json{{"work_port", server.port}, {"thread_count", k_threads}, {"tenant", {tenant}}}.dump(
            4));
    server.start(ctx.get());
    const px_token token = logIn(ctx.get(), server);

    // 1320 through the server.
    const double served = perSecond(opt.seconds, [&](int) {
      return [c = std::make_shared<client>(ctx.get(), server), &token, &opt](std::mt19937_64& random) {
        mx_CRQW_query_mat_brief_info request;
        request.token = token;
        request.newest = true;
        request.items = {{static_cast<std::int64_t>(1 + random() % opt.materials), 0}};
        mx_WRPC_query_mat_brief_info reply;
        c->call(request, reply);
        if (reply.items.size() != 1) throw std::runtime_error("1320 found no record");
      };
    });
    // The token check alone (4000: verify, no statement), to show the frame's own share.
    const double verified = perSecond(opt.seconds, [&](int) {
      return [c = std::make_shared<client>(ctx.get(), server), &token](std::mt19937_64&) {
        mx_CRQW_client_version request;
        request.token = token;
        mx_WRPC_client_version reply;
        c->call(request, reply);
      };
    });
    // The same SELECT through libpq, prepared once per connection.
    const std::string brief_sql(px_part_read_texts<px_mat_kind>::brief_newest_sql);
    const double direct = perSecond(opt.seconds, [&](int t) {
      auto conn = std::shared_ptr<PGconn>(db.connect(), &PQfinish);
      const Oid types[] = {1016};
      const std::string name = "bench_brief_" + std::to_string(t);
      PQclear(PQprepare(conn.get(), name.c_str(), brief_sql.c_str(), 1, types));
      return [conn, name, &opt](std::mt19937_64& random) {
        pgBind parameter(nullptr);
        parameter.bindArray(
            std::vector<std::int64_t>{static_cast<std::int64_t>(1 + random() % opt.materials)});
        const pgBind::param_view p = parameter.param(0);
        const int format = 1;
        PGresult* r = PQexecPrepared(conn.get(), name.c_str(), 1, &p.value, &p.length, &format, 1);
        const bool found = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
        PQclear(r);
        if (!found) throw std::runtime_error("the direct SELECT found no record");
      };
    });
    std::printf(
        "1320 brief record, %d threads: server %.0f req/s, libpq prepared %.0f req/s, ratio %.3f "
        "(target >= 0.8)\n",
        k_threads, served, direct, served / direct);
    std::printf("4000 token check only, %d threads: server %.0f req/s\n", k_threads, verified);

    // 1300 latency of the target part.
    client one(ctx.get(), server);
    std::vector<double> ms;
    for (int i = 0; i < 2000; ++i) {
      mx_CRQW_query_mat_newest_version request;
      request.token = token;
      request.part_numbers = {k_target};
      mx_WRPC_query_mat_newest_version reply;
      const auto started = clock_type::now();
      one.call(request, reply);
      ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - started).count());
      const auto& record = reply.items.at(0);
      if (record.bom.size() != 10 || record.docs.size() + record.sups.size() != 3 || record.files.size() != 3)
        throw std::runtime_error("1300 returned an incomplete record");
    }
    std::sort(ms.begin(), ms.end());
    std::printf(
        "1300 full record (10 BOM lines, 3 links, 3 files, 5 log rows) on %lld materials: median %.3f ms, "
        "p95 %.3f ms (target median <= 5 ms); plans %s\n",
        opt.materials, ms[ms.size() / 2], ms[ms.size() * 95 / 100],
        index_bound ? "index-bound" : "NOT index-bound");
    std::printf("BENCH query_1320 req/s %.0f %.0f >= 0.8\n", served, direct);
    std::printf("BENCH query_1300_plans seq_scans %d - <= 0\n", index_bound ? 0 : 1);
    std::printf("BENCH query_1300_median ms %.3f - <= 5\n", ms[ms.size() / 2]);
    server.stop(ctx.get());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvex_query_bench: %s\n", e.what());
    server.stop(ctx.get());
    result = 1;
  }
  return result;
}
