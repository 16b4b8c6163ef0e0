// Part changes per second:
//  - check-out + check-in cycles of distinct materials with 8 clients, each
//    material with 10 BOM lines, 3 links and 3 files, through the real
//    handlers (request frame, session thread, database, reply), each client
//    with a worker's objects and a database copy of its own;
//  - creations of one prefix by 16 concurrent creators on one database (the
//    allocation under its prefix lock, the row and its children);
//  - one client's check-ins against a bare libpq transaction that sends the
//    same deletes and inserts (no checks, no read-back, no frame).
// Prints
//   BENCH checkout_checkin cycles/s <rate> - >= 50
//   BENCH create_one_prefix creations/s <rate> - >= 50
//   BENCH checkin_vs_bare_libpq checkins/s <checkin> <bare> >= 0.7
// for scripts/bench.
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

#include "server/handlers/px_part_number_allocation.h"
#include "server/handlers/px_part_row.h"
#include "server/handlers/px_work_modify.h"
#include "server/protocol/px_change_messages.h"
#include "tests/support/handler_harness.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int k_clients = 8;
constexpr int k_cycles_per_client = 40;
constexpr int k_creators = 16;
constexpr int k_creations_per_creator = 20;
constexpr int k_bare_rounds = 200;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

px_BLAKE2bHash hash_of(int n) {
  std::array<unsigned char, px_BLAKE2bHash::m_size> bytes{};
  bytes.fill(static_cast<unsigned char>(n));
  return px_BLAKE2bHash(bytes);
}

// The record a client checks in: 10 BOM lines, a document and two supplier
// links, three files.
mx_mat_all_info full_record(std::int64_t pn, std::int32_t version) {
  mx_mat_all_info r;
  r.part_number = pn;
  r.prefix = "BN";
  r.version = version;
  r.part_template = px_mat_template{'P'};
  r.life_cycle = px_part_life_cycle{'A'};
  r.preferred_rank = px_part_preferred_rank::OPTIONAL;
  r.unit = 1;
  r.name = "bench part";
  r.model = "m";
  r.product = "p";
  r.description = "d";
  r.key_word = "k";
  r.unique_attribute = "{}";
  r.log = "bench check-in";
  for (int i = 0; i < 10; ++i) {
    mx_mat_bom_info line;
    line.child.part_number = 900000 + i;
    line.quantity = px_dosage::from_raw(1'000'000 + i);
    r.bom.push_back(line);
  }
  mx_mat_as_doc_info doc;
  doc.part_number = 800001;
  r.docs = {doc};
  mx_mat_as_sup_info sup1, sup2;
  sup1.part_number = 700001;
  sup2.part_number = 700002;
  r.sups = {sup1, sup2};
  for (int i = 1; i <= 3; ++i) {
    mx_mat_as_file_info file;
    file.original_name = "f" + std::to_string(i);
    file.extend_name = "pdf";
    file.hash = hash_of(i);
    r.files.push_back(file);
  }
  return r;
}

// Stored files, the BOM children, and `count` checked-in materials with the
// children of full_record at A.1.
void seed(quorvex_test::handler_harness& h, std::int64_t first, int count) {
  for (int i = 1; i <= 3; ++i)
    h.exec("INSERT INTO tbl_file (BLAKE2b, file_size, extend_name, mount_location) VALUES (decode(repeat('" +
           std::string(1, "0123456789abcdef"[i / 16]) + std::string(1, "0123456789abcdef"[i % 16]) +
           "', 32), 'hex'), 1, 'pdf', 'x') ON CONFLICT DO NOTHING");
  h.exec(
      "INSERT INTO tbl_material (part_number, prefix, version, template, release_status, check_status, "
      "modifier, life_cycle, unit, name, model, product, description, key_word) SELECT n, 'BN', 65001, 'P', "
      "'D', 'I', 'for_test_1', 'A', 1, 'child', 'm', 'p', 'd', 'k' FROM generate_series(900000, 900009) n "
      "ON CONFLICT DO NOTHING");
  h.exec(
      "INSERT INTO tbl_material (part_number, prefix, version, template, release_status, check_status, "
      "modifier, life_cycle, unit, name, model, product, description, key_word) SELECT n, 'BN', 65001, 'P', "
      "'D', 'I', 'for_test_1', 'A', 1, 'n', 'm', 'p', 'd', 'k' FROM generate_series(" +
      std::to_string(first) + ", " + std::to_string(first + count - 1) + ") n");
  const std::string owners =
      "FROM generate_series(" + std::to_string(first) + ", " + std::to_string(first + count - 1) + ") n";
  h.exec(
      "INSERT INTO tbl_material_file SELECT n, 65001, decode(repeat(lpad(to_hex(f), 2, '0'), 32), 'hex'), "
      "'f', 'pdf' " +
      owners + ", generate_series(1, 3) f");
  h.exec("INSERT INTO tbl_bom SELECT n, 65001, c, 1 " + owners + ", generate_series(900000, 900009) c");
  h.exec("INSERT INTO tbl_material_document_link SELECT n, 65001, 800001 " + owners);
  h.exec("INSERT INTO tbl_material_supplier_link SELECT n, 65001, s " + owners +
         ", generate_series(700001, 700002) s");
}

bool checkout(quorvex_test::handler_harness& h, const px_token& t, std::int64_t pn, std::int32_t v) {
  return h.callStatus(&work_modify::crqw_checkout_mat, quorvex_test::pack(900u, t, pn, v)).code == 1;
}

