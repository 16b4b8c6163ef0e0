"""The checks qv_load runs on the database and the file store after a run.

Each check is a function of a query callable (SQL text -> rows of texts, as
psql prints them) and of what the clients were told, and returns a list of
problems in words; an empty list means the check holds. None of them
restates a constraint the schema already enforces: each compares what was
acknowledged with what is stored, or relates rows that no constraint ties
together. Plain functions; no state of their own.
"""

import hashlib
import subprocess
from dataclasses import dataclass, field


def blake2b(data):
    return hashlib.blake2b(data, digest_size=32).digest()


def psql_rows(env, database, sql):
    """Runs sql with psql; the rows as lists of texts."""
    out = subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-A", "-t", "-F", "\x1f", "-d", database,
                          "-c", sql], env=env, capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(f"psql failed: {out.stderr.strip()}\n{sql}")
    return [line.split("\x1f") for line in out.stdout.splitlines() if line]


@dataclass(frozen=True)
class Kind:
    table: str
    files: str
    # child table -> (owner part number column, owner version column, linked column)
    links: dict = field(default_factory=dict)


KINDS = {
    "material": Kind("tbl_material", "tbl_material_file",
                     {"bom": ("tbl_bom", "parent_pn", "parent_version", "child_pn"),
                      "docs": ("tbl_material_document_link", "mat_pn", "mat_version", "doc_pn"),
                      "sups": ("tbl_material_supplier_link", "mat_pn", "mat_version", "sup_pn")}),
    "document": Kind("tbl_document", "tbl_document_file",
                     {"sups": ("tbl_document_supplier_link", "doc_pn", "doc_version", "sup_pn")}),
    "supplier": Kind("tbl_supplier", "tbl_supplier_file"),
}


@dataclass(frozen=True)
class CheckIn:
    """An acknowledged check-in: the version and the content it was sent with."""
    kind: str
    part_number: int
    version: int
    name: str
    files: frozenset = frozenset()      # hex digests
    links: tuple = ()                   # ((link name, frozenset of part numbers), ...)


def _children(q, table, owner_pn, owner_version, value):
    found = {}
    for pn, version, v in q(f"SELECT {owner_pn}, {owner_version}, {value} FROM {table}"):
        found.setdefault((int(pn), int(version)), set()).add(v)
    return found


def latest_rows(q):
    """Every part has a latest row, and it is its highest version."""
    problems = []
    for kind, k in KINDS.items():
        rows = q(f"SELECT part_number, max(version), max(version) FILTER (WHERE is_latest) FROM {k.table} "
                 "GROUP BY part_number HAVING max(version) FILTER (WHERE is_latest) IS DISTINCT FROM max(version)")
        for pn, highest, latest in rows:
            problems.append(f"{kind} {pn}: the latest row is version {latest or 'none'}, its highest is {highest}")
    return problems


def checkins(q, acknowledged):
    """Every acknowledged check-in is stored: the version checked in, with the
    name and exactly the files, BOM lines and links it was sent with."""
    problems = []
    for kind, k in KINDS.items():
        acks = [a for a in acknowledged if a.kind == kind]
        if not acks:
            continue
        rows = {(int(pn), int(v)): (status, name)
                for pn, v, status, name in q(f"SELECT part_number, version, check_status, name FROM {k.table}")}
        files = _children(q, k.files, "parent_pn", "parent_version", "encode(BLAKE2b, 'hex')")
        links = {name: _children(q, table, pn, v, linked) for name, (table, pn, v, linked) in k.links.items()}
        for a in acks:
            key = (a.part_number, a.version)
            what = f"acknowledged check-in of {kind} {a.part_number} version {a.version}"
            if key not in rows:
                problems.append(f"{what}: the version is not stored")
                continue
            status, name = rows[key]
            if status != "I":
                problems.append(f"{what}: stored with check status {status}")
            if name != a.name:
                problems.append(f"{what}: stored with name {name!r}, sent {a.name!r}")
            if set(files.get(key, ())) != set(a.files):
                problems.append(f"{what}: stored files {sorted(files.get(key, ()))}, sent {sorted(a.files)}")
            for link, sent in a.links:
                stored = {int(x) for x in links[link].get(key, ())}
                if stored != set(sent):
                    problems.append(f"{what}: stored {link} {sorted(stored)}, sent {sorted(sent)}")
    return problems


