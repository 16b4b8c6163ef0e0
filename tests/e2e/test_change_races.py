"""Two changes of one part in flight at once, from two client sockets: the
answers must agree with one serial order of the two requests, and the stored
rows with that order.

- undo check-out (930-950) against the holder's check-in (1000-1020);
- check-in against update (1100-1120) by the holder;
- delete of every version (710-750) against check-out (900-920).

Each run works on a part of its own, seeded in bulk before the runs. The
second request follows the first by 0-10 ms (mostly less than 1 ms), in a
random order. QUORVEX_RACE_RUNS sets the runs per pair for materials
(default 400, a quarter of it under the sanitizer build); documents and
suppliers get a quarter of that, delete-all half.
"""

import os
import random
import time

import pytest

from qv_client import QvDealer, decode, encode

A1, A2 = 65001, 65002
D, O, I = ord("D"), ord("O"), ord("I")


def _runs():
    default = 100 if os.environ.get("ASAN_OPTIONS") else 400
    return int(os.environ.get("QUORVEX_RACE_RUNS", default))


def _material(pn, version):
    return [pn, "RACE", version, ord("P"), D, O, "", "", D, ord("O"), 1, "n", "m", "p", "d", "k", "{}", "edited",
            [], [], [], []]


def _document(pn, version):
    return [pn, "RACE", version, ord("B"), D, O, "", "", "n", "d", "k", "{}", "edited", [], []]


def _supplier(pn, version):
    return [pn, "RACE", version, ord("T"), D, O, "", "", "n", "w", "a", "z", "[]", "{}", "edited", []]


# Per kind: table, the columns of a fixture row beyond the common ones, the
# record of a check-in or update, and the operation codes.
KINDS = {
    "material": dict(table="tbl_material", columns="life_cycle, unit, name, model, product, description, key_word",
                     values="'D', 1, 'n', 'm', 'p', 'd', 'k'", template="P", record=_material, checkout=900,
                     undo=930, checkin=1000, update=1100, delete_all=710, share=1),
    "document": dict(table="tbl_document", columns="name, description, key_word", values="'n', 'd', 'k'",
                     template="B", record=_document, checkout=910, undo=940, checkin=1010, update=1110,
                     delete_all=730, share=4),
    "supplier": dict(table="tbl_supplier", columns="name, official_website, address, zip_code, contact",
                     values="'n', 'w', 'a', 'z', '[]'", template="T", record=_supplier, checkout=920, undo=950,
                     checkin=1020, update=1120, delete_all=750, share=4),
}

_bases = iter(range(10_000_000, 10_000_000_000, 1_000_000))  # one block of part numbers per test


@pytest.fixture(scope="module")
def server_options():
    return dict(thread_count=8)


@pytest.fixture(scope="module")
def dealers(server):
    pair = [server.deployment.dealer(), server.deployment.dealer()]
    yield pair
    for d in pair:
        d.close()


def seed(db, k, base, count, versions):
    """count parts from base on, each with the versions given as
    (version, release, check, latest)."""
    for version, release, check, latest in versions:
        db.sql(f"INSERT INTO {k['table']} (part_number, prefix, version, template, release_status, check_status, "
               f"modifier, is_latest, {k['columns']}) SELECT {base} + g, 'RACE', {version}, '{k['template']}', "
               f"'{release}', '{check}', 'for_test_1', {str(latest).lower()}, {k['values']} "
               f"FROM generate_series(0, {count - 1}) g")


def stored(db, k, base, count):
    """{part number: [(version, release, check, latest), ...]} of the block."""
    parts = {base + i: [] for i in range(count)}
    for pn, version, release, check, latest in db.sql(
            f"SELECT part_number, version, release_status, check_status, is_latest FROM {k['table']} "
            f"WHERE part_number BETWEEN {base} AND {base + count - 1} ORDER BY part_number, version"):
        parts[int(pn)].append((int(version), release, check, latest == "t"))
    return parts


def race(dealers, rng, first, second):
    """Sends both requests 0-10 ms apart, in a random order; returns their
    decoded replies in the order given."""
    order = [0, 1] if rng.random() < 0.5 else [1, 0]
    requests = [first, second]
    for n, which in enumerate(order):
        if n:
            gap = rng.random() ** 3 * 0.010
            if gap > 0.0002:
                time.sleep(gap)
        dealers[which].send([encode(requests[which])])
    return [decode(dealers[i].recv(timeout_ms=60000)[0]) for i in (0, 1)]


