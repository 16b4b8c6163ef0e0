"""The load suite's checks (bench/qv_load_invariants.py, qv_load_figures.py)
can fail: each case builds a small consistent world, breaks one thing on
purpose and expects exactly the check that guards it to say so.
"""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
import qv_load_figures as figures  # noqa: E402
import qv_load_invariants as inv  # noqa: E402

A1, A2 = 65001, 65002
MAT, CHILD, DOC, SUP = 1001, 1002, 2001, 3001
DATA = b"the content of one stored file"
DIGEST = inv.blake2b(DATA).hex()
OTHER = inv.blake2b(b"another file").hex()

WORLD = f"""
INSERT INTO tbl_file (BLAKE2b, file_size, extend_name, mount_location)
  VALUES ('\\x{DIGEST}', {len(DATA)}, 'bin', 'store'), ('\\x{OTHER}', 12, 'bin', 'store');
INSERT INTO tbl_material (part_number, prefix, version, template, release_status, check_status, modifier,
                          life_cycle, unit, name, model, product, description, key_word)
  VALUES ({MAT}, 'L', {A1}, 'M', 'R', 'I', 'admin', 'M', 1, 'parent', '', '', '', ''),
         ({CHILD}, 'L', {A1}, 'M', 'D', 'I', 'admin', 'M', 1, 'child', '', '', '', '');
INSERT INTO tbl_document (part_number, prefix, version, template, release_status, check_status, modifier,
                          name, description, key_word)
  VALUES ({DOC}, 'L', {A1}, 'B', 'D', 'I', 'admin', 'manual', '', '');
INSERT INTO tbl_supplier (part_number, prefix, version, template, release_status, check_status, modifier,
                          name, official_website, address, zip_code, contact)
  VALUES ({SUP}, 'L', {A1}, 'M', 'D', 'I', 'admin', 'acme', '', '', '', '[]');
INSERT INTO tbl_material_file (parent_pn, parent_version, BLAKE2b, original_name, extend_name)
  VALUES ({MAT}, {A1}, '\\x{DIGEST}', 'drawing', 'bin');
INSERT INTO tbl_bom (parent_pn, parent_version, child_pn, quantity) VALUES ({MAT}, {A1}, {CHILD}, 2);
INSERT INTO tbl_material_document_link (mat_pn, mat_version, doc_pn) VALUES ({MAT}, {A1}, {DOC});
INSERT INTO tbl_material_supplier_link (mat_pn, mat_version, sup_pn) VALUES ({MAT}, {A1}, {SUP});
INSERT INTO tbl_document_supplier_link (doc_pn, doc_version, sup_pn) VALUES ({DOC}, {A1}, {SUP});
INSERT INTO tbl_workflow_record (part_number, workflow_id, workflow_template_id, workflow_template_name,
                                 workflow_template, workflow_name, creator, audit_result)
  VALUES (77, 7, -1, 'release', '{{}}', 'release', 'admin', 'P');
INSERT INTO tbl_node_audit (workflow_id, node_id, node_name, node_description, node_executor, audit_time,
                            audit_result)
  VALUES (7, 1000, 'submit', '', 'admin', now(), 'P'), (7, 2000, 'approve', '', 'admin', now(), 'P');
INSERT INTO tbl_workflow_affected_material (workflow_id, workflow_part_number, part_number, version)
  VALUES (7, 77, {MAT}, {A1});
"""

CHECKINS = [
    inv.CheckIn("material", MAT, A1, "parent", frozenset([DIGEST]),
                (("bom", frozenset([CHILD])), ("docs", frozenset([DOC])), ("sups", frozenset([SUP])))),
    inv.CheckIn("material", CHILD, A1, "child"),
    inv.CheckIn("document", DOC, A1, "manual", frozenset(), (("sups", frozenset([SUP])),)),
    inv.CheckIn("supplier", SUP, A1, "acme"),
]
UPLOADED = {DIGEST: len(DATA), OTHER: 12}


class World:
    def __init__(self, db, store):
        self.q = db.sql
        self.store = store
        self.checkins = list(CHECKINS)
        self.workflows = {7}
        self.uploaded = dict(UPLOADED)

    def problems(self):
        return {
            "latest_rows": inv.latest_rows(self.q),
            "checkins": inv.checkins(self.q, self.checkins),
            "passed_workflows": inv.passed_workflows(self.q, self.workflows),
            "under_review": inv.under_review(self.q),
            "store_files": inv.store_files(self.q, self.store, self.uploaded),
            "temporary_files": inv.temporary_files(self.store),
        }


