"""The load client's own parts that a run's verdict rests on: the search
expectation (bench/qv_load_records.py) and the figures and fault windows the
client processes share with the run's process (bench/qv_load_stats.py).
"""

import multiprocessing
import pickle
import random
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
import qv_load_records as records  # noqa: E402
from qv_load_stats import Stats, Windows  # noqa: E402


@pytest.mark.parametrize("pattern, text, matches", [
    ("x_b", "a xyb c", True),      # "_" is any one character
    ("a%c", "zabbbcz", True),      # "%" is any run of characters
    ("AB", "zabz", True),          # either case
    ("ab", "ZABZ", True),
    ("a.c", "abc", False),         # other characters stand for themselves
    ("a+", "aa", False),
    ("abc", "ab", False),
    ("", "anything", True),
])
def test_the_search_expectation_follows_ilike(pattern, text, matches):
    assert records.ilike_anywhere(pattern, text) is matches


def test_a_fragment_is_typed_from_the_word_a_text_ends_in():
    record = records.new_record("material", "L01", "load_003 #17 " + records.word_of("load_003 #17"))
    texts = records.searched_texts(record)
    assert texts["name"] == record[11] and texts["model"] == record[12] and texts["key_word"] == record[15]
    rng = random.Random(7)
    for column, text in texts.items():
        word = text[-records.WORD_LENGTH:]
        for _ in range(200):
            typed = records.fragment(text, rng)
            assert 4 <= len(typed) <= records.WORD_LENGTH
            assert typed.upper() in word, (column, typed)
            assert records.ilike_anywhere(typed, text)


def test_the_figures_of_several_processes_merge_into_one():
    alone, first, second = Stats(), Stats(), Stats()
    requests = [("checkin_1000", "ok", 1.0, 0.010), ("checkin_1000", "code 11", 2.0, 0.020),
                ("query_fuzzy_1480", "ok", 3.0, 0.030), ("login", "ok", 4.0, 0.500)]
    for i, request in enumerate(requests):
        alone.record(*request)
        alone.count_sent()
        (first if i % 2 else second).record(*request)
        (first if i % 2 else second).count_sent()
    first.fail("load_001", "unexpected", "a reply")
    first.lose("upload_chunk_3040", 5.0)
    merged = Stats()
    for part in (first, second):
        merged.merge(pickle.loads(pickle.dumps(part.outcome())))  # as it crosses the pipe
    assert merged.names() == alone.names()
    for name in alone.names():
        assert sorted(merged.pairs(name)) == sorted(alone.pairs(name))
    assert dict(merged.codes) == dict(alone.codes)
    assert (merged.sent, merged.answered) == (4, 4)
    assert merged.unexpected == [("load_001", "unexpected", "a reply")]
    assert merged.lost == [("upload_chunk_3040", 5.0)]


def _sees(windows, opened, moments, answer):
    opened.wait(10)
    answer.send([windows.contains(t, before=1) for t in moments])


def test_fault_windows_opened_after_the_fork_are_seen_by_a_client_process():
    mp = multiprocessing.get_context("fork")
    windows = Windows(mp, capacity=2)
    opened = mp.Event()
    moments = [8.5, 9.5, 15.0, 20.5, 29.5, 1e9]
    receiver, sender = mp.Pipe(duplex=False)
    child = mp.Process(target=_sees, args=(windows, opened, moments, sender))
    child.start()
    assert not windows and not windows.contains(10.0)
    windows.open(10.0)
    windows.close(20.0)
    windows.open(30.0)                   # still open: reaches to infinity
    opened.set()
    assert receiver.recv() == [False, True, True, False, True, True]
    child.join()
    windows.close_open(40.0)
    assert windows.all() == [(10.0, 20.0), (30.0, 40.0)]
    with pytest.raises(RuntimeError):
        windows.open(50.0)
