// The to-do list 1760 through the real Quorvex_server on a tenant with
// 100,000 workflows, against its own two statements (the caller's pending
// node audits, the caller's rejected workflows) prepared in bare libpq, with
// 8 client threads each, in the same run.
//
// Each workflow has two nodes (the first passed, the second waiting); one
// creator in 200 and one executor in 200 is the caller, two submissions share
// a business number, and one in three is rejected, so the caller's list holds
// 500 audits and about 170 rejected workflows. Prints
//   BENCH todo_1760 req/s <server> <libpq> >= 0.7
//   COST todo_1760 <statements/request> <session round trips/request>
// for scripts/bench.
//
//   quorvex_todo_bench [--server=PATH] [--workflows=N] [--seconds=S]
//
// Needs the PostgreSQL server of the PG* variables; the database is made and
// dropped by the benchmark.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_client.h"
#include "bench/bench_support.h"
#include "bench/bench_tenant.h"
#include "server/protocol/px_query_messages.h"

namespace {

constexpr int k_threads = 8;
constexpr int k_counted = 200;

// The two statements of the to-do list, as the handler sends them.
const char* const k_audits_sql =
    "SELECT w.part_number, w.workflow_name, w.workflow_id, w.creator AS workflow_creator, "
    "to_char(a.creation_time, 'YYYY-MM-DD HH24:MI:SS OF') FROM tbl_node_audit a JOIN tbl_workflow_record w "
    "ON a.workflow_id = w.workflow_id WHERE a.node_executor = $1 AND a.audit_result = 'N' "
    "ORDER BY a.creation_time ASC";
const char* const k_rejects_sql =
    "SELECT part_number, workflow_id, workflow_name, creator, creation_time, audit_result FROM "
    "(SELECT DISTINCT ON (part_number) part_number, workflow_id, workflow_name, creator, "
    "to_char(creation_time, 'YYYY-MM-DD HH24:MI:SS TZH:TZM') AS creation_time, audit_result "
    "FROM tbl_workflow_record WHERE creator = $1 ORDER BY part_number, workflow_id DESC) AS latest "
    "WHERE audit_result = 'R' ORDER BY workflow_id DESC";

void seed(PGconn* conn, long long workflows) {
  const std::string user = "CASE WHEN (%s) % 200 = 0 THEN 'admin' ELSE 'user_' || (%s) % 200 END";
  const auto who = [&user](const std::string& n) {
    std::string text = user;
    for (std::size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, n);
    return text;
  };
  must(conn,
       "INSERT INTO tbl_workflow_record (part_number, workflow_id, workflow_template_id, "
       "workflow_template_name, "
       "workflow_template, workflow_name, creator, creation_time, audit_result) SELECT g / 2, g, 1, "
       "'release', "
       "'{}', 'workflow ' || g, " +
           who("g") +
           ", now() - g * interval '1 second', CASE WHEN g % 3 = 0 THEN 'R' ELSE 'N' END "
           "FROM generate_series(1, " +
           std::to_string(workflows) + ") g");
  must(conn, "SELECT setval(pg_get_serial_sequence('tbl_workflow_record', 'workflow_id'), " +
                 std::to_string(workflows) + ")");
  must(conn,
       "INSERT INTO tbl_node_audit (workflow_id, creation_time, node_id, node_name, node_description, "
       "node_executor, audit_time, audit_result) SELECT g, now() - g * interval '1 second', 1000, 'submit', "
       "'d', " +
           who("g + 1") + ", now(), 'P' FROM generate_series(1, " + std::to_string(workflows) + ") g");
  must(conn,
       "INSERT INTO tbl_node_audit (workflow_id, creation_time, node_id, node_name, node_description, "
       "node_executor) SELECT g, now() - g * interval '1 second', 1001, 'check', 'd', " +
           who("g + 7") + " FROM generate_series(1, " + std::to_string(workflows) + ") g");
  must(conn, "ANALYZE");
}

}  // namespace

int main(int argc, char** argv) {
  bench_args args("quorvex_todo_bench", "the to-do list 1760 against its own statements in libpq");
  benchServerOption(args)
      .option("workflows", "100000", "workflows seeded")
      .option("seconds", "5", "seconds of each rate");
  args.parse(argc, argv);
  const long long workflows = std::max(1000LL, args.integer("workflows"));
  const double seconds = args.real("seconds");
  return benchMain("quorvex_todo_bench", [&] {
    bench_tenant tenant("quorvex_todo_bench", args.text("server"), k_threads,
                        [workflows](PGconn* conn) { seed(conn, workflows); });
    const bench_server& server = tenant.server();
    mx_CRQW_workflow_todo request;
    request.token = tenant.logIn();
    bench_client one(tenant.ctx(), server.port, server.public_key);
    mx_WRPC_workflow_todo list;
    one.call(request, list);
    const std::size_t audits = list.audits.size(), rejects = list.rejects.size();
    if (audits == 0 || rejects == 0) throw std::runtime_error("the to-do list is empty");
    const double served = callsPerSecond(k_threads, seconds, [&](int) {
      return [c = std::make_shared<bench_client>(tenant.ctx(), server.port, server.public_key), &request,
              audits, rejects] {
        mx_WRPC_workflow_todo reply;
        c->call(request, reply);
        if (reply.audits.size() != audits || reply.rejects.size() != rejects)
          throw std::runtime_error("the to-do list changed");
      };
    });
    const double direct = callsPerSecond(k_threads, seconds, [&](int) {
      auto session = std::make_shared<bench_session>(tenant.database().connect());
      session->prepare("audits", k_audits_sql);
      session->prepare("rejects", k_rejects_sql);
      return [session, audits, rejects] {
        if (static_cast<std::size_t>(session->run("audits", {"admin"})) != audits ||
            static_cast<std::size_t>(session->run("rejects", {"admin"})) != rejects)
          throw std::runtime_error("the statements found another list");
      };
    });
    std::printf(
        "1760 to-do list of %zu audits and %zu rejected workflows among %lld workflows, %d client threads: "
        "server %.0f req/s, its two statements in libpq %.0f req/s, ratio %.3f (target >= 0.7)\n",
        audits, rejects, workflows, k_threads, served, direct, served / direct);
    std::printf("BENCH todo_1760 req/s %.0f %.0f >= 0.7\n", served, direct);

    const bench_cost start = tenant.cost();
    for (int i = 0; i < k_counted; ++i) {
      mx_WRPC_workflow_todo reply;
      one.call(request, reply);
    }
    tenant.printCostSince("todo_1760", start, k_counted);
  });
}
