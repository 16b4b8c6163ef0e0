// Check-in of a material over the wire (1000) through the real
// Quorvex_server, against a baseline measured in the same run: a bare CURVE
// round trip of the same request and reply sizes composed in series with the
// full contract of a check-in as set-based statements prepared in libpq on
// one connection: BEGIN; the newest row locked and checked (newest, checked
// out, design, holder); the delete; the latest mark cleared; the row insert;
// the log, files, document links, supplier links and BOM lines, one insert
// each; the read-back of the row, log, BOM lines with their children's
// briefs, document and supplier links with the linked briefs and the files;
// COMMIT.
//
// One client in series; the record has 10 BOM lines, 1 document and 2
// supplier links and 3 files. Each round checks the version in and out
// again (the check-out is not timed). Prints
//   BENCH checkin_wire checkins/s <server> <baseline> >= 0.7
//   COST checkin_wire <statements/check-in> <session round trips/check-in>
// for scripts/bench.
//
//   quorvex_checkin_bench [--server=PATH] [--rounds=N]
//
// Needs the PostgreSQL server of the PG* variables; the database is made and
// dropped by the benchmark.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_echo.h"
#include "bench/bench_records.h"
#include "bench/bench_support.h"
#include "bench/bench_tenant.h"
#include "server/protocol/px_change_messages.h"
#include "server/protocol/px_execute_info.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr std::int64_t k_served_part = 200000, k_bare_part = 200001;
constexpr std::int32_t k_first_version = 65001;  // A.1

void seed(PGconn* conn) {
  benchSeedCheckinParts(conn, k_served_part, 2, "admin", 'O');
  must(conn, "ANALYZE");
}

#define QV_TIME(alias) "to_char(" alias "modified_time, 'YYYY-MM-DD HH24:MI:SS OF')"

// The check-in's full contract, set-based; $1 part number, $2 version.
const std::pair<const char*, const char*> k_contract[] = {
    // The newest row, locked; found only while it is a checked-out design
    // version held by the caller ($2).
    {"newest",
     "SELECT version FROM tbl_material WHERE part_number = $1 AND is_latest AND release_status = 'D' AND "
     "check_status = 'O' AND modifier = $2 FOR UPDATE"},
    {"delete", "DELETE FROM tbl_material WHERE part_number = $1 AND version = $2"},
    {"old", "UPDATE tbl_material SET is_latest = false WHERE part_number = $1 AND is_latest"},
    {"row",
     "INSERT INTO tbl_material (part_number, prefix, version, template, release_status, check_status, "
     "modifier, "
     "life_cycle, preferred_rank, unit, name, model, product, description, key_word, unique_attribute) "
     "VALUES "
     "($1, $3, $2, $4, 'D', 'O', $5, $6, $7, $8, $9, $10, $11, $12, $13, $14::jsonb)"},
    {"log", "INSERT INTO tbl_material_log (part_number, version, full_log) VALUES ($1, $2, $3)"},
    {"files",
     "INSERT INTO tbl_material_file (parent_pn, parent_version, BLAKE2b, original_name, extend_name) SELECT "
     "$1, "
     "$2, h, o, e FROM unnest($3::bytea[], $4::text[], $5::text[]) AS t(h, o, e)"},
    {"docs", "INSERT INTO tbl_material_document_link SELECT $1, $2, unnest($3::bigint[])"},
    {"sups", "INSERT INTO tbl_material_supplier_link SELECT $1, $2, unnest($3::bigint[])"},
    {"bom",
     "INSERT INTO tbl_bom (parent_pn, parent_version, child_pn, quantity, explicit_substitutes) SELECT $1, "
     "$2, "
     "c, q, NULL FROM unnest($3::bigint[], $4::numeric[]) AS t(c, q)"},
    {"read_row",
     "SELECT part_number, prefix, version, template, release_status, check_status, modifier, " QV_TIME(
         "") ", life_cycle, preferred_rank, unit, name, model, product, description, key_word, "
             "unique_attribute FROM tbl_material WHERE part_number = $1 AND version = $2"},
    {"read_log", "SELECT full_log FROM tbl_material_log WHERE part_number = $1 AND version = $2"},
    {"read_bom",
     "SELECT b.child_pn, b.quantity, b.explicit_substitutes, c.version, c.template, c.release_status, "
     "c.check_status, c.modifier, " QV_TIME(
         "c.") ", c.unit, c.name, c.model, c.description, EXISTS (SELECT 1 FROM tbl_bom g WHERE g.parent_pn "
               "= "
               "c.part_number AND g.parent_version = c.version) FROM tbl_bom b LEFT JOIN tbl_material c ON "
               "c.part_number = b.child_pn AND c.is_latest WHERE b.parent_pn = $1 AND b.parent_version = $2"},
    {"read_docs",
     "SELECT d.part_number, d.version, d.template, d.release_status, d.check_status, d.modifier, " QV_TIME(
         "d.") ", d.name, d.description FROM tbl_material_document_link l JOIN tbl_document d ON "
               "d.part_number = l.doc_pn AND d.is_latest WHERE l.mat_pn = $1 AND l.mat_version = $2"},
    {"read_sups",
     "SELECT s.part_number, s.version, s.template, s.release_status, s.check_status, s.modifier, " QV_TIME(
         "s.") ", s.name, s.official_website, s.address FROM tbl_material_supplier_link l JOIN tbl_supplier "
               "s "
               "ON s.part_number = l.sup_pn AND s.is_latest WHERE l.mat_pn = $1 AND l.mat_version = $2"},
    {"read_files",
     "SELECT f.BLAKE2b, f.file_size, mf.original_name, mf.extend_name FROM tbl_material_file mf JOIN "
     "tbl_file "
     "f ON f.BLAKE2b = mf.BLAKE2b WHERE mf.parent_pn = $1 AND mf.parent_version = $2"},
};

