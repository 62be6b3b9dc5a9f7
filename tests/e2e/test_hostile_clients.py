"""The real brevane against clients that cancel, trickle, lie about lengths or flood it: each
costs bounded memory, disk and time, and a signed-in client keeps being served meanwhile."""

import os
import re
import resource
import select
import socket
import threading
import time
import urllib.parse
from pathlib import Path

import pytest

from conftest import SANITIZER_MARKS
from file_fixture import TZ, FileWorld, User, built_world
from form_stream import Peak
from safebox_oracle import openssl_enc, pattern

MiB = 1 << 20
BODY_TIMEOUT = 4  # seconds, plus one per 64 KiB declared
# How long a test waits for what the server does at its time-outs: a bound for a loaded machine,
# not how long the server should take. A time-out that never came (one a byte now and then
# renews, say) passes it all the same.
CEILING = 60
# An eighth of it, one member's most, takes a 3 MiB thumbnail (about 7 MiB while its buffer grows).
BUDGET_MIB = 64
SPILL_MIB = 8
BOUNDARY = "hostile-boundary-7d1c"


# The flood tests hold over a thousand sockets on each side; the server inherits this limit.
_soft, _hard = resource.getrlimit(resource.RLIMIT_NOFILE)
if _hard == resource.RLIM_INFINITY or _hard > _soft:
    _want = 8192 if _hard == resource.RLIM_INFINITY else min(_hard, 8192)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(_soft, _want), _hard))
FLOOD_OK = resource.getrlimit(resource.RLIMIT_NOFILE)[0] >= 3000


def _limits(world):
    world.root.settings["http"] = {"body_timeout": BODY_TIMEOUT, "body_budget_mib": BUDGET_MIB,
                                   "sending_per_address": 128, "spill_per_address": 4,
                                   "spill_total_mib": SPILL_MIB}


class HostileWorld(FileWorld):
    """A sanitized server keeps freed memory in its quarantine (256 MiB by default), which would
    hide whether the server still holds what it freed: the figures below want RSS that follows
    what is live."""

    def _start(self):
        asan = os.environ.get("ASAN_OPTIONS", "detect_leaks=1")
        self.server = self.brevane.start(env=self.root.env(
            TZ=TZ, ASAN_OPTIONS=asan + ":quarantine_size_mb=16"))


@pytest.fixture(scope="module")
def w(tmp_path_factory):
    world = built_world(HostileWorld, tmp_path_factory, "hostile", prepare=_limits)
    yield world
    world.close()


def connect(w, source="127.0.0.1", timeout=10):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", w.root.port))
    return s


def post_head(route, length, content_type="application/json"):
    return (f"POST /quorrelapi/v1/{route} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            f"Content-Type: {content_type}\r\nContent-Length: {length}\r\n\r\n").encode()


def closed_by_server(s, within):
    """True when the server ends the connection (any answer, then EOF or reset) in time."""
    s.settimeout(within)
    try:
        while s.recv(65536):
            pass
        return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def status_of(s, timeout=10):
    s.settimeout(timeout)
    data = b""
    while b"\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    m = re.match(rb"HTTP/1\.1 (\d{3})", data)
    return int(m.group(1)) if m else None


def rss_kib(w):
    text = Path(f"/proc/{w.server.proc.pid}/status").read_text()
    return int(re.search(r"VmRSS:\s+(\d+) kB", text).group(1))


class RssPeak(Peak):
    """The most the server's RSS grew above its size at the start, looked at every 20 ms while
    in the with block (KiB)."""

    def __init__(self, w):
        before = rss_kib(w)
        super().__init__(lambda: rss_kib(w) - before, 0.02)

    @property
    def kib(self):
        return self.peak


def held(s):
    """Whether the server still holds this connection open, with nothing for the client yet."""
    try:
        s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT)
    except BlockingIOError:
        return True
    except OSError:
        pass
    return False


def assert_served(w, holding=()):
    """A signed-in client lists a folder and downloads a file (each request's time-out is a
    ceiling for a loaded machine, not how long the server should take); given connections that
    cannot time out meanwhile, while the server still holds those it held, not once it cut
    them."""
    holding = [s for s in holding if held(s)]
    answer = w.call("F", "list", {"path": "backup\\u1"})
    assert answer["result"] is True, answer
    res = w.http.get(f"{w.base_url}/quorrelapi/v1/file/download",
                     params={"session": w.users["F"].token, "path": "backup\\u1\\small.txt"},
                     timeout=60)
    assert res.status_code == 200 and res.content == b"still here\n"
    cut = sum(not held(s) for s in holding)
    assert not cut, f"{cut} of {len(holding)} held connections were cut before the client's turn"


