"""Safebox downloads whose readers take nothing at all: each connection is cut once it took no
byte for the I/O time-out, however many there are, and the server gives back what they held.
The server runs with a short time-out so that the test waits seconds, not minutes."""

import os
import time
import urllib.parse
from pathlib import Path

import pytest

from file_fixture import built_world
from safebox_oracle import openssl_enc, pattern
from test_hostile_clients import FLOOD_OK, HostileWorld, connect, rss_kib, threads_of

MiB = 1 << 20
IO_TIMEOUT = int(os.environ.get("STALLED_IO_TIMEOUT", "3"))  # seconds


@pytest.fixture(scope="module")
def w(tmp_path_factory):
    def prepare(world):
        if IO_TIMEOUT != 60:  # the product's own
            world.root.settings["http"] = {"io_timeout": IO_TIMEOUT}
    world = built_world(HostileWorld, tmp_path_factory, "stalled", prepare=prepare)
    yield world
    world.close()


def sockets_of(w):
    fds = Path(f"/proc/{w.server.proc.pid}/fd")
    count = 0
    for fd in fds.iterdir():
        try:
            count += os.readlink(fd).startswith("socket:")
        except OSError:
            pass  # closed meanwhile
    return count


@pytest.mark.skipif(not FLOOD_OK, reason="needs 3000 descriptors")
def test_stalled_readers_are_all_cut_at_the_time_out(w):
    """600 readers of a 32 MiB safebox file take the answer's head and then nothing. So many full
    sockets use up the kernel's memory for TCP, and then a socket it reports writable takes no
    byte: before, each such wake-up started the time-out afresh (at 600 readers and the 60 s
    time-out, 449 connections were still open 150 s later, +191 MiB held)."""
    plain = pattern(32 * MiB, 7)
    name = "stalled-many.bin"
    w.make_file(w.safebox("u1") / name, openssl_enc(w.safebox_passwords["u1"], plain))
    query = urllib.parse.urlencode({"session": w.users["F"].token,
                                    "path": f"safebox\\u1\\{name}"})
    request = (f"GET /quorrelapi/v1/file/download?{query} HTTP/1.1\r\n"
               f"Host: 127.0.0.1\r\n\r\n").encode()
    n = 600

    def burst(count):
        socks = []
        try:
            for i in range(count):
                socks.append(connect(w, source=f"127.0.0.{2 + i % 8}", timeout=30))
                socks[-1].sendall(request)
            for s in socks:
                assert s.recv(64).startswith(b"HTTP/1.1 200")
        except BaseException:
            for s in socks:
                s.close()
            raise
        return socks

    def stall():
        """A burst that stalls, until the server has cut every connection of it."""
        socks = burst(n)
        try:
            started = time.monotonic()
            # Cuts free the kernel's memory and let others take a last few bytes, which starts
            # their time-out again: the last go a few time-outs after the first.
            while sockets_of(w) > sockets_before:
                assert time.monotonic() - started < IO_TIMEOUT + 30, \
                    f"{sockets_of(w) - sockets_before} of {n} connections still open"
                time.sleep(0.1)
            return time.monotonic() - started
        finally:
            for s in socks:
                s.close()

    try:
        sockets_before = sockets_of(w)
        # A first round grows the server's workers, which stay a while (about a MiB each under
        # the sanitizer): they are not the answers' memory measured on the second.
        stall()
        before, threads_before = rss_kib(w), threads_of(w)
        cut_after = stall()
        # The answers held go back at the cut (before, +293 MiB stayed: the whole budget of 256).
        # What the sanitizer's allocator keeps of a burst varies by tens of MiB from run to run,
        # and workers this round grew the pool by stay a minute (about 2 MiB each here): half
        # the budget is the bound that tells the two apart.
        workers = max(0, threads_of(w) - threads_before)
        limit = (128 + 2 * workers) * 1024
        deadline = time.monotonic() + 20
        while (grown := rss_kib(w) - before) >= limit:
            assert time.monotonic() < deadline, \
                f"RSS +{grown >> 10} MiB 20 s after the cut, over {limit >> 10} MiB " \
                f"({workers} workers more)"
            time.sleep(0.05)
        print(f"{n} stalled: all cut {cut_after:.1f} s after the burst; "
              f"RSS +{(rss_kib(w) - before) >> 10} MiB, {workers} workers more")
    finally:
        (w.safebox("u1") / name).unlink()
    assert w.server.proc.poll() is None