// One check-in of the record through the contract's statements; throws when
// a check or a statement fails.
void bareCheckin(bench_session& s, const mx_mat_all_info& r) {
  const std::string pn = std::to_string(r.part_number), v = std::to_string(r.version);
  std::string hashes = "{", names = "{", extensions = "{", docs = "{", sups = "{", children = "{",
              quantities = "{";
  const auto add = [](std::string& list, const std::string& item) {
    list += (list.size() > 1 ? "," : "") + item;
  };
  for (const auto& f : r.files) {
    add(hashes, "\"\\\\x" + f.hash.to_string() + "\"");
    add(names, "\"" + f.original_name + "\"");
    add(extensions, "\"" + f.extend_name + "\"");
  }
  for (const auto& d : r.docs) add(docs, std::to_string(d.part_number));
  for (const auto& p : r.sups) add(sups, std::to_string(p.part_number));
  for (const auto& b : r.bom) {
    add(children, std::to_string(b.child.part_number));
    add(quantities, b.quantity.to_string());
  }
  for (std::string* list : {&hashes, &names, &extensions, &docs, &sups, &children, &quantities}) *list += "}";

  must(s.get(), "BEGIN");
  std::int32_t newest = 0;
  if (s.run("newest", {pn, "admin"}, 0, &newest) != 1 || newest != r.version)
    throw std::runtime_error("the version checked in is not the caller's newest checked-out design version");
  if (s.run("delete", {pn, v}) != 0) throw std::runtime_error("delete returned rows");
  s.run("old", {pn});
  s.run("row",
        {pn, v, r.prefix, std::string(1, static_cast<char>(r.part_template)), "admin",
         std::string(1, static_cast<char>(r.life_cycle)), std::string(1, static_cast<char>(r.preferred_rank)),
         std::to_string(r.unit), r.name, r.model, r.product, r.description, r.key_word, r.unique_attribute});
  s.run("log", {pn, v, r.log});
  s.run("files", {pn, v, hashes, names, extensions});
  s.run("docs", {pn, v, docs});
  s.run("sups", {pn, v, sups});
  s.run("bom", {pn, v, children, quantities});
  const bool complete = s.run("read_row", {pn, v}) == 1 && s.run("read_log", {pn, v}) == 1 &&
                        s.run("read_bom", {pn, v}) == 10 && s.run("read_docs", {pn, v}) == 1 &&
                        s.run("read_sups", {pn, v}) == 2 && s.run("read_files", {pn, v}) == 3;
  must(s.get(), "COMMIT");
  if (!complete) throw std::runtime_error("the read-back is incomplete");
}

