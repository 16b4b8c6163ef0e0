"""Latency and throughput figures of a qv_load run.

Plain functions over (time sent, seconds) samples; no state of their own.
A soak run (at least SOAK_MINUTES full minutes) must keep its pace: the last
full minute's throughput at least SOAK_MIN_RATE_RATIO of the first minute's,
and its p99 at most SOAK_MAX_P99_RATIO times the first minute's.
"""

SOAK_MINUTES = 10
SOAK_MIN_RATE_RATIO = 0.8
SOAK_MAX_P99_RATIO = 2.0


def percentile(values, p):
    if not values:
        return 0.0
    ordered = sorted(values)
    k = min(len(ordered) - 1, max(0, int(round(p / 100.0 * (len(ordered) - 1)))))
    return ordered[k]


class Minute:
    def __init__(self, index, samples):
        self.index = index
        self.count = len(samples)
        self.rate = self.count / 60.0
        self.p50_ms = percentile(samples, 50) * 1000
        self.p99_ms = percentile(samples, 99) * 1000

    def __repr__(self):
        return f"Minute({self.index}, {self.count} requests, p99 {self.p99_ms:.1f} ms)"


def per_minute(samples, started, elapsed):
    """The full minutes of a run: samples are (time sent, seconds) pairs with
    times on the clock of started; a request counts in the minute it was sent."""
    full = int(elapsed // 60)
    buckets = [[] for _ in range(full)]
    for t_sent, seconds in samples:
        m = int((t_sent - started) // 60)
        if 0 <= m < full:
            buckets[m].append(seconds)
    return [Minute(i, b) for i, b in enumerate(buckets)]


def soak_problems(minutes):
    """What the last full minute lost against the first; empty when the run
    is too short to be a soak."""
    if len(minutes) < SOAK_MINUTES:
        return []
    first, last = minutes[0], minutes[-1]
    problems = []
    if first.count == 0:
        return ["soak: no request answered in the first minute"]
    if last.rate < SOAK_MIN_RATE_RATIO * first.rate:
        problems.append(f"soak: throughput fell from {first.rate:.1f} to {last.rate:.1f} requests/s "
                        f"(below {SOAK_MIN_RATE_RATIO} of the first minute)")
    if last.p99_ms > SOAK_MAX_P99_RATIO * max(first.p99_ms, 0.001):
        problems.append(f"soak: p99 rose from {first.p99_ms:.1f} to {last.p99_ms:.1f} ms "
                        f"(above {SOAK_MAX_P99_RATIO}x the first minute)")
    return problems
