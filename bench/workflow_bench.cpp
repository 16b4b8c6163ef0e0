// Full release workflows per second with 8 clients on distinct materials: each
// workflow is created (its part goes under review), passed by two approvers of
// step 2 and thereby completed (the part released, every executor notified).
// Each client has a database connection of its own and runs the workflow
// handlers' database work directly. Prints the statements sent per completed
// workflow, counted from the client protocol's trace (one Bind per
// statement with parameters, one Query per BEGIN/COMMIT), and the lines
//   BENCH release_workflow workflows/s <rate> - >= 100
//   BENCH workflow_statements statements/workflow <count> - <= 30
// for scripts/bench.
//
//   quorvex_workflow_bench [benchmark options]
//
// Needs the PostgreSQL test server of the PG* variables (scripts/test starts
// one); the benchmark makes and drops a database of its own.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "bench/bench_server.h"
#include "bench/bench_support.h"
#include "server/handlers/px_workflow_audit.h"
#include "server/handlers/px_workflow_model.h"
#include "server/handlers/px_workflow_submit.h"

namespace {

constexpr int clients = 8;
constexpr int workflows_per_client = 150;

const std::string release_template =
    R"({"workflow_template_id":-1,"workflow_template_name":"release","workflow_nodes":[)"
    R"({"node_id":"1","node_name":"submit","node_description":"d","node_executor":"for_test_1"},)"
    R"({"node_id":"2","node_name":"check","node_description":"d","node_executor":"for_test_2"},)"
    R"({"node_id":"2.1","node_name":"approve","node_description":"d","node_executor":"for_test_3"}]})";

std::unique_ptr<bench_database> database;
std::atomic<long long> next_part{100000};
std::atomic<long long> statements{0};
std::atomic<long long> completed{0};
std::atomic<double> rate{0};  // workflows per second of the last run, all clients

long long seed_material(PGconn* conn) {
  const long long pn = next_part++;
  must(conn,
       "INSERT INTO tbl_material (part_number, prefix, version, template, release_status, check_status, "
       "modifier, "
       "life_cycle, unit, name, model, product, description, key_word) VALUES (" +
           std::to_string(pn) + ", 'AB', 65003, 'P', 'D', 'I', 'admin', 'A', 1, 'n', 'm', 'p', 'd', 'k')");
  return pn;
}

// Statements the client sent in a protocol trace.
long long count_statements(const std::string& trace) {
  long long n = 0;
  for (std::size_t at = 0; (at = trace.find("\tF\t", at)) != std::string::npos; ++at) {
    const std::size_t type = trace.find('\t', at + 3);
    if (type == std::string::npos) break;
    const std::string_view word(trace.data() + type + 1, 5);
    if (word == "Bind\t" || word.substr(0, 4) == "Bind" || word == "Query") ++n;
  }
  return n;
}

void BM_ReleaseWorkflow(benchmark::State& state) {
  const pg_connection connection = database->connect();
  PGconn* conn = connection.get();
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  std::vector<long long> parts;
  for (int i = 0; i < workflows_per_client; ++i) parts.push_back(seed_material(conn));
  const auto walked = walkTemplate(release_template);
  const pl_template_walk& walk = std::get<pl_template_walk>(walked);

  char* trace_text = nullptr;
  std::size_t trace_size = 0;
  FILE* trace = open_memstream(&trace_text, &trace_size);
  PQtrace(conn, trace);
  std::size_t next = 0;
  long long done = 0;
  for (auto _ : state) {
    pl_submission submission;
    submission.workflow_name = "bench";
    submission.workflow_template = release_template;
    submission.comment = "release";
    submission.part_numbers = {parts.at(next++)};
    const auto stored = submitWorkflow(conn, submission, walk, "for_test_1");
    if (!stored) {
      state.SkipWithError(std::string(stored.failure().replyText()).c_str());
      break;
    }
    const std::int64_t workflow_id = stored->workflow_id;
    const auto first = auditWorkflow(conn, {workflow_id, 2000, 'P', "ok"}, "for_test_2");
    const auto last = auditWorkflow(conn, {workflow_id, 2001, 'P', "ok"}, "for_test_3");
    if (!first || !last) {
      state.SkipWithError("audit refused");
      break;
    }
    ++done;
  }
  PQuntrace(conn);
  std::fclose(trace);
  statements += count_statements(std::string(trace_text, trace_size));
  completed += done;
  std::free(trace_text);
  state.SetItemsProcessed(state.iterations());
}

// Reads the aggregate rate the reporter prints, for the BENCH line.
class rate_reporter : public benchmark::ConsoleReporter {
 public:
  rate_reporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto found = run.counters.find("items_per_second");
      if (found != run.counters.end()) rate = found->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

BENCHMARK(BM_ReleaseWorkflow)->Threads(clients)->Iterations(workflows_per_client)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchEnv("PGHOST").empty()) {
    std::fprintf(stderr, "no PostgreSQL test server (PGHOST/PGPORT)\n");
    return 1;
  }
  try {
    database = std::make_unique<bench_database>();
    database->initialise("bench");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvex_workflow_bench: %s\n", e.what());
    return 1;
  }
  rate_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (completed > 0) {
    const double per_workflow =
        static_cast<double>(statements.load()) / static_cast<double>(completed.load());
    std::printf("release workflows completed: %lld, statements per completed workflow: %.1f\n",
                completed.load(), per_workflow);
    std::printf("BENCH release_workflow workflows/s %.0f - >= 100\n", rate.load());
    std::printf("BENCH workflow_statements statements/workflow %.1f - <= 30\n", per_workflow);
    // Per request (the creation and two audits); the handlers' database work
    // runs in this process, so there are no session round trips to count.
    printCost("release_workflow", per_workflow / 3, std::nullopt);
  }
  database.reset();
  return 0;
}
