/*
 * Builds a check-in record and seeds the rows it refers to. The two functions are tied together by
 * fixed numbers: the child, document and supplier part numbers and the file hashes in the record
 * are the ones the seeding inserts. A change to one side has to be made on the other as well.
 * Seeding comes before the check-in, with a part range that covers the record's part number.
 */
#include "bench/bench_records.h"

#include <array>

#include "bench/bench_support.h"

namespace {

// Repeats one byte through the whole digest, so hashOf(2) is 02 02 02 and so on, the same pattern
// the seeding SQL builds with repeat(lpad(to_hex(f), 2, '0'), 32).
px_BLAKE2bHash hashOf(int n) {
  std::array<unsigned char, px_BLAKE2bHash::m_size> bytes{};
  bytes.fill(static_cast<unsigned char>(n));
  return px_BLAKE2bHash(bytes);
}

}  // namespace

mx_mat_all_info benchCheckinRecord(std::int64_t pn, std::int32_t version) {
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
  // The ten lines name children 900000 to 900009, and their raw quantities run from 1000000 to
  // 1000009, so no two lines are equal.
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
  // The loop starts at 1 because the seeded tbl_file rows carry the hashes of 1, 2 and 3.
  for (int i = 1; i <= 3; ++i) {
    mx_mat_as_file_info file;
    file.original_name = "f" + std::to_string(i);
    file.extend_name = "pdf";
    file.hash = hashOf(i);
    r.files.push_back(file);
  }
  return r;
}

void benchSeedCheckinParts(PGconn* conn, std::int64_t first, int count, const std::string& modifier,
                           char check_status) {
  const std::string who = "'" + modifier + "'";
  // The rows shared by all parts use ON CONFLICT DO NOTHING, so a later call for another part
  // range finds them in place and goes on. Each statement is sent on its own; unless the caller
  // has opened a transaction, a failure leaves the earlier rows behind.
  must(conn,
       "INSERT INTO tbl_file (BLAKE2b, file_size, extend_name, mount_location) SELECT "
       "decode(repeat(lpad(to_hex(f), 2, '0'), 32), 'hex'), 1, 'pdf', 'x' FROM generate_series(1, 3) f "
       "ON CONFLICT DO NOTHING");
  must(conn,
       "INSERT INTO tbl_material (part_number, prefix, version, template, release_status, check_status, "
       "modifier, life_cycle, unit, name, model, product, description, key_word) SELECT n, 'BN', 65001, 'P', "
       "'D', 'I', " +
           who +
           ", 'A', 1, 'child', 'm', 'p', 'd', 'k' FROM generate_series(900000, 900009) n "
           "ON CONFLICT DO NOTHING");
  must(conn,
       "INSERT INTO tbl_document (part_number, prefix, version, template, release_status, check_status, "
       "modifier, name, description, key_word) VALUES (800001, 'DA', 65001, 'B', 'D', 'I', " +
           who + ", 'doc', 'd', 'k') ON CONFLICT DO NOTHING");
  must(
      conn,
      "INSERT INTO tbl_supplier (part_number, prefix, version, template, release_status, check_status, "
      "modifier, name, official_website, address, zip_code, contact) SELECT n, 'SA', 65001, 'T', 'D', 'I', " +
          who + ", 'sup', 'w', 'a', 'z', '[]' FROM generate_series(700001, 700002) n ON CONFLICT DO NOTHING");
  // The upper bound is inclusive, hence the minus one: first 1000 and count 3 give
  // generate_series(1000, 1002). A count of 0 gives an empty series and inserts no parts.
  const std::string parts =
      "FROM generate_series(" + std::to_string(first) + ", " + std::to_string(first + count - 1) + ") n";
  // Unlike the shared rows, the parts have no conflict clause, so each call should get a range not
  // seeded before.
  must(conn,
       "INSERT INTO tbl_material (part_number, prefix, version, template, release_status, check_status, "
       "modifier, life_cycle, unit, name, model, product, description, key_word) SELECT n, 'BN', 65001, 'P', "
       "'D', '" +
           std::string(1, check_status) + "', " + who + ", 'A', 1, 'n', 'm', 'p', 'd', 'k' " + parts);
  must(conn, "INSERT INTO tbl_material_log SELECT n, 65001, 'created' " + parts);
  // The fragment ends in an open FROM list, so the appended series forms a cross join: 2 parts and
  // 3 files give 6 rows here, and 20 rows in the BOM insert below.
  must(conn,
       "INSERT INTO tbl_material_file SELECT n, 65001, decode(repeat(lpad(to_hex(f), 2, '0'), 32), 'hex'), "
       "'f', 'pdf' " +
           parts + ", generate_series(1, 3) f");
  must(conn, "INSERT INTO tbl_bom SELECT n, 65001, c, 1 " + parts + ", generate_series(900000, 900009) c");
  must(conn, "INSERT INTO tbl_material_document_link SELECT n, 65001, 800001 " + parts);
  must(conn, "INSERT INTO tbl_material_supplier_link SELECT n, 65001, s " + parts +
                 ", generate_series(700001, 700002) s");
}
