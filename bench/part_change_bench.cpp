// Part changes per second:
//  - check-out + check-in cycles of distinct materials with 8 clients, each
//    material with 10 BOM lines, 3 links and 3 files, through the real
//    handlers (request frame, session thread, database, reply), each client
//    with a worker's objects and a database copy of its own;
//  - creations of one prefix by 16 concurrent creators on one database (the
//    allocation under its prefix lock, the row and its children).
// Prints
//   BENCH checkout_checkin cycles/s <rate> - >= 50
//   BENCH create_one_prefix creations/s <rate> - >= 50
// for scripts/bench. A check-in against its bare baseline is measured over
// the wire by quorvex_checkin_bench.
//
// Needs the PostgreSQL test server of the PG* variables (scripts/test starts
// one).
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_records.h"
#include "bench/bench_support.h"
#include "server/handlers/px_part_number_allocation.h"
#include "server/handlers/px_part_row.h"
#include "server/handlers/px_work_checkin.h"
#include "server/handlers/px_work_checkout.h"
#include "server/protocol/px_change_messages.h"
#include "tests/support/handler_harness.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int k_clients = 8;
constexpr int k_cycles_per_client = 40;
constexpr int k_creators = 16;
// The creations' answers; only told apart here.
const px_allocation_sites k_creation_sites{
    {{}, "collided", px_result_code::FAILED}, {{}, "no number", px_result_code::FAILED}, {{}, "refused"}};
constexpr int k_creations_per_creator = 20;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// `count` checked-in materials from `first` with the check-in record's children.
void seed(quorvex_test::handler_harness& h, std::int64_t first, int count) {
  benchSeedCheckinParts(h.tenantConnection(), first, count, "for_test_1", 'I');
}

bool checkout(quorvex_test::handler_harness& h, const px_token& t, std::int64_t pn, std::int32_t v) {
  return h.callStatus(&work_checkout::crqw_checkout_mat, quorvex_test::pack(900u, t, pn, v)).code == 1;
}

bool checkin(quorvex_test::handler_harness& h, const px_token& t, std::int64_t pn, std::int32_t v) {
  const auto frames =
      h.call(&work_checkin::crqw_checkin_mat, quorvex_test::pack(1000u, t, benchCheckinRecord(pn, v)));
  return !frames.empty() && quorvex_test::unpack<mx_WRPC_checkin_mat>(frames.front()).info.version == v;
}

// Check-out + check-in cycles per second, all clients together.
double cycles_per_second() {
  std::vector<std::unique_ptr<quorvex_test::handler_harness>> harnesses;
  std::vector<px_token> tokens;
  for (int c = 0; c < k_clients; ++c) {
    harnesses.push_back(std::make_unique<quorvex_test::handler_harness>());
    tokens.push_back(harnesses.back()->login("for_test_1", 8));
    seed(*harnesses.back(), 100000, k_cycles_per_client);
  }
  std::atomic<int> failures{0};
  const auto start = clock_type::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < k_clients; ++c) {
    clients.emplace_back([&, c] {
      auto& h = *harnesses[static_cast<std::size_t>(c)];
      for (int i = 0; i < k_cycles_per_client; ++i) {
        const std::int64_t pn = 100000 + i;
        if (!checkout(h, tokens[static_cast<std::size_t>(c)], pn, 65001) ||
            !checkin(h, tokens[static_cast<std::size_t>(c)], pn, 65002))
          ++failures;
      }
    });
  }
  for (auto& t : clients) t.join();
  const double elapsed = seconds_since(start);
  if (failures > 0) std::fprintf(stderr, "%d cycles failed\n", failures.load());
  {
    // The statements per request (a check-out or a check-in), over 10 more
    // cycles of the first client (the handlers run in this process: no
    // session round trips to count).
    auto& h = *harnesses.front();
    const bench_statement_count statements(pg_connection(PQconnectdb(h.database().conninfo().c_str())));
    const long long before = statements.now();
    constexpr int counted = 10;
    for (int i = 0; i < counted; ++i)
      if (!checkout(h, tokens.front(), 100000 + i, 65002) || !checkin(h, tokens.front(), 100000 + i, 65003))
        ++failures;
    printCost("checkout_checkin",
              statements.available()
                  ? std::optional<double>(double(statements.now() - before) / (2 * counted))
                  : std::nullopt,
              std::nullopt);
  }
  while (!harnesses.empty()) harnesses.pop_back();  // in reverse order of the log captures
  return k_clients * k_cycles_per_client / elapsed;
}

// Creations per second of one prefix by concurrent creators.
double creations_per_second() {
  quorvex_test::handler_harness h;  // a database copy; the creators connect to it directly
  const std::string conninfo = h.database().conninfo();
  std::atomic<int> failures{0};
  const auto start = clock_type::now();
  std::vector<std::thread> creators;
  for (int c = 0; c < k_creators; ++c) {
    creators.emplace_back([&] {
      PGconn* conn = PQconnectdb(conninfo.c_str());
      mx_mat_all_info row = benchCheckinRecord(0, 65001);
      row.prefix = "RUSH";
      row.release_status = px_part_release_status::DESIGN;
      row.check_status = px_part_check_status::CHECKED_OUT;
      row.bom.resize(2);
      row.files.clear();
      for (int i = 0; i < k_creations_per_creator; ++i) {
        PQclear(PQexec(conn, "BEGIN"));
        const auto allocated = allocatePartNumber<px_mat_kind>(conn, row, "for_test_1", k_creation_sites);
        px_done created = allocated ? px_done{} : px_done(allocated.failure());
        if (created) created = work_new::writeChildRows(conn, row, allocated->part_number, 65001, {});
        PGresult* res = PQexec(conn, created ? "COMMIT" : "ROLLBACK");
        if (!created || allocated->attempts != 1 || PQresultStatus(res) != PGRES_COMMAND_OK) {
          if (failures++ == 0)
            std::fprintf(stderr, "creation failed: %s\n",
                         created ? "retried or not committed" : created.failure().detail.c_str());
        }
        PQclear(res);
      }
      PQfinish(conn);
    });
  }
  for (auto& t : creators) t.join();
  const double elapsed = seconds_since(start);
  if (failures > 0) std::fprintf(stderr, "%d creations failed or collided\n", failures.load());
  return k_creators * k_creations_per_creator / elapsed;
}

}  // namespace

int main() {
  if (quorvex_test::initialised_template().empty()) {
    std::fprintf(stderr, "no PostgreSQL test server (PGHOST/PGPORT)\n");
    return 1;
  }
  try {
    const double cycles = cycles_per_second();
    const double creations = creations_per_second();
    std::printf("check-out + check-in cycles/s with %d clients: %.1f\n", k_clients, cycles);
    std::printf("creations/s of one prefix with %d creators: %.1f\n", k_creators, creations);
    std::printf("BENCH checkout_checkin cycles/s %.1f - >= 50\n", cycles);
    std::printf("BENCH create_one_prefix creations/s %.1f - >= 50\n", creations);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
