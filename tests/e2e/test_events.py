"""Server events over WebSocket (event/ws/sub) and the device-name publication (event/pub),
against the real brevane and the stand-in cloud."""

import json
import os
import re
import resource
import shutil
import socket
import threading
import time
import uuid as uuidlib

import pytest
import requests

from conftest import wait_until
from file_fixture import file_world, store_room  # noqa: F401  (the decryptions' world)
from safebox_oracle import openssl_enc, pattern
from test_user_access import serve
from ws_client import BINARY, CONT, PING, TEXT, Closed, WsClient

SUB = "/quorrelapi/v1/event/ws/sub"
PUB = "/quorrelapi/v1/event/pub"
INVALID_SESSION = '{"result":false,"error":{"code":-40001,"msg":"Invalid session"}}'
TOO_MANY = '{"result":false,"error":{"code":-40000,"msg":"Too many websocket connections: 1024"}}'
PUB_OK = '{"result":true,"data":{}}'


class Events:
    """One running brevane with its signed-in users."""

    def __init__(self, server, port, cloud):
        self.server, self.port, self.cloud = server, port, cloud
        self.base = f"http://127.0.0.1:{port}"

    def post(self, path, body):
        text = body if isinstance(body, str) else json.dumps(body)
        return requests.post(self.base + path, data=text.encode(), timeout=60,
                             headers={"Content-Type": "application/json"})

    def sign_in(self, uid, client, admin=0, expires_in=3600):
        token = self.cloud.token(uid, admin=admin, client=client, expires_in=expires_in)
        answer = self.post("/quorrelapi/v1/user",
                           {"method": "access", "params": {"token": token}}).json()
        assert answer["result"] is True, answer
        return token

    def sign_in_briefly(self, uid, client):
        """A session that has already ended. A one-second token can end before a loaded
        machine's server asks the cloud about it: then a longer one is tried."""
        for lifetime in (1, 2, 4, 8):
            token = self.cloud.token(uid, client=client, expires_in=lifetime)
            answer = self.post("/quorrelapi/v1/user",
                               {"method": "access", "params": {"token": token}}).json()
            if answer["result"] is True:
                time.sleep(lifetime + 1)
                return token
        raise AssertionError(f"no short session was accepted: {answer}")

    def pub(self, session, devicename, method="event", action="chdevname"):
        params = {"action": action, "devicename": devicename}
        return self.post(PUB, {"method": method, "session": session, "params": params})

    def subscribe(self, session, base=SUB, **kw):
        ws = WsClient(self.port, **kw)
        answer = ws.open(f"{base}?client=win&session={session}")
        assert answer.status == 101, answer.body
        return ws

    def log(self):
        return self.server.log()

    def log_lines(self, text):
        return [line for line in self.log().splitlines() if text in line]

    def wait_log(self, text, count=1, timeout=15):
        deadline = time.monotonic() + timeout
        while len(self.log_lines(text)) < count:
            if time.monotonic() > deadline:
                pytest.fail(f"timed out waiting for {count} x {text!r} in the log", pytrace=False)
            time.sleep(0.05)


