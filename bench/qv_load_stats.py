"""What the clients of a qv_load run saw, per client process, and its merge.

Stats counts the replies by operation and outcome and keeps every request's
time sent and latency in two arrays of doubles per operation (a soak sends
millions of requests). A client process sends its Stats, and the run's
records (acknowledged check-ins, passed workflows, stored uploads), to the
run's process as one picklable outcome; the run merges them.

Windows holds the time windows of a fault on the monotonic clock, which
every process shares; the run's process writes them, the client processes
read them without a lock (a window is complete before the count shows it).

Thread-safety: Stats is safe for the threads of one process (one lock);
Windows has one writer.
"""

import threading
from array import array
from collections import defaultdict

_FOREVER = float("inf")


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.codes = defaultdict(int)                 # (op name, outcome) -> count
        self.times = defaultdict(lambda: array("d"))  # op name -> time sent of each request
        self.seconds = defaultdict(lambda: array("d"))  # op name -> its latency
        self.unexpected = []                          # (op name, outcome, detail)
        self.lost = []                                # (op name, t_sent)
        self.sent = 0
        self.answered = 0

    def record(self, name, outcome, t_sent, seconds):
        with self.lock:
            self.codes[(name, outcome)] += 1
            self.times[name].append(t_sent)
            self.seconds[name].append(seconds)
            self.answered += 1

    def count_sent(self):
        with self.lock:
            self.sent += 1

    def fail(self, name, outcome, detail):
        with self.lock:
            self.unexpected.append((name, outcome, detail))

    def lose(self, name, t_sent):
        with self.lock:
            self.lost.append((name, t_sent))

    def names(self):
        return sorted(self.seconds)

    def pairs(self, name):
        """(time sent, seconds) of every request of one operation."""
        return zip(self.times[name], self.seconds[name])

    def outcome(self):
        with self.lock:
            return {"codes": dict(self.codes), "times": {n: a.tobytes() for n, a in self.times.items()},
                    "seconds": {n: a.tobytes() for n, a in self.seconds.items()},
                    "unexpected": list(self.unexpected), "lost": list(self.lost), "sent": self.sent,
                    "answered": self.answered}

    def merge(self, outcome):
        with self.lock:
            for key, n in outcome["codes"].items():
                self.codes[key] += n
            for name, raw in outcome["times"].items():
                self.times[name].frombytes(raw)
            for name, raw in outcome["seconds"].items():
                self.seconds[name].frombytes(raw)
            self.unexpected += outcome["unexpected"]
            self.lost += outcome["lost"]
            self.sent += outcome["sent"]
            self.answered += outcome["answered"]


class Windows:
    """Time windows (start, end) in shared memory; an open window ends at
    infinity until it is closed."""

    def __init__(self, mp_context, capacity=64):
        self._bounds = mp_context.RawArray("d", 2 * capacity)
        self._count = mp_context.RawValue("i", 0)
        self._capacity = capacity

    def open(self, start):
        n = self._count.value
        if n == self._capacity:
            raise RuntimeError("too many fault windows")
        self._bounds[2 * n], self._bounds[2 * n + 1] = start, _FOREVER
        self._count.value = n + 1

    def close(self, end):
        """Ends the last window at end."""
        self._bounds[2 * self._count.value - 1] = end

    def close_open(self, end):
        """Ends every window still open at end."""
        for i in range(self._count.value):
            if self._bounds[2 * i + 1] == _FOREVER:
                self._bounds[2 * i + 1] = end

    def all(self):
        return [(self._bounds[2 * i], self._bounds[2 * i + 1]) for i in range(self._count.value)]

    def contains(self, t, before=0.0, after=0.0):
        """Whether t lies in a window widened by before and after seconds."""
        return any(start - before <= t <= end + after for start, end in self.all())

    def __bool__(self):
        return self._count.value > 0