double secondsOf(clock_type::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  bench_args args("quorvex_checkin_bench", "check-in over the wire against its full contract in bare libpq");
  benchServerOption(args).option("rounds", "200", "check-ins of each side (at most 900)");
  args.parse(argc, argv);
  const int rounds = static_cast<int>(std::clamp(args.integer("rounds"), 10LL, 900LL));
  return benchMain("quorvex_checkin_bench", [&] {
    bench_tenant tenant("quorvex_checkin_bench", args.text("server"), 4, seed);
    const bench_server& server = tenant.server();
    const px_token token = tenant.logIn();
    bench_client client(tenant.ctx(), server.port, server.public_key);

    // Through the server: check in (timed, counted), check out again.
    double served_time = 0;
    bench_cost spent;
    std::string request_frame, reply_frame;
    for (int i = 0; i < rounds; ++i) {
      mx_CRQW_checkin_mat checkin;
      checkin.token = token;
      checkin.info = benchCheckinRecord(k_served_part, k_first_version + i);
      request_frame = client.encoded(checkin);
      const bench_cost before = tenant.cost();
      const auto started = clock_type::now();
      client.sendFrames(request_frame);
      mx_WRPC_checkin_mat reply;
      client.receive(reply);
      served_time += secondsOf(clock_type::now() - started);
      spent += tenant.cost() - before;
      if (reply.op != px_operation_type::WRPC_CHECKIN_MAT || reply.info.bom.size() != 10)
        throw std::runtime_error("check-in " + std::to_string(i) + " was refused");
      reply_frame = std::string(client.header());
      mx_CRQW_checkout_mat checkout;
      checkout.token = token;
      checkout.part_number = k_served_part;
      checkout.version = k_first_version + i;
      mx_executeInfo done;
      client.send(checkout);
      client.receive(done);
      if (done.code != 1) throw std::runtime_error("check-out failed: " + done.message);
    }

    // The bare round trip of the same sizes.
    double echo_time = 0;
    {
      bench_echo echo(server.secret_key, 4, bench_echo::constant({reply_frame}));
      bench_client bare(tenant.ctx(), echo.port(), server.public_key);
      bare.sendFrames(request_frame);
      bare.receiveFrames();
      const auto started = clock_type::now();
      for (int i = 0; i < rounds; ++i) {
        bare.sendFrames(request_frame);
        bare.receiveFrames();
      }
      echo_time = secondsOf(clock_type::now() - started);
    }
    // The contract in libpq.
    double bare_time = 0;
    {
      bench_session session(tenant.database().connect());
      for (const auto& [name, sql] : k_contract) session.prepare(name, sql);
      const mx_mat_all_info record = benchCheckinRecord(k_bare_part, k_first_version);
      bareCheckin(session, record);
      const auto started = clock_type::now();
      for (int i = 0; i < rounds; ++i) bareCheckin(session, record);
      bare_time = secondsOf(clock_type::now() - started);
    }
    const double served = rounds / served_time, echo = rounds / echo_time, bare = rounds / bare_time;
    const double baseline = serialRate(echo, bare);
    std::printf(
        "check-in over the wire, one client: server %.1f/s; bare CURVE round trip of %zu + %zu bytes %.0f/s, "
        "the contract's %zu statements + BEGIN/COMMIT in libpq %.1f/s, composed %.1f/s; ratio %.3f "
        "(target >= 0.7)\n",
        served, request_frame.size(), reply_frame.size(), echo, std::size(k_contract), bare, baseline,
        served / baseline);
    std::printf("BENCH checkin_wire checkins/s %.1f %.1f >= 0.7\n", served, baseline);
    tenant.printSpent("checkin_wire", spent, rounds);
  });
}