@pytest.fixture
def world(initialised_database, tmp_path):
    initialised_database.sql(WORLD)
    store = tmp_path / "store"
    for hex_digest, data in ((DIGEST, DATA), (OTHER, b"another file")):
        path = inv.bucket_path(store, hex_digest)
        path.parent.mkdir(parents=True)
        path.write_bytes(data)
    (store / "tmp").mkdir()
    return World(initialised_database, store)


def test_a_consistent_world_passes_every_check(world):
    problems = world.problems()
    assert problems == {name: [] for name in problems}


def _sql(statement):
    return lambda w: w.q(statement)


def _bucket(hex_digest):
    return lambda w: inv.bucket_path(w.store, hex_digest)


BREAKAGES = {
    "a part without a latest row": (
        _sql(f"UPDATE tbl_material SET is_latest = false WHERE part_number = {CHILD}"),
        "latest_rows", f"material {CHILD}: the latest row is version none"),
    "a newer version that is not the latest": (
        _sql(f"UPDATE tbl_supplier SET is_latest = false; INSERT INTO tbl_supplier (part_number, prefix, version, "
             "template, release_status, check_status, modifier, name, official_website, address, zip_code, contact, "
             f"is_latest) VALUES ({SUP}, 'L', {A2}, 'M', 'D', 'O', 'admin', 'acme', '', '', '', '[]', false); "
             f"UPDATE tbl_supplier SET is_latest = true WHERE version = {A1}"),
        "latest_rows", f"supplier {SUP}: the latest row is version {A1}, its highest is {A2}"),
    "an acknowledged check-in that is not stored": (
        _sql(f"DELETE FROM tbl_document_supplier_link; DELETE FROM tbl_document WHERE part_number = {DOC}"),
        "checkins", f"check-in of document {DOC} version {A1}: the version is not stored"),
    "an acknowledged check-in stored checked out": (
        _sql(f"UPDATE tbl_material SET check_status = 'O' WHERE part_number = {CHILD}"),
        "checkins", "stored with check status O"),
    "an acknowledged check-in stored with other content": (
        _sql(f"UPDATE tbl_supplier SET name = 'stale' WHERE part_number = {SUP}"),
        "checkins", "stored with name 'stale', sent 'acme'"),
    "a part file lost": (
        _sql("DELETE FROM tbl_material_file"), "checkins", f"stored files [], sent ['{DIGEST}']"),
    "a BOM line too many": (
        _sql(f"INSERT INTO tbl_bom (parent_pn, parent_version, child_pn, quantity) VALUES ({MAT}, {A1}, 9, 1)"),
        "checkins", f"stored bom [9, {CHILD}], sent [{CHILD}]"),
    "a document link lost": (
        _sql("DELETE FROM tbl_material_document_link"), "checkins", f"stored docs [], sent [{DOC}]"),
    "a supplier link of a document lost": (
        _sql("DELETE FROM tbl_document_supplier_link"), "checkins", f"stored sups [], sent [{SUP}]"),
    "an acknowledged passed workflow not stored": (
        lambda w: w.workflows.add(8), "passed_workflows", "acknowledged passed workflow 8 is not stored"),
    "an acknowledged passed workflow stored pending": (
        _sql("UPDATE tbl_workflow_record SET audit_result = 'N'"), "passed_workflows",
        "acknowledged passed workflow 7 is stored in state N"),
    "a passed workflow whose material was not released": (
        _sql(f"UPDATE tbl_material SET release_status = 'D' WHERE part_number = {MAT}"), "passed_workflows",
        "acknowledged passed workflow 7: its material has no released version"),
    "a passed workflow with a node that did not pass": (
        _sql("UPDATE tbl_node_audit SET audit_result = 'N', audit_time = NULL WHERE node_id = 2000"),
        "passed_workflows", "passed workflow 7 has 1 node(s) that did not pass"),
    "a passed workflow without nodes": (
        _sql("DELETE FROM tbl_node_audit"), "passed_workflows", "passed workflow 7 has no node"),
    "a version under review without a pending workflow": (
        _sql(f"UPDATE tbl_document SET release_status = 'U' WHERE part_number = {DOC}"), "under_review",
        f"document {DOC} version {A1} is under review without a pending workflow"),
    "a row without its file": (
        lambda w: _bucket(OTHER)(w).unlink(), "store_files", f"tbl_file row {OTHER} has no file in its bucket"),
    "a stored file with other bytes": (
        lambda w: _bucket(OTHER)(w).write_bytes(b"another fil!"), "store_files",
        f"stored file {OTHER} does not have that digest"),
    "a stored file cut short": (
        lambda w: _bucket(OTHER)(w).write_bytes(b"another"), "store_files",
        f"stored file {OTHER} has 7 bytes, its row says 12"),
    "a bucket file without its row": (
        lambda w: _bucket("ab" * 32)(w).parent.mkdir(parents=True) or _bucket("ab" * 32)(w).write_bytes(b"x"),
        "store_files", f"bucket file ab/ab/{'ab' * 32} has no tbl_file row"),
    "an acknowledged upload without its row": (
        lambda w: w.uploaded.update({"cd" * 32: 5}), "store_files", f"uploaded file {'cd' * 32} (5 bytes)"),
    "a temporary file left after a restart": (
        lambda w: (w.store / "tmp" / DIGEST).write_bytes(b"half"), "temporary_files",
        f"1 temporary file(s) left after a restart: {DIGEST}"),
}