bool checkin(quorvex_test::handler_harness& h, const px_token& t, std::int64_t pn, std::int32_t v) {
  const auto frames =
      h.call(&work_modify::crqw_checkin_mat, quorvex_test::pack(1000u, t, full_record(pn, v)));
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
  while (!harnesses.empty()) harnesses.pop_back();  // in reverse order of the log captures
  return k_clients * k_cycles_per_client / elapsed;
}

// One client's check-ins per second against the same writes sent bare.
std::pair<double, double> checkin_against_bare() {
  quorvex_test::handler_harness h;
  const px_token t = h.login("for_test_1", 8);
  seed(h, 200000, 1);
  if (!checkout(h, t, 200000, 65001)) throw std::runtime_error("check-out failed");
  // Check-in, then update back to checked out, alternately: each replaces
  // the version wholesale. Only the check-ins are timed.
  auto start = clock_type::now();
  double checkin_time = 0;
  for (int i = 0; i < k_bare_rounds; ++i) {
    start = clock_type::now();
    if (!checkin(h, t, 200000, 65002)) throw std::runtime_error("check-in failed");
    checkin_time += seconds_since(start);
    h.exec("UPDATE tbl_material SET check_status = 'O' WHERE part_number = 200000 AND version = 65002");
  }

  PGconn* conn = h.tenantConnection();
  const mx_mat_all_info r = full_record(200000, 65002);
  const auto exec = [conn](const char* sql, std::vector<std::string> values) {
    std::vector<const char*> params;
    for (const auto& v : values) params.push_back(v.c_str());
    PGresult* res =
        PQexecParams(conn, sql, static_cast<int>(params.size()), nullptr, params.data(), nullptr, nullptr, 0);
    const auto st = PQresultStatus(res);
    PQclear(res);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error(PQerrorMessage(conn));
  };
  const std::string pn = "200000", v = "65002";
  start = clock_type::now();
  for (int i = 0; i < k_bare_rounds; ++i) {
    exec("BEGIN", {});
    exec("delete from tbl_material where part_number=$1 and version=$2", {pn, v});
    exec("update tbl_material set is_latest=false where part_number = $1 and is_latest=true", {pn});
    exec(
        "insert into tbl_material (part_number, prefix, version, template, release_status, check_status, "
        "modifier, life_cycle, preferred_rank, unit, name, model, product, description, key_word, "
        "unique_attribute) values ($1, 'BN', $2, 'P', 'D', 'I', 'for_test_1', 'A', 'O', 1, $3, 'm', 'p', "
        "'d', "
        "'k', '{}')",
        {pn, v, r.name});
    exec("insert into tbl_material_log(part_number,version,full_log)values($1, $2, $3)", {pn, v, r.log});
    for (int f = 1; f <= 3; ++f)
      exec(
          "insert into tbl_material_file (parent_pn, parent_version, BLAKE2b, original_name, extend_name) "
          "values ($1, $2, decode(repeat(lpad(to_hex($3::int), 2, '0'), 32), 'hex'), 'f', 'pdf')",
          {pn, v, std::to_string(f)});
    exec("insert into tbl_material_document_link(mat_pn,mat_version,doc_pn)values ($1, $2, 800001)", {pn, v});
    for (const char* s : {"700001", "700002"})
      exec("insert into tbl_material_supplier_link(mat_pn,mat_version,sup_pn)values($1,$2,$3)", {pn, v, s});
    for (int c = 0; c < 10; ++c)
      exec(
          "insert into tbl_bom (parent_pn, parent_version, child_pn, quantity, explicit_substitutes) values "
          "($1, $2, $3, $4::numeric, NULL)",
          {pn, v, std::to_string(900000 + c), "1"});
    exec("COMMIT", {});
  }
  const double bare_time = seconds_since(start);
  return {k_bare_rounds / checkin_time, k_bare_rounds / bare_time};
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
      mx_mat_all_info row = full_record(0, 65001);
      row.prefix = "RUSH";
      row.release_status = px_part_release_status::DESIGN;
      row.check_status = px_part_check_status::CHECKED_OUT;
      row.bom.resize(2);
      row.files.clear();
      for (int i = 0; i < k_creations_per_creator; ++i) {
        PQclear(PQexec(conn, "BEGIN"));
        const px_allocation a =
            allocatePartNumber(conn, px_part_type::MATERIAL, row.prefix, [&](std::int64_t candidate) {
              row.part_number = candidate;
              return work_new::insertPartRow(conn, row, "for_test_1");
            });
        const bool ok = a.status == px_allocation_status::allocated &&
                        work_new::writeChildRows(conn, row, a.part_number, 65001);
        PGresult* res = PQexec(conn, ok ? "COMMIT" : "ROLLBACK");
        if (!ok || a.attempts != 1 || PQresultStatus(res) != PGRES_COMMAND_OK) {
          if (failures++ == 0) std::fprintf(stderr, "creation failed: %s\n", a.message.c_str());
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
    const auto [checkins, bare] = checkin_against_bare();
    std::printf("check-out + check-in cycles/s with %d clients: %.1f\n", k_clients, cycles);
    std::printf("creations/s of one prefix with %d creators: %.1f\n", k_creators, creations);
    std::printf("check-ins/s of one client: %.1f, the same writes bare: %.1f (ratio %.2f)\n", checkins, bare,
                checkins / bare);
    std::printf("BENCH checkout_checkin cycles/s %.1f - >= 50\n", cycles);
    std::printf("BENCH create_one_prefix creations/s %.1f - >= 50\n", creations);
    std::printf("BENCH checkin_vs_bare_libpq checkins/s %.1f %.1f >= 0.7\n", checkins, bare);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