def assert_alive(w):
    assert w.server.proc.poll() is None, f"brevane exited with {w.server.proc.returncode}"
    err = w.server.stderr()
    for mark in SANITIZER_MARKS:
        assert mark not in err, err


@pytest.fixture(autouse=True)
def small_file(w):
    w.make_file(w.backup("u1") / "small.txt", b"still here\n")


def test_downloads_cancelled_after_their_first_bytes_leave_the_server_up(w):
    big = w.backup("u1") / "big.bin"
    with open(big, "wb") as f:
        f.truncate(256 * MiB)
    query = urllib.parse.urlencode({"session": w.users["F"].token, "path": "backup\\u1\\big.bin"})
    request = (f"GET /quorrelapi/v1/file/download?{query} HTTP/1.1\r\n"
               "Host: 127.0.0.1\r\n\r\n").encode()

    def cancel():
        s = connect(w)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(request)
        assert s.recv(100)
        s.close()  # unread bytes: the kernel answers the server's next send with a reset

    try:
        for _ in range(3):
            threads = [threading.Thread(target=cancel) for _ in range(10)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        assert_alive(w)
        assert_served(w)
        assert_alive(w)
    finally:
        big.unlink()


def threads_of(w):
    return int(re.search(r"Threads:\s+(\d+)",
                         Path(f"/proc/{w.server.proc.pid}/status").read_text()).group(1))


def test_stalled_safebox_downloads_hold_bounded_memory(w):
    """160 readers take the head of a safebox download and then read nothing, with the kernel's
    own socket buffers: what the server holds for them stays within its 256 MiB answer budget
    all along (it decrypts again when they read on), and what the burst took is given back when
    they go."""
    plain = pattern(12 * MiB, 68)  # more than a socket's buffers take
    name = "stalled.bin"
    w.make_file(w.safebox("u1") / name, openssl_enc(w.safebox_passwords["u1"], plain))
    query = urllib.parse.urlencode({"session": w.users["F"].token,
                                    "path": f"safebox\\u1\\{name}"})
    n = 160

    def burst():
        socks = []
        try:
            for i in range(n):
                socks.append(connect(w))
                # One of the two read on below asks for a range that starts inside a block.
                rng = "Range: bytes=5000-\r\n" if i == 0 else ""
                socks[-1].sendall((f"GET /quorrelapi/v1/file/download?{query} HTTP/1.1\r\n"
                                   f"Host: 127.0.0.1\r\n{rng}\r\n").encode())
            for s in socks:
                assert s.recv(64).startswith(b"HTTP/1.1 20")
        except BaseException:
            for s in socks:
                s.close()
            raise
        return socks

    # A first burst grows the server's workers, which stay a while: what each keeps (about
    # 1 MiB under the sanitizer) is not the answers' memory measured below.
    for s in burst():
        s.close()
    time.sleep(1)
    before, threads_before = rss_kib(w), threads_of(w)
    socks = []
    try:
        with RssPeak(w) as peak:
            socks = burst()
            time.sleep(3)  # stalled for a few of the server's one-second looks
        more_threads = threads_of(w) - threads_before
        # The answers' chunks and read-ahead within the budget, with a margin for what the
        # sanitizer and the connections keep (about 45 MiB); before: +655 MiB, the read-ahead
        # blocks and a block per small chunk outside the budget.
        assert peak.kib < (256 + 96) * 1024, \
            f"RSS grew by {peak.kib >> 10} MiB for {n} stalled safebox downloads"
        # Read on: the bytes are the plain file's, from where each stalled.
        for i, start in ((0, 5000), (n - 1, 0)):
            s = socks[i]
            s.settimeout(30)
            data = b""
            while b"\r\n\r\n" not in data:
                data += s.recv(65536)
            body = data.split(b"\r\n\r\n", 1)[1]
            while len(body) < len(plain) - start:
                chunk = s.recv(1 << 20)
                assert chunk, f"closed after {len(body)} bytes"
                body += chunk
            assert body == plain[start:], f"download {i} differs"
    finally:
        for s in socks:
            s.close()
        (w.safebox("u1") / name).unlink()
    assert_served(w)
    # Given back once the server has seen the connections go, which a loaded machine delays.
    ceiling = time.monotonic() + CEILING
    while (after := rss_kib(w) - before) >= 128 * 1024 and time.monotonic() < ceiling:
        time.sleep(0.5)
    assert after < 128 * 1024, f"RSS {after >> 10} MiB above the start after the burst ended"
    print(f"{n} stalled: RSS peak +{peak.kib >> 10} MiB, {more_threads} threads more; "
          f"after: +{after >> 10}")
    assert_alive(w)


def test_trickling_bodies_hold_no_worker(w):
    """1,200 connections from 40 addresses each trickle a 100,000-byte body to the file route."""
    conns = []
    try:
        for i in range(1200):
            s = connect(w, source=f"127.0.0.{2 + i % 40}")
            s.sendall(post_head("file", 100000) + b"{")
            conns.append(s)
        for _ in range(2):
            time.sleep(0.5)
            for s in conns:
                s.send(b" ")
            assert_served(w)
        assert_alive(w)
    finally:
        for s in conns:
            s.close()


def test_slow_and_silent_bodies_end_at_the_whole_body_deadline(w):
    silent = connect(w)
    silent.sendall(post_head("file", 1000))  # headers, and never a body
    slow = connect(w)
    slow.sendall(post_head("file", 1000) + b"{")
    # A byte now and then never extends the deadline: the sender is cut while it still sends.
    cut, ceiling = False, time.monotonic() + CEILING
    while not cut and time.monotonic() < ceiling:
        time.sleep(0.25)
        try:
            slow.send(b" ")
        except OSError:
            cut = True
    assert cut, "a body that trickled a byte every 0.25 s was never cut"
    assert closed_by_server(silent, CEILING)
    assert_served(w)


def test_declared_lengths_are_not_allocated_up_front(w):
    before = rss_kib(w)
    conns = []
    try:
        for i in range(200):
            route = "user" if i % 2 else "sys"
            # Spread over addresses other than the served client's, below the per-address cap of
            # senders: this case is about memory, and the cap has its own test.
            s = connect(w, source=f"127.0.0.{2 + i % 8}")
            s.sendall(post_head(route, 8388608) + b"{")
            conns.append(s)
        time.sleep(1)
        assert_served(w, holding=conns)
        grown = rss_kib(w) - before
        assert grown < 64 * 1024, f"RSS grew by {grown} KiB for 200 one-byte bodies"
    finally:
        for s in conns:
            s.close()
    time.sleep(1)
    assert rss_kib(w) - before < 64 * 1024
    assert_alive(w)


def test_bodies_past_the_budget_are_refused_with_503(w):
    """Each 8 MiB body takes 8 MiB of the budget once more than half of it came, read before any
    sender is known: such bodies hold at most three quarters of it, so one more than fits there
    is refused, small requests still are served, and the budget comes back once the bodies
    end."""
    def large_body():
        s = connect(w)
        try:
            s.sendall(post_head("file", 8 * MiB) + b"{" + b" " * (5 * MiB))
        except OSError:
            pass  # refused and closed while sending
        return s

    refusals = w.root.log_file.read_text().count("server busy: body budget")
    conns = []
    try:
        conns = [large_body() for _ in range(BUDGET_MIB * 3 // 4 // 8)]
        time.sleep(0.5)
        late = large_body()
        assert closed_by_server(late, 10)
        assert w.root.log_file.read_text().count("server busy: body budget") == refusals + 1
        assert_served(w)
    finally:
        for s in conns:
            s.close()
    time.sleep(0.5)
    again = large_body()
    again.settimeout(1)
    with pytest.raises(socket.timeout):
        again.recv(1)  # taken and read on: no refusal
    again.close()


def test_senders_per_address_are_capped(w):
    conns = []
    try:
        for _ in range(128):
            s = connect(w, source="127.0.0.77")
            s.sendall(post_head("file", 1000) + b"{")
            conns.append(s)
        time.sleep(0.5)
        extra = connect(w, source="127.0.0.77")
        extra.sendall(post_head("file", 1000) + b"{")
        assert status_of(extra) == 503
        assert_served(w)  # another address is not held back
    finally:
        for s in conns:
            s.close()


@pytest.mark.parametrize("case", ["more bytes", "fewer bytes", "closed mid-body",
                                  "a thousand connections"])
def test_lying_and_vanishing_clients_cost_bounded_time(w, case):
    if case == "a thousand connections" and not FLOOD_OK:
        pytest.skip("too few descriptors for 1,000 connections")
    if case == "more bytes":
        s = connect(w)
        body = b'{"method": "list", "params": {"path": "backup\\\\u1"}}'
        s.sendall(post_head("file", 10) + body + b"\r\n\r\n")
        assert status_of(s) is not None
        assert closed_by_server(s, CEILING)
    elif case == "fewer bytes":
        s = connect(w)
        s.sendall(post_head("file", 500) + b"{}")
        assert closed_by_server(s, CEILING)
    elif case == "closed mid-body":
        for _ in range(20):
            s = connect(w)
            s.sendall(post_head("file", 100000) + b"{" * 5000)
            s.close()
    else:
        conns = [connect(w, source=f"127.0.1.{1 + i % 200}") for i in range(1000)]
        assert_served(w)
        for s in conns:
            s.close()
    assert_served(w)
    assert_alive(w)


def multipart_head(length, route="file/upload"):
    return (f"POST /quorrelapi/v1/{route} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
            f"Content-Length: {length}\r\n\r\n").encode()


def spill_places(w):
    """Where forms spill: uploads under the backup root's upload cache, other routes' forms
    (an avatar's) in the work folder's tmp."""
    return (w.store / "uploadcache", w.root.workdir / "tmp")


def spill_bytes(w):
    total = 0
    for place in spill_places(w):
        for folder in place.glob("brevane-form-*"):
            try:
                for f in folder.iterdir():
                    total += f.stat().st_size
            except FileNotFoundError:
                pass
    return total


def anonymous_spills_at_once(w, routes, size_mib, beside=None):
    """Sends a multipart body of size_mib MiB whose file part comes before any field to each
    route at once, until answered; returns the answers and the peak of spilled bytes on disk.
    `beside` (optional) runs meanwhile."""
    part = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"file\"; "
            "filename=\"blob.png\"\r\nContent-Type: application/octet-stream\r\n\r\n").encode()
    answers, peak, running = [], [0], [True]

    def anonymous(route):
        s = connect(w, timeout=30)
        answer = b""
        try:
            s.sendall(multipart_head(size_mib * MiB, route) + part)
            chunk = b"x" * MiB
            for _ in range(size_mib):
                s.sendall(chunk)
                if select.select([s], [], [], 0)[0]:
                    answer = s.recv(65536)
                    break  # answered: the rest would only be drained
        except OSError:
            pass
        answers.append(answer)
        s.close()

    def watch():
        while running[0]:
            peak[0] = max(peak[0], spill_bytes(w))
            time.sleep(0.02)

    watcher = threading.Thread(target=watch)
    watcher.start()
    senders = [threading.Thread(target=anonymous, args=(r,)) for r in routes]
    try:
        for t in senders:
            t.start()
        if beside:
            beside()
        for t in senders:
            t.join(120)
    finally:
        running[0] = False
        watcher.join()
    return answers, peak[0]


def test_anonymous_file_parts_spill_within_bounds(w):
    """Three 300 MiB bodies whose file part comes before any session, two uploads and an avatar,
    and a signed-in upload beside them: the configured bound holds for both routes together."""
    data = os.urandom(3 * MiB)

    def beside():
        res = w.http.post(f"{w.base_url}/quorrelapi/v1/file/upload",
                          data={"session": w.users["F"].token, "name": "beside.bin",
                                "size": str(len(data)), "todir": "backup\\u1"},
                          files={"file": ("blob", data)}, timeout=60)
        assert res.status_code == 200 and res.json()["data"]["end_at"] > 0, res.text

    answers, peak = anonymous_spills_at_once(
        w, ["file/upload", "file/upload", "user/avatar"], 300, beside)
    assert (w.backup("u1") / "beside.bin").read_bytes() == data
    assert peak <= SPILL_MIB * MiB, f"{peak} bytes spilled"
    assert any(b'"code":-40001' in a for a in answers), answers
    assert spill_bytes(w) == 0
    for place in spill_places(w):
        assert not list(place.glob("brevane-form-*"))
    assert_alive(w)


@pytest.fixture(scope="module")
def shipped(tmp_path_factory):
    """A server with the spill bounds it ships with."""
    world = built_world(HostileWorld, tmp_path_factory, "shipped")
    yield world
    world.close()


def test_anonymous_spills_of_every_route_share_the_shipped_bound(shipped):
    """Two uploads and an avatar of 300 MiB each, their file parts before any field, at once: on
    disk, under the upload cache and the work folder's tmp together, they never pass 256 MiB
    (before: 284 and 294 MiB, the avatar's spill counted nowhere)."""
    w = shipped
    answers, peak = anonymous_spills_at_once(
        w, ["file/upload", "file/upload", "user/avatar"], 300)
    assert peak <= 256 * MiB, f"{peak >> 20} MiB spilled at once"
    assert all(answers), answers  # each was refused once the room was used up
    assert spill_bytes(w) == 0
    for place in spill_places(w):
        assert not list(place.glob("brevane-form-*"))
    assert_alive(w)


def threads(w):
    text = Path(f"/proc/{w.server.proc.pid}/status").read_text()
    return int(re.search(r"Threads:\s+(\d+)", text).group(1))


def test_uploads_stalled_before_their_session_hold_no_worker(w):
    """300 uploads each send 70 KB of fields fast and then nothing before their session field
    and file part: none of them takes a worker, which would wait on it for a minute."""
    field = lambda name, value: (f"--{BOUNDARY}\r\nContent-Disposition: form-data; "
                                 f"name=\"{name}\"\r\n\r\n{value}\r\n")
    start = (field("name", "stalled.bin") + field("size", str(10 * MiB))
             + field("todir", "backup\\u1") + field("note", "n" * 70000)).encode()
    before, grown = threads(w), 0
    conns = []
    try:
        for i in range(300):
            s = connect(w, source=f"127.0.0.{2 + i % 30}")
            try:
                s.sendall(multipart_head(11 * MiB) + start)
            except OSError:
                pass  # refused past the body budget
            conns.append(s)
        for _ in range(20):
            time.sleep(0.25)
            grown = max(grown, threads(w) - before)
        assert grown < 40, f"{grown} threads more for 300 stalled uploads"
        assert_served(w)
        data = os.urandom(300 * 1024)
        res = w.http.post(f"{w.base_url}/quorrelapi/v1/file/upload",
                          data={"session": w.users["F"].token, "name": "served.bin",
                                "size": str(len(data)), "todir": "backup\\u1"},
                          files={"file": ("blob", data)}, timeout=60)
        # Answered at all: one that waited for a worker held by the stalled uploads would wait
        # for their body time-outs (minutes for 11 MiB), past the request's ceiling.
        assert res.status_code == 200 and res.json()["data"]["end_at"] > 0, res.text
        assert (w.backup("u1") / "served.bin").read_bytes() == data
        assert_alive(w)
    finally:
        for s in conns:
            s.close()
        (w.backup("u1") / "served.bin").unlink(missing_ok=True)


# How each kind of body starts, and the byte it trickles on with.
TRICKLES = {
    "chunked": (b"Transfer-Encoding: chunked\r\n\r\n1\r\n{\r\n", b"1\r\n \r\n"),
    "100-continue": (b"Content-Length: 1000\r\nExpect: 100-continue\r\n\r\n", b" "),
}


@pytest.mark.parametrize("kind", TRICKLES)
def test_trickled_bodies_of_every_kind_hold_no_worker_and_end_at_the_deadline(w, kind):
    """300 bodies, each a byte now and then: like plain bodies of a declared length, none of them
    takes a worker, and each ends at the whole-body deadline, not at the per-read time-out that a
    byte now and then renews."""
    start, more = TRICKLES[kind]
    head = (b"POST /quorrelapi/v1/file HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            b"Content-Type: application/json\r\n") + start
    before, grown = threads(w), 0
    conns = []
    try:
        for i in range(300):
            s = connect(w, source=f"127.0.0.{2 + i % 30}")
            s.sendall(head)
            conns.append(s)
        started = time.monotonic()
        open_conns = list(conns)
        while open_conns and time.monotonic() - started < CEILING:
            grown = max(grown, threads(w) - before)
            alive = []
            for s in open_conns:
                try:
                    s.send(more)
                    alive.append(s)
                except OSError:
                    pass  # cut off by the server
            open_conns = alive
            time.sleep(0.25)
        assert grown < 40, f"{grown} threads more for 300 trickled {kind} bodies"
        assert not open_conns, (f"{len(open_conns)} trickled {kind} bodies still open "
                                f"{CEILING} s on")
        assert_served(w)
        assert_alive(w)
    finally:
        for s in conns:
            s.close()


def test_an_endless_chunk_extension_is_cut_off_within_bounded_memory(w):
    """A chunk header whose extension never ends: the parser keeps it whole until its line ends,
    so without a bound on the read buffer each byte sent is a byte of the server's memory."""
    before, peak = rss_kib(w), 0
    s = connect(w, timeout=2)
    s.sendall(b"POST /quorrelapi/v1/file HTTP/1.1\r\nHost: 127.0.0.1\r\n"
              b"Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n1;ext=")
    chunk, sent, closed = b"e" * 65536, 0, False
    started = time.monotonic()
    try:
        while time.monotonic() - started < CEILING:
            try:
                s.sendall(chunk)
            except socket.timeout:
                continue  # the server reads no more: wait for its deadline
            sent += len(chunk)
            if sent % (4 * MiB) == 0:
                peak = max(peak, rss_kib(w) - before)
    except OSError:
        closed = True
    finally:
        s.close()
    peak = max(peak, rss_kib(w) - before)
    assert closed, f"still open after {sent >> 20} MiB of one chunk extension"
    assert peak < 64 * 1024, f"RSS grew by {peak} KiB for {sent >> 20} MiB of one chunk extension"
    assert_served(w)
    assert_alive(w)


def stalled_thumb(w, source, part, session=None):
    """A thumbnail upload whose file part of `part` bytes stays in memory, its sender stalled
    before the closing delimiter; anonymous, or with a session ahead of its file; the socket."""
    boundary = "stalled-thumb-boundary"
    signed = "" if session is None else (
        f"--{boundary}\r\nContent-Disposition: form-data; name=\"session\"\r\n\r\n"
        f"{session}\r\n")
    head = (f"{signed}--{boundary}\r\nContent-Disposition: form-data; name=\"todir\"\r\n\r\n"
            f"backup\\u1\\\r\n--{boundary}\r\nContent-Disposition: form-data; name=\"name\"\r\n"
            f"\r\n.tb_s.jpg\r\n--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
            f"filename=\"s.jpg\"\r\n\r\n").encode()
    tail = f"\r\n--{boundary}--\r\n".encode()
    request = (f"POST /quorrelapi/v1/file/uploadthumb HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               f"Content-Type: multipart/form-data; boundary={boundary}\r\n"
               f"Content-Length: {len(head) + part + len(tail)}\r\n\r\n").encode() + head
    s = connect(w, source=source)
    try:
        s.sendall(request + b"s" * part)  # and never the closing delimiter
    except OSError:
        pass  # refused and closed while sending
    return s


def store_thumbnails(w, user, device):
    """The user stores a 3 MiB thumbnail for the device five times; the answers' statuses, each
    one that was served checked on disk."""
    thumb = w.store / "thumb" / "backup" / device / ".tb_m.jpg"
    answers = []
    for i in range(5):
        data = bytes([i + 1]) * (3 * MiB)
        res = w.http.post(f"{w.base_url}/quorrelapi/v1/file/uploadthumb",
                          data={"todir": f"backup\\{device}\\", "name": ".tb_m.jpg",
                                "session": w.users[user].token},
                          files={"file": ("m.jpg", data)}, timeout=30)
        answers.append(res.status_code)
        if res.status_code == 200:
            assert thumb.read_bytes() == data
    return answers


def test_anonymous_forms_never_refuse_a_members_thumbnail(w):
    """100 stalled anonymous thumbnail uploads of 5 MiB from five addresses hold what the budget
    lets them; meanwhile F stores a 3 MiB thumbnail five times, in the quarter of the budget kept
    for members. Before (at a budget of 36 MiB): seven of them held 35 MiB and F was refused 503
    each time."""
    conns = []
    try:
        with RssPeak(w) as peak:
            conns = [stalled_thumb(w, f"127.0.0.{2 + i % 5}", 5 * MiB) for i in range(100)]
            answers = store_thumbnails(w, "F", "u1")
        refused = sum(closed_by_server(s, 0.2) for s in conns)
    finally:
        for s in conns:
            s.close()
    print(f"F's answers {answers}; {refused} of 100 anonymous refused; "
          f"RSS peak +{peak.kib >> 10} MiB")
    assert answers == [200] * 5, answers
    assert refused >= 100 - BUDGET_MIB // 5, refused
    # The budget, and what the sanitizer and the connections keep beside it.
    assert peak.kib < (BUDGET_MIB + 64) * 1024, f"RSS grew by {peak.kib >> 10} MiB"
    assert_alive(w)


def test_form_parts_held_in_memory_count_against_the_body_budget(w):
    """Anonymous thumbnail uploads whose 7.5 MiB file part stays in memory, each sender stalled
    before the closing delimiter, from one address and from five: before, the parts were
    counted nowhere (+213 MiB for 100 bodies, +333 MiB for 500 past a 256 MiB budget); now
    what they hold stays within the budget, those past it are answered 503 and closed, and a
    signed-in client is served all along."""
    refusals = w.root.log_file.read_text().count("server busy: form memory")
    for count, addresses in ((100, 1), (500, 5)):
        conns = []
        try:
            with RssPeak(w) as peak:
                conns = [stalled_thumb(w, f"127.0.0.{2 + i % addresses}", 15 * MiB // 2)
                         for i in range(count)]
                assert_served(w)
                refused = sum(closed_by_server(s, 0.2) for s in conns)
        finally:
            for s in conns:
                s.close()
        # The budget, and what the sanitizer and the connections keep beside it.
        assert peak.kib < (BUDGET_MIB + 64) * 1024, \
            f"RSS grew by {peak.kib >> 10} MiB for {count} stalled bodies"
        assert refused >= count - BUDGET_MIB * 2 // 15, f"{refused} of {count} refused"
        print(f"{count} stalled bodies from {addresses}: RSS peak +{peak.kib >> 10} MiB, "
              f"{refused} refused")
    assert w.root.log_file.read_text().count("server busy: form memory") > refusals
    time.sleep(0.5)
    assert_served(w)
    assert_alive(w)


def test_one_members_stalled_forms_never_refuse_another_members_thumbnail(w):
    """F sends 300 thumbnail uploads of 1 MiB, each stalled before its closing delimiter; they
    hold at most F's eighth of the budget, the rest are answered 503. Meanwhile G stores a 3 MiB
    thumbnail five times. Before, F's forms took the whole budget as a member's and G was
    refused 503 each time."""
    conns = []
    try:
        conns = [stalled_thumb(w, f"127.0.0.{2 + i % 5}", MiB, session=w.users["F"].token)
                 for i in range(300)]
        answers = store_thumbnails(w, "G", "u2")
        refused = sum(closed_by_server(s, 0.2) for s in conns)
    finally:
        for s in conns:
            s.close()
    print(f"G's answers {answers}; {refused} of F's 300 refused")
    assert answers == [200] * 5, answers
    assert refused >= 300 - BUDGET_MIB // 8, refused
    assert_served(w)
    assert_alive(w)


def test_deleted_members_stalled_forms_count_as_an_unknown_senders(w):
    """Three members each send thumbnail uploads of 1 MiB that stall, each taken in (or refused)
    before the next, until they hold the member's eighth of the budget, and each deletes himself;
    then 100 anonymous uploads of 5 MiB stall, holding what unknown senders may, the deleted
    members' forms among them now. Meanwhile G stores a 3 MiB thumbnail five times. Before, the
    deleted members' forms still counted as members' beside the unknown senders' share, and G's
    first thumbnail was refused 503 (2 runs of 2)."""
    members = [User(name, {"uid": uid, "admin": 0, "client": "android", "uuid": f"u{uid}",
                           "nickname": name})
               for name, uid in (("H", "1007"), ("I", "1008"), ("J", "1009"))]
    conns = []
    try:
        for m in members:
            w._sign_in(m)
            held_forms = 0
            for _ in range(10):
                conns.append(stalled_thumb(w, "127.0.0.7", MiB, session=m.token))
                held_forms += not closed_by_server(conns[-1], 0.5)
            assert 0 < held_forms < 10, f"{held_forms} of {m.name}'s 10 forms held"
            res = w.post("user", {"method": "delete", "session": m.token})
            assert res.json()["result"] is True, res.text
        conns += [stalled_thumb(w, f"127.0.0.{2 + i % 5}", 5 * MiB) for i in range(100)]
        answers = store_thumbnails(w, "G", "u2")
    finally:
        for s in conns:
            s.close()
    print(f"G's answers {answers}")
    assert answers == [200] * 5, answers
    assert_served(w)
    assert_alive(w)