@pytest.mark.parametrize("breakage", BREAKAGES)
def test_each_breakage_fails_exactly_its_check(world, breakage):
    break_it, check, text = BREAKAGES[breakage]
    break_it(world)
    problems = world.problems()
    assert any(text in p for p in problems[check]), problems[check]
    others = {name: found for name, found in problems.items() if name != check and found}
    # And in no other check: each check guards something of its own.
    assert others == {}, others


def test_the_allocation_of_a_prefix_reads_its_highest_number_from_an_index(initialised_database):
    db = initialised_database
    for table, columns, values in (
            ("tbl_material", "life_cycle, unit, name, model, product, description, key_word",
             "'M', 1, 'n', '', '', '', ''"),
            ("tbl_document", "name, description, key_word", "'n', '', ''"),
            ("tbl_supplier", "name, official_website, address, zip_code, contact", "'n', '', '', '', '[]'")):
        template = "'B'" if table == "tbl_document" else "'M'"
        db.sql(f"INSERT INTO {table} (part_number, prefix, version, template, release_status, check_status, "
               f"modifier, {columns}) SELECT g, CASE WHEN g % 50 = 0 THEN 'RARE' ELSE 'COMMON' END, {A1}, "
               f"{template}, 'D', 'I', 'admin', {values} FROM generate_series(1, 20000) g; ANALYZE {table}")
        plan = "\n".join(r[0] for r in db.sql(
            f"EXPLAIN (COSTS OFF) SELECT MAX(part_number) FROM {table} WHERE prefix = 'RARE'"))
        assert f"idx_{table[4:]}_prefix_part_number" in plan, plan
        assert "Filter" not in plan, plan


def _minutes(rates_and_p99s):
    samples = []
    for i, (rate, p99_ms) in enumerate(rates_and_p99s):
        n = int(rate * 60)
        for j in range(n):
            seconds = p99_ms / 1000 if j >= n * 0.99 - 1 else 0.001
            samples.append((i * 60 + 60.0 * j / n, seconds))
    return figures.per_minute(samples, 0.0, 60.0 * len(rates_and_p99s) + 5)


@pytest.mark.parametrize("first, last, expected", [
    ((100, 20), (90, 35), []),
    ((100, 20), (79, 20), ["throughput fell from 100.0 to 79.0"]),
    ((100, 20), (100, 41), ["p99 rose from 20.0 to 41.0"]),
    ((100, 20), (10, 300), ["throughput fell", "p99 rose"]),
])
def test_a_soak_fails_when_its_last_minute_loses_pace(first, last, expected):
    minutes = _minutes([first] + [first] * (figures.SOAK_MINUTES - 2) + [last])
    assert len(minutes) == figures.SOAK_MINUTES
    problems = figures.soak_problems(minutes)
    assert len(problems) == len(expected), problems
    for text, problem in zip(expected, problems):
        assert text in problem


def test_a_run_shorter_than_a_soak_is_not_judged_by_its_minutes():
    assert figures.soak_problems(_minutes([(100, 20), (10, 300)])) == []
