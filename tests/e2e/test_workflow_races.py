"""Workflow requests in flight at the same time, from the independent client.

Two release workflows (560) naming the same part (or the same two parts in
opposite orders), sent at once: the part locks make them queue, so one is
created and the other is refused (the part is taken or already under review)
-- never a deadlock, and each part keeps one latest row and one under-review
row.
"""

import os

from qv_client import decode, encode
# The server made as the workflow module makes its own, with the same check after the module;
# parts seeded with SQL and templates as that module makes them.
from test_workflows import (  # noqa: F401
    CREATE, CREATE_REPLY, A3, A4, nothing_left_stuck, seed_part, server_options, template)

ROUNDS = int(os.environ.get("QUORVEX_RACE_ROUNDS", "50"))
RELEASE_STEPS = [("1", "for_test_1"), ("2", "for_test_2")]


def release_request(token, parts, name):
    return [CREATE, token, name, template(-1, RELEASE_STEPS), "go", parts, []]


def race(server, requests):
    """Sends both requests at once; their answers, created first."""
    dealer = server.deployment.dealer()
    try:
        for request in requests:
            dealer.send([encode(request)])
        answers = [decode(dealer.recv(30000)[0]) for _ in requests]
    finally:
        dealer.close()
    return sorted(answers, key=lambda a: a[0] != CREATE_REPLY)


def assert_one_created(db, answers, parts):
    created, refused = answers
    assert created[0] == CREATE_REPLY and refused[:2] == [100, CREATE] and refused[2] in (11, 31), answers
    assert sorted(created[6]) == [[pn, A3, ord("M")] for pn in sorted(parts)], answers
    for pn in parts:
        assert db.sql(f"SELECT version, release_status, is_latest FROM tbl_material WHERE part_number = {pn} "
                      "ORDER BY version") == [[str(A3), "D", "f"], [str(A4), "U", "t"]], pn
        assert db.sql(f"SELECT count(*) FROM tbl_workflow_affected_material WHERE part_number = {pn}") == [["1"]]


def test_concurrent_creations_naming_one_part_queue_instead_of_deadlocking(server, tokens):
    db = server.database
    for round_ in range(ROUNDS):
        pn = seed_part(db, "material")
        answers = race(server, [release_request(tokens["for_test_1"], [pn], f"race {round_} a"),
                                release_request(tokens["for_test_2"], [pn], f"race {round_} b")])
        assert_one_created(db, answers, [pn])
    assert "deadlock detected" not in server.deployment.log()


def test_creations_naming_two_parts_in_opposite_orders_queue_instead_of_deadlocking(server, tokens):
    """The parts are locked in one global order, whatever order a request lists them in."""
    db = server.database
    for round_ in range(ROUNDS):
        first, second = seed_part(db, "material"), seed_part(db, "material")
        answers = race(server, [release_request(tokens["for_test_1"], [first, second], f"pair {round_} a"),
                                release_request(tokens["for_test_2"], [second, first], f"pair {round_} b")])
        assert_one_created(db, answers, [first, second])
    assert "deadlock detected" not in server.deployment.log()
