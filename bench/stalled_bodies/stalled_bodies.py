#!/usr/bin/python3
"""What a burst of stalled request bodies costs the server in memory. COUNT anonymous thumbnail
uploads from ADDRESSES loopback addresses, all at once, each with a file part of PART MiB: each
sends its headers, the form's fields and the whole part but its closing delimiter, then stalls
(--kind json: a JSON body of PART MiB, all but its last byte). While they stall, the server's
VmRSS is read every 20 ms; the figure is its peak above the size before the burst (and VmHWM's
growth), against the body budget plus a margin for what lives beside it (the connections' own
buffers, the threads, the allocator).

    bench/stalled_bodies/stalled_bodies.py [--build DIR] [--count 500] [--addresses 5]
        [--part-mib 7.5] [--kind thumb|json] [--budget-mib 256] [--margin-mib 64] [--runs 2]
        [--hold 3]

--build defaults to <repo>/build; a sanitizer build keeps freed memory in its quarantine, which
ASAN_OPTIONS (quarantine_size_mb) bounds. Exits 1 when a run's peak passes budget plus margin.
Run by hand, never by CTest.
"""

import argparse
import os
import re
import socket
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
MiB = 1 << 20


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=str(REPO / "build"))
    p.add_argument("--count", type=int, default=500)
    p.add_argument("--addresses", type=int, default=5)
    p.add_argument("--part-mib", type=float, default=7.5, help="the file part each sends")
    p.add_argument("--kind", choices=("thumb", "json"), default="thumb",
                   help="json: a JSON body of PART MiB instead, its last byte never sent")
    p.add_argument("--budget-mib", type=int, default=256)
    p.add_argument("--margin-mib", type=int, default=64)
    p.add_argument("--runs", type=int, default=2)
    p.add_argument("--hold", type=float, default=3.0,
                   help="seconds the stalled bodies are held once all were sent")
    return p.parse_args()


ARGS = parse_args()
os.environ["BREVANE_BUILD_DIR"] = str(Path(ARGS.build).resolve())
sys.path.insert(0, str(REPO / "tests" / "e2e"))
sys.path.insert(0, str(REPO / "bench"))

from benchlib import TmpFactory  # noqa: E402
from file_fixture import FileWorld, built_world  # noqa: E402
from test_hostile_clients import connect, post_head, stalled_thumb  # noqa: E402


def status_kib(pid, field):
    """A figure of /proc/PID/status: KiB, or a count."""
    text = Path(f"/proc/{pid}/status").read_text()
    return int(re.search(rf"{field}:\s+(\d+)", text).group(1))


class Sampler(threading.Thread):
    """The largest VmRSS (KiB) and thread count seen every 20 ms until stopped."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.threads, self.stop = pid, 0, 0, threading.Event()

    def run(self):
        while not self.stop.is_set():
            self.peak = max(self.peak, status_kib(self.pid, "VmRSS"))
            self.threads = max(self.threads, status_kib(self.pid, "Threads"))
            time.sleep(0.02)


def stalled_json(w, source, length):
    """A JSON request declaring `length` bytes of body, all but the last sent; the socket."""
    s = connect(w, source=source)
    try:
        s.sendall(post_head("file", length) + b" " * (length - 1))
    except OSError:
        pass  # refused and closed while sending
    return s


def refused(s):
    """Whether the server has answered or closed the held connection."""
    s.setblocking(False)
    try:
        return s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) is not None
    except BlockingIOError:
        return False
    except OSError:
        return True


def burst(w):
    part = int(ARGS.part_mib * MiB)
    pid = w.server.proc.pid
    before = status_kib(pid, "VmRSS")
    hwm_before = status_kib(pid, "VmHWM")
    sampler = Sampler(pid)
    sampler.start()
    conns = [None] * ARGS.count

    def send(i):
        source = f"127.0.0.{2 + i % ARGS.addresses}"
        if ARGS.kind == "thumb":
            conns[i] = stalled_thumb(w, source, part)
        else:
            conns[i] = stalled_json(w, source, part)

    started = time.monotonic()
    threads = [threading.Thread(target=send, args=(i,)) for i in range(ARGS.count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    sent_s = time.monotonic() - started
    time.sleep(ARGS.hold)
    sampler.stop.set()
    sampler.join()
    held = [s for s in conns if s is not None]
    cut = len(conns) - len(held) + sum(refused(s) for s in held)
    hwm = status_kib(pid, "VmHWM")
    for s in held:
        s.close()
    time.sleep(1)
    return {"peak": sampler.peak - before, "hwm": hwm - max(hwm_before, before),
            "before": before, "after": status_kib(pid, "VmRSS") - before, "refused": cut, "threads": sampler.threads,
            "seconds": sent_s}


def main():
    base = Path(os.environ.get("TMPDIR", "/tmp")) / "stalled-bodies"
    base.mkdir(parents=True, exist_ok=True)

    def prepare(w):
        w.root.settings["http"] = {"body_budget_mib": ARGS.budget_mib,
                                   "sending_per_address": max(128, ARGS.count)}
    w = built_world(FileWorld, TmpFactory(base), "w", prepare=prepare)
    limit = (ARGS.budget_mib + ARGS.margin_mib) * 1024
    failed = False
    try:
        print(f"{ARGS.count} stalled {ARGS.kind} bodies of {ARGS.part_mib} MiB from "
              f"{ARGS.addresses} addresses; budget {ARGS.budget_mib} MiB, margin "
              f"{ARGS.margin_mib} MiB; build {os.environ['BREVANE_BUILD_DIR']}; ASAN_OPTIONS="
              f"{os.environ.get('ASAN_OPTIONS', '')}")
        for run in range(ARGS.runs):
            r = burst(w)
            over = max(r["peak"], r["hwm"]) > limit
            failed = failed or over
            print(f"run {run + 1}: RSS at start {r['before'] >> 10} MiB, peak +{r['peak'] >> 10} "
                  f"MiB, VmHWM +{r['hwm'] >> 10} MiB, +{r['after'] >> 10} MiB a second after; "
                  f"{r['refused']} of {ARGS.count} refused; {r['threads']} threads at most; sent in "
                  f"{r['seconds']:.1f} s"
                  f"{'  OVER budget+margin' if over else ''}", flush=True)
            if w.server.proc.poll() is not None:
                print(f"brevane exited with {w.server.proc.returncode}")
                return 2
    finally:
        w.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