def chdevname(uid, name):
    return json.dumps({"channel": "sys", "uid": "ALL", "action": "chdevname",
                       "content": {"devicename": name, "uid": uid}},
                      separators=(",", ":"), ensure_ascii=False).replace(
        "<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


@pytest.fixture
def events(brevane, brevane_root, cloud):
    """A running brevane whose event routes answer."""
    server, _ = serve(brevane, brevane_root)
    e = Events(server, brevane_root.port, cloud)
    assert e.post(PUB, "{}").status_code != 404, "brevane answers 404 on the event route"
    yield e
    assert server.stop() == 0


def test_subscriptions_open_under_both_bases_and_log_their_life(events):
    t1 = events.sign_in("u1", "android", admin=1)
    first = events.subscribe(t1)
    second = events.subscribe(t1, base="/quorrelapi/event/ws/sub")
    assert first.answer.headers["upgrade"].lower() == "websocket"
    events.wait_log("New event subscriber:", 2)
    first.close()
    second.close()
    events.wait_log("Event subscriber exit:", 2)

    log = events.log()
    assert ('### [Sub-ANDROID-001] >> New event subscriber: '
            '{"id":1,"uid":"u1","client":"android"}  |  1') in log
    assert ('### [Sub-ANDROID-002] >> New event subscriber: '
            '{"id":2,"uid":"u1","client":"android"}  |  2') in log
    assert re.search(r'### \[Sub-ANDROID-00\d\] >> Event subscriber exit: '
                     r'\{"id":\d,"uid":"u1","client":"android"\}  \|  0', log)
    # One request line each, written when the subscription ended, at error level, no session.
    events.wait_log(" HTTP/1.1 101 |", 2)
    lines = events.log_lines(" HTTP/1.1 101 |")
    assert all("[E]" in line and "session" not in line for line in lines)
    assert any(line.endswith("GET  -->  /quorrelapi/event/ws/sub?client=win") for line in lines)
    assert t1 not in log


def test_refused_subscriptions_register_nothing(events):
    t1 = events.sign_in("u1", "android", admin=1)
    short = events.sign_in_briefly("u9", "ios")
    cases = [
        (f"{SUB}?client=win", {}),
        (f"{SUB}?client=win&session=", {}),
        (f"{SUB}?client=win&session=unknown", {}),
        (f"{SUB}?client=win&session={short}", {}),  # expired
        (f"{SUB}?client=win", {"Cookie": f"session={t1}"}),
    ]
    for target, headers in cases:
        ws = WsClient(events.port)
        answer = ws.open(target, headers)
        ws.close()
        assert (answer.status, answer.body) == (400, INVALID_SESSION), target
    assert "New event subscriber:" not in events.log()

    # No number was drawn for them.
    events.subscribe(t1).close()
    events.wait_log("### [Sub-ANDROID-001] >> New event subscriber:")


def test_pub_reaches_every_subscriber_escaped_and_whole(events):
    t1 = events.sign_in("u1", "android", admin=1)
    t2 = events.sign_in("u2", "ios")
    subs = [events.subscribe(t1), events.subscribe(t1), events.subscribe(t2)]
    names = ["PC-1", 'The "<big>" & ' + "x" * 10240]
    for name in names:
        res = events.pub(t2, name)
        assert (res.status_code, res.text) == (200, PUB_OK)
    for ws in subs:
        for name in names:
            assert ws.recv_text() == chdevname("u2", name)
    first = chdevname("u2", "PC-1")
    assert first == ('{"channel":"sys","uid":"ALL","action":"chdevname",'
                     '"content":{"devicename":"PC-1","uid":"u2"}}')


def test_pub_refusals_publish_nothing(events):
    t1 = events.sign_in("u1", "android", admin=1)
    ws = events.subscribe(t1)
    invalid = '{"result":false,"error":{"code":-40002,"msg":"Invalid param \'%s\'"}}'
    cases = [
        ({"method": "event", "session": t1, "params": {"action": "chdevname"}},
         200, invalid % "devicename"),
        ({"method": "event", "session": t1, "params": {"devicename": "x"}},
         200, invalid % "action"),
        ({"method": "event", "session": t1, "params": {"action": "x", "devicename": "x"}},
         200, '{"result":false,"error":{"code":-40002,"msg":"Action not found"}}'),
        ({"method": "events", "session": t1, "params": {"action": "chdevname", "devicename": "x"}},
         404, '{"result":false,"error":{"code":-40004,"msg":"Reqeust not found"}}'),
        ({"method": "event", "session": "S", "params": {"action": "chdevname", "devicename": "x"}},
         200, '{"result":false,"error":{"code":-40001,"msg":"Invalid session \'S\'"}}'),
    ]
    for body, status, text in cases:
        res = events.post(PUB, body)
        assert (res.status_code, res.text) == (status, text), body
    ws.expect_nothing(1.0)


def test_message_limits_and_broken_frames_end_only_that_connection(events):
    t1 = events.sign_in("u1", "android", admin=1)
    keeper = events.subscribe(t1)
    keeper.send_text("k" * 512)
    events.wait_log("[Websocket] Read message from client: ")
    assert "  |  " + "k" * 512 in events.log()

    cases = [
        ("513 bytes", lambda ws: ws.send_text("m" * 513), 1009),
        ("513 bytes in two fragments",
         lambda ws: (ws.send_frame(TEXT, "m" * 300, fin=False), ws.send_frame(CONT, "m" * 213)),
         1009),
        ("invalid UTF-8", lambda ws: ws.send_frame(TEXT, b"\xff\xfe"), 1007),
        ("126-byte ping", lambda ws: ws.send_frame(PING, b"p" * 126), 1002),
        ("unmasked frame", lambda ws: ws.send_frame(TEXT, "hi", mask=False), 1002),
        ("binary frame", lambda ws: ws.send_frame(BINARY, b"\x00\x01"), None),
    ]
    for name, send, code in cases:
        ws = events.subscribe(t1)
        send(ws)
        got = ws.wait_closed()
        ws.close()
        if code is not None:
            assert got == code, name

    vanished = events.subscribe(t1)
    vanished.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    vanished.close()  # a reset, no close frame

    # Every one of them is gone; the first is still served.
    events.wait_log("Event subscriber exit:", len(cases) + 1)
    # Each exit line counts those left after its own removal, but two ending together may write
    # theirs in either order: a new subscriber tells what is left.
    assert registered_with_a_new_one(events, t1) == 2
    assert events.pub(t1, "still").text == PUB_OK
    assert keeper.recv_text() == chdevname("u1", "still")


def test_bad_handshakes_are_answered_by_the_websocket_layer(events):
    t1 = events.sign_in("u1", "android", admin=1)
    keeper = events.subscribe(t1)
    target = f"{SUB}?client=win&session={t1}"
    cases = [
        ("no upgrade", False, {}),
        ("bad key", True, {"Sec-WebSocket-Key": "short"}),
        ("bad version", True, {"Sec-WebSocket-Version": "8"}),
    ]
    for name, upgrade, headers in cases:
        ws = WsClient(events.port)
        status = ws.open(target, headers, upgrade=upgrade).status
        ws.close()
        assert status in (400, 426), name
    events.wait_log("Websocket conn error:", len(cases))
    lines = events.log_lines("New event subscriber:")
    # The keeper and the one refused just now; those refused before it may still be on their
    # way out, since removal follows the refusal's write.
    assert 2 <= int(lines[-1].rsplit("|", 1)[1]) <= len(cases) + 1, lines[-1]
    assert events.pub(t1, "after").text == PUB_OK
    assert keeper.recv_text() == chdevname("u1", "after")
    # Each refused handshake was removed again: a later subscriber sees only the keeper. The
    # last one goes just after its log line, so a first look may still find it.
    assert settled_registrations(events, t1, 2) == 2


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def test_at_most_1024_subscriptions_and_descriptors_come_back(events):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < 4200:
        pytest.skip(f"open-file limit {hard} is too low for 2000 sockets")
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    t1 = events.sign_in("u1", "android", admin=1)
    pid = events.server.proc.pid
    start_fds = open_fds(pid)
    subs, burst = [], []
    try:
        subs = [events.subscribe(t1) for _ in range(1024)]
        ws = WsClient(events.port)
        assert (ws.open(f"{SUB}?session={t1}").status, ws.answer.body) == (400, TOO_MANY)
        ws.close()
        subs.pop().close()
        events.wait_log("Event subscriber exit:")
        subs.append(events.subscribe(t1))

        # A burst beyond the limit: every attempt is answered; the registry never passes it.
        for ws in subs[:500]:
            ws.close()
        events.wait_log("Event subscriber exit:", 501)
        request = (f"GET {SUB}?session={t1} HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n").encode()
        burst = [WsClient(events.port) for _ in range(2000)]
        for ws in burst:
            ws.sock.sendall(request)
        statuses = [ws.read_answer(timeout=60).status for ws in burst]
        assert statuses.count(101) == 500 and statuses.count(400) == 1500
    finally:
        for ws in subs + burst:
            ws.close()
    counts = [int(line.rsplit("|", 1)[1]) for line in events.log_lines("New event subscriber:")]
    assert max(counts) == 1024
    # Back to where it started (a connection to the cloud open at the start may be gone now).
    deadline = time.monotonic() + 30
    while open_fds(pid) > start_fds and time.monotonic() < deadline:
        time.sleep(0.1)
    assert open_fds(pid) <= start_fds


def test_pings_keep_readers_and_silent_talkers_are_dropped(events):
    """The slow one: about a minute of pings and deadlines, both sides at once."""
    t1 = events.sign_in("u1", "android", admin=1)
    t2 = events.sign_in("u2", "ios")
    reader = events.subscribe(t1)
    talker = events.subscribe(t2)
    opened = time.monotonic()
    talker_end = {}

    def talk():
        # A data frame every 5 s, never a read, so never a pong.
        try:
            for i in range(20):
                talker.send_text(f"hello {i}")
                time.sleep(5)
        except OSError:
            talker_end["at"] = time.monotonic() - opened

    thread = threading.Thread(target=talk)
    thread.start()
    try:
        reader.expect_nothing(58)
    finally:
        thread.join()
    assert len(reader.pings) >= 2, reader.pings
    first, second = reader.pings[0] - opened, reader.pings[1] - reader.pings[0]
    assert 25 <= first <= 30 and 25 <= second <= 30, reader.pings
    # Still open after the second ping.
    assert events.pub(t1, "awake").text == PUB_OK
    assert reader.recv_text() == chdevname("u1", "awake")

    assert 29 <= talker_end.get("at", 0) <= 45, talker_end
    exits = events.log_lines("Event subscriber exit:")
    assert len(exits) == 1 and '"uid":"u2"' in exits[0] and exits[0].endswith("  |  1")
    assert "[Websocket] Read message from client:" in events.log()


def registered_with_a_new_one(events, token):
    """Subscribers registered once a new subscription has joined, from its log line."""
    before = len(events.log_lines("New event subscriber:"))
    events.subscribe(token).close()
    events.wait_log("New event subscriber:", count=before + 1)
    return int(events.log_lines("New event subscriber:")[-1].rsplit("|", 1)[1])


def settled_registrations(events, token, want, timeout=15):
    """registered_with_a_new_one, looked at again until it is `want` or the time is up; each
    look waits for the one before it to have gone."""
    deadline = time.monotonic() + timeout
    while True:
        exits = len(events.log_lines("Event subscriber exit:"))
        got = registered_with_a_new_one(events, token)
        if got == want or time.monotonic() > deadline:
            return got
        events.wait_log("Event subscriber exit:", exits + 1)


def names_until(ws, uid, last, timeout=30):
    """The device names of uid that ws receives, up to `last`, with when each came."""
    got = []
    while not got or got[-1][0] != last:
        e = json.loads(ws.recv_text(timeout=timeout))
        if e["action"] == "chdevname" and e["content"]["uid"] == uid:
            got.append((e["content"]["devicename"], time.monotonic()))
    return got


def numbered(names):
    return [int(name.split(":", 1)[0]) for name, _ in names]


def test_a_stuck_subscriber_is_dropped_and_others_get_the_names_in_order(events):
    """A member renames the device 30 times with large names. Each name says all that the one
    before it said, so a reader gets them in order and the last one at least, however many it
    took in between; one that never reads is cut, the readers stay."""
    t1 = events.sign_in("u1", "android", admin=1)
    stuck = events.subscribe(t1, rcvbuf=4096)  # never reads
    readers = [events.subscribe(t1), events.subscribe(t1)]
    big = "x" * (256 * 1024)
    sent, got, failed = [], {}, []

    def read_all(ws):
        try:
            got[ws] = names_until(ws, "u1", f"29:{big}")
        except Exception as e:  # noqa: BLE001  (reported below)
            failed.append(repr(e))

    threads = [threading.Thread(target=read_all, args=(ws,)) for ws in readers]
    for t in threads:
        t.start()
    for n in range(30):
        sent.append(time.monotonic())
        assert events.pub(t1, f"{n}:{big}").text == PUB_OK
    for t in threads:
        t.join()
    assert not failed, failed
    for ws in readers:
        numbers = numbered(got[ws])
        assert numbers == sorted(set(numbers)) and numbers[-1] == 29, numbers
        late = [(n, at - sent[n]) for n, (_, at) in zip(numbers, got[ws]) if at - sent[n] > 15]
        assert not late, late
    # Cut at its write deadline, or at the pong wait once its few names fitted in the socket
    # buffers; read from here it would answer pings and stay.
    deadline = time.monotonic() + 90
    while (left := registered_with_a_new_one(events, t1)) != 3 and time.monotonic() < deadline:
        time.sleep(1)
    stuck.close()
    assert left == 3


def test_silent_subscribers_never_delay_the_owners_events(events):
    """200 subscribers that never read, 200 device names of 60 KB: the owner, subscribed last,
    gets them in order, each long before the write deadline (10 s). Waiting on a silent one held
    every later event up to that deadline."""
    owner_token = events.sign_in("u1", "android", admin=1)
    other = events.sign_in("u2", "ios")
    silent = [events.subscribe(other, rcvbuf=4096) for _ in range(200)]
    owner = events.subscribe(owner_token)
    body = "y" * (60 * 1024)
    published, got, wrong = [], [], []

    def read_all():
        try:
            got.extend(names_until(owner, "u1", f"199:{body}"))
        except Exception as e:  # noqa: BLE001  (reported below)
            wrong.append(repr(e))

    reader = threading.Thread(target=read_all)
    reader.start()
    try:
        for n in range(200):
            published.append(time.monotonic())
            assert events.pub(owner_token, f"{n}:{body}").text == PUB_OK
        reader.join(timeout=60)
        assert not wrong, wrong
        numbers = numbered(got)
        assert numbers == sorted(set(numbers)) and numbers[-1] == 199, numbers
        # A name is held for at most a quarter of a second after the one before it went; a
        # sanitizer build at load 25 took 0.17-0.25 s more for the slowest while each name still
        # went to all 201 writers. Far below the 10 s that a wait on a silent reader costs.
        delays = sorted(at - published[n] for n, (_, at) in zip(numbers, got))
        assert delays[-1] < 2.0, delays[-10:]
    finally:
        reader.join(timeout=60)
        for ws in silent + [owner]:
            ws.close()


MiB = 1 << 20


def test_readers_that_keep_up_get_every_jobs_events_through_bursts(file_world):
    """Rounds of eight decryptions (four run at once, so ends and starts come in bursts) while
    G renames the device as fast as it can. Readers that take what they are sent, F's two (one
    on a small socket buffer) and G's, stay connected through every round: F's get each job's
    start, its last progress and its end, in order; G's gets G's last name. Before, held
    progress and the names filled the queues and the hub dropped them."""
    w = file_world
    tag = "ev-" + uuidlib.uuid4().hex[:8]
    out = w.share / tag
    out.mkdir()
    plain = pattern(3 * MiB, 31)
    name = tag + ".bin"
    with store_room(w, 64 << 20):
        w.make_file(w.safebox("u1") / name, openssl_enc(w.safebox_passwords["u1"], plain))
        stored = (w.safebox("u1") / name).stat().st_size
        sub = f"{SUB}?session={{}}"
        readers = {"F": WsClient(w.root.port), "F-small": WsClient(w.root.port, rcvbuf=4096),
                   "G": WsClient(w.root.port)}
        for who, ws in readers.items():
            assert ws.open(sub.format(w.users[who[0]].token)).status == 101, who
        got = {who: [] for who in readers}
        ended, stop = {}, threading.Event()

        def read(who):
            ws = readers[who]
            try:
                while not stop.is_set():
                    try:
                        got[who].append(json.loads(ws.recv_text(timeout=0.5)))
                    except TimeoutError:
                        pass
            except (Closed, OSError) as e:
                ended[who] = repr(e)

        renamed = []

        def rename():
            while not stop.is_set():
                n = len(renamed)
                res = w.post("event/pub", {"method": "event", "params": {
                    "action": "chdevname", "devicename": f"G-{n}"}}, user="G")
                assert res.text == PUB_OK
                renamed.append(n)

        threads = [threading.Thread(target=read, args=(who,)) for who in readers]
        threads.append(threading.Thread(target=rename))
        for t in threads:
            t.start()
        try:
            pids = []
            for r in range(3):
                for i in range(8):
                    (out / f"r{r}d{i}").mkdir()
                    answer = w.call("F", "decrypt", {"path": f"safebox\\u1\\{name}",
                                                     "to_dir": w.wire(out / f"r{r}d{i}")})
                    assert answer["result"] is True, answer
                    pids.append(answer["data"]["pid"])
                # The round's last end reached both of F's readers before the next round.
                wait_until(lambda: all(ended or sum(
                    e["action"] == "decrypt" and e["content"]["state"] in (4, -1)
                    for e in got[who]) >= len(pids) for who in ("F", "F-small")), 120,
                    f"the ends of round {r}")
        finally:
            stop.set()
            for t in threads:
                t.join(timeout=60)
        # G's last name reaches every reader, the renamer's own included.
        last = renamed[-1]
        for who, ws in readers.items():
            names = [e for e in got[who] if e["action"] == "chdevname"]
            while not names or names[-1]["content"]["devicename"] != f"G-{last}":
                names.append(json.loads(ws.recv_text(timeout=10)))
            ws.close()
        assert not ended, ended
        for who in ("F", "F-small"):
            for pid in pids:
                mine = [(e["content"]["state"], e["content"]["length"]) for e in got[who]
                        if e["action"] == "decrypt" and e["content"]["pid"] == pid]
                assert mine[0] == (1, MiB) and mine[-2:] == [(1, stored), (4, stored)], \
                    (who, mine)
                lengths = [n for _, n in mine[:-1]]
                assert lengths == sorted(set(lengths)), (who, mine)
        assert "Drop slow event subscriber" not in w.server.log()
        print(f"{len(renamed)} names published; F got {len(got['F'])} events, "
              f"G {len(got['G'])}")
    (w.safebox("u1") / name).unlink()
    shutil.rmtree(out, ignore_errors=True)
