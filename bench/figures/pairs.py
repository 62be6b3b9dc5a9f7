"""Timing in turns for the figures that compare with a reference: each round measures ours and
then the reference, so that a change of the machine's load meets both alike."""

import time

from benchlib import BenchError


def timed(fn, setup=None):
    """Seconds fn() takes; setup() runs first, untimed."""
    if setup:
        setup()
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def alternate(b, *measures):
    """One warm-up round and then b.runs rounds, each calling every measure (a function returning
    its figure) in order; per measure, the figures of the timed rounds."""
    out = [[] for _ in measures]
    for i in range(b.runs + 1):
        for figures, measure in zip(out, measures):
            value = measure()
            if i:
                figures.append(value)
    return out


def helper(b, name):
    """The path of a helper program of the build folder (bench/<name>)."""
    path = b.build / "bench" / name
    if not path.exists():
        raise BenchError(f"{path} is not built (cmake --build {b.build} --target {name})")
    return path
