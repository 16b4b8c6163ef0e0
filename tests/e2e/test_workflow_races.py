"""Workflow requests in flight at the same time, from the independent client.

Two release workflows (560) naming the same part, sent at once: the part locks
make them queue, so one is created and the other is refused (the part is taken
or already under review) -- never a deadlock, and the part keeps one latest
row and one under-review row.
"""

import os

from qv_client import decode, encode
# The module's own server, its engineers' tokens, parts seeded with SQL and
# templates, as the workflow module makes them.
from test_workflows import (  # noqa: F401
    CREATE, CREATE_REPLY, A3, A4, client, nothing_left_stuck, seed_part, server, template, tokens)

ROUNDS = int(os.environ.get("QUORVEX_RACE_ROUNDS", "50"))
RELEASE_STEPS = [("1", "for_test_1"), ("2", "for_test_2")]


def release_request(token, pn, name):
    return [CREATE, token, name, template(-1, RELEASE_STEPS), "go", [pn], []]


def test_concurrent_creations_naming_one_part_queue_instead_of_deadlocking(server, tokens):
    db = server.database
    dealer = server.deployment.dealer()
    try:
        for round_ in range(ROUNDS):
            pn = seed_part(db, "material")
            dealer.send([encode(release_request(tokens["for_test_1"], pn, f"race {round_} a"))])
            dealer.send([encode(release_request(tokens["for_test_2"], pn, f"race {round_} b"))])
            answers = [decode(dealer.recv(30000)[0]) for _ in range(2)]
            created = [a for a in answers if a[0] == CREATE_REPLY]
            refused = [a for a in answers if a[0] == 100]
            assert len(created) == 1 and len(refused) == 1, (round_, answers)
            assert refused[0][1] == CREATE and refused[0][2] in (11, 31), (round_, answers)
            assert created[0][6] == [[pn, A3, ord("M")]], (round_, answers)
            assert db.sql(f"SELECT version, release_status, is_latest FROM tbl_material WHERE part_number = {pn} "
                          "ORDER BY version") == [[str(A3), "D", "f"], [str(A4), "U", "t"]], round_
            assert db.sql(f"SELECT count(*) FROM tbl_workflow_affected_material WHERE part_number = {pn}") == [
                ["1"]], round_
    finally:
        dealer.close()
    assert "deadlock detected" not in server.deployment.log()