def passed_workflows(q, acknowledged_ids):
    """Every workflow whose last approval was answered as completed is stored
    passed with every node passed, and its material released; and no
    workflow is stored passed with a node that did not pass."""
    problems = []
    rows = q("SELECT r.workflow_id, r.audit_result, "
             "count(DISTINCT n.audit_id), count(DISTINCT n.audit_id) FILTER (WHERE n.audit_result <> 'P'), "
             "bool_and(EXISTS (SELECT 1 FROM tbl_material m WHERE m.part_number = a.part_number "
             "AND m.release_status = 'R')) "
             "FROM tbl_workflow_record r LEFT JOIN tbl_node_audit n ON n.workflow_id = r.workflow_id "
             "LEFT JOIN tbl_workflow_affected_material a ON a.workflow_id = r.workflow_id "
             "GROUP BY r.workflow_id, r.audit_result")
    stored = {int(w): (result, int(nodes), int(open_nodes), released) for w, result, nodes, open_nodes, released
              in rows}
    for w in sorted(acknowledged_ids):
        if w not in stored:
            problems.append(f"acknowledged passed workflow {w} is not stored")
            continue
        result, nodes, _, released = stored[w]
        if result != "P":
            problems.append(f"acknowledged passed workflow {w} is stored in state {result}")
        if released == "f":
            problems.append(f"acknowledged passed workflow {w}: its material has no released version")
    for w, (result, nodes, open_nodes, _) in sorted(stored.items()):
        if result == "P" and nodes == 0:
            problems.append(f"passed workflow {w} has no node")
        elif result == "P" and open_nodes:
            problems.append(f"passed workflow {w} has {open_nodes} node(s) that did not pass")
    return problems


def under_review(q):
    """No version is under review without a pending workflow of its part."""
    problems = []
    for kind, k in KINDS.items():
        # The affected row names the version that went under review; the
        # under-review row is the copy made of it.
        rows = q(f"SELECT p.part_number, p.version FROM {k.table} p WHERE p.release_status = 'U' AND NOT EXISTS "
                 f"(SELECT 1 FROM tbl_workflow_affected_{kind} a JOIN tbl_workflow_record r "
                 "ON r.workflow_id = a.workflow_id WHERE a.part_number = p.part_number AND r.audit_result = 'N')")
        problems += [f"{kind} {pn} version {v} is under review without a pending workflow" for pn, v in rows]
    return problems


def bucket_path(store, hex_digest):
    return store / hex_digest[0:2] / hex_digest[2:4] / hex_digest


def store_files(q, store, uploaded):
    """tbl_file and the buckets agree (size and digest), and every upload
    that was answered stored has its row. uploaded: hex digest -> size."""
    problems = []
    in_db = {}
    for hex_digest, size in q("SELECT encode(BLAKE2b, 'hex'), file_size FROM tbl_file"):
        in_db[hex_digest] = int(size)
        path = bucket_path(store, hex_digest)
        if not path.is_file():
            problems.append(f"tbl_file row {hex_digest} has no file in its bucket")
            continue
        data = path.read_bytes()
        if len(data) != int(size):
            problems.append(f"stored file {hex_digest} has {len(data)} bytes, its row says {size}")
        if blake2b(data).hex() != hex_digest:
            problems.append(f"stored file {hex_digest} does not have that digest")
    for path in store.glob("*/*/*"):
        if "tmp" in (path.parent.name, path.parent.parent.name) or not path.is_file():
            continue
        if path.name not in in_db:
            problems.append(f"bucket file {path.relative_to(store)} has no tbl_file row")
    for hex_digest, size in sorted(uploaded.items()):
        if hex_digest not in in_db:
            problems.append(f"uploaded file {hex_digest} ({size} bytes) has no tbl_file row")
        elif in_db[hex_digest] != size:
            problems.append(f"uploaded file {hex_digest} has {size} bytes, its row says {in_db[hex_digest]}")
    return problems


def temporary_files(store):
    """After a restart no upload holds a lease: nothing is left in the
    temporary folder."""
    tmp = store / "tmp"
    if not tmp.is_dir():
        return []
    left = sorted(p.name for p in tmp.rglob("*") if p.is_file())
    if not left:
        return []
    return [f"{len(left)} temporary file(s) left after a restart: {', '.join(left[:5])}"
            f"{' ...' if len(left) > 5 else ''}"]