def outcome(reply, op):
    """'ok' for success (the record reply, or status code 1), else the code."""
    if reply[0] == op + 1:
        return "ok"
    assert reply[0] == 100 and reply[1] == op, reply
    return "ok" if reply[2] == 1 else reply[2]


def assert_one_latest_row(db):
    for k in KINDS.values():
        assert db.sql(f"SELECT part_number FROM {k['table']} GROUP BY part_number "
                      "HAVING count(*) FILTER (WHERE is_latest) <> 1") == []


@pytest.mark.parametrize("kind", KINDS)
def test_undo_against_the_holders_check_in(server, tokens, dealers, kind):
    k, db, rng = KINDS[kind], server.database, random.Random(f"undo-{kind}")
    runs, base = _runs() // k["share"], next(_bases)
    seed(db, k, base, runs, [(A1, "D", "I", False), (A2, "D", "O", True)])
    engineer = tokens["for_test_1"]
    answers = []
    for i in range(runs):
        undo, checkin = race(dealers, rng, [k["undo"], engineer, base + i, A2],
                             [k["checkin"], engineer, k["record"](base + i, A2)])
        answers.append((outcome(undo, k["undo"]), outcome(checkin, k["checkin"])))
    rows = stored(db, k, base, runs)
    undo_first = [(A1, "D", "I", True)]
    checkin_first = [(A1, "D", "I", False), (A2, "D", "I", True)]
    for i, answer in enumerate(answers):
        # Undo first: the check-in names a version that is gone (14). Check-in
        # first: the undo finds the version checked in (20).
        assert answer in [("ok", 14), (20, "ok")], (i, answer)
        assert rows[base + i] == (undo_first if answer[0] == "ok" else checkin_first), (i, answer)
    assert_one_latest_row(db)


@pytest.mark.parametrize("kind", KINDS)
def test_check_in_against_update_by_the_holder(server, tokens, dealers, kind):
    k, db, rng = KINDS[kind], server.database, random.Random(f"update-{kind}")
    runs, base = _runs() // k["share"], next(_bases)
    seed(db, k, base, runs, [(A1, "D", "I", False), (A2, "D", "O", True)])
    engineer = tokens["for_test_1"]
    answers = []
    for i in range(runs):
        checkin, update = race(dealers, rng, [k["checkin"], engineer, k["record"](base + i, A2)],
                               [k["update"], engineer, k["record"](base + i, A2)])
        answers.append((outcome(checkin, k["checkin"]), outcome(update, k["update"])))
        if answers[-1][0] == "ok":
            assert checkin[1][2:6] == [A2, checkin[1][3], D, I], (i, checkin)
        if answers[-1][1] == "ok":
            assert update[1][2:6] == [A2, update[1][3], D, O], (i, update)
    rows = stored(db, k, base, runs)
    for i, answer in enumerate(answers):
        # Check-in first: the update finds the version checked in (16).
        # Update first: both succeed, and the check-in has the last word.
        assert answer in [("ok", 16), ("ok", "ok")], (i, answer)
        assert rows[base + i] == [(A1, "D", "I", False), (A2, "D", "I", True)], (i, answer)
    assert_one_latest_row(db)


@pytest.mark.parametrize("kind", KINDS)
def test_delete_all_against_check_out(server, tokens, dealers, kind):
    k, db, rng = KINDS[kind], server.database, random.Random(f"delete-{kind}")
    runs, base = _runs() // (2 * k["share"]), next(_bases)
    seed(db, k, base, runs, [(A1, "D", "I", True)])
    admin, engineer = tokens["admin"], tokens["for_test_1"]
    answers = []
    for i in range(runs):
        delete, checkout = race(dealers, rng, [k["delete_all"], admin, base + i],
                                [k["checkout"], engineer, base + i, A1])
        answers.append((outcome(delete, k["delete_all"]), outcome(checkout, k["checkout"])))
    rows = stored(db, k, base, runs)
    for i, answer in enumerate(answers):
        # Delete first: the check-out finds no row (0). Check-out first: the
        # delete takes the new version too. Either way nothing is left.
        assert answer in [("ok", 0), ("ok", "ok")], (i, answer)
        assert rows[base + i] == [], (i, answer)
    assert_one_latest_row(db)
