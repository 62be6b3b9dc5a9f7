"""The world of the whole-day test: one real brevane and the stand-in cloud, set up only through
the API (no rows written by SQL), a family of three, media made by ffmpeg and exiftool, and a
WebSocket listener per user that keeps every event it receives.

Users: A the owner on the PC (login client "server"), P1 on "android" (device phone-a), P2 on
"ios" (device phone-b). The backup root lives on a tmpfs of known size when mounting is allowed,
so that the upload route's free-space rule does not depend on the host's disk; the root's move
target sits on the same file system.
"""

import hashlib
import io
import json
import os
import random
import secrets
import shutil
import socket
import struct
import subprocess
import threading
import zipfile
from dataclasses import dataclass, field
from datetime import datetime
from pathlib import Path
from zoneinfo import ZoneInfo

import pytest
import requests

from conftest import wait_until
from file_fixture import TZ, FileWorld, User, built_world, wire
from ws_client import Closed, WsClient

STORE_FS_BYTES = 512 << 20
KiB, MiB = 1 << 10, 1 << 20
SUB = "/quorrelapi/v1/event/ws/sub"
LOCAL = ZoneInfo(TZ)

USERS = {
    "A": {"uid": "3001", "admin": 1, "client": "server", "uuid": "pc-day", "nickname": "Owner"},
    "P1": {"uid": "3002", "admin": 0, "client": "android", "uuid": "phone-a", "nickname": "Ada"},
    "P2": {"uid": "3003", "admin": 0, "client": "ios", "uuid": "phone-b", "nickname": "Bo"},
}


# ---- Replies ----

def shape(obj, keys, what="reply"):
    """Asserts a JSON object's keys, in order, and their types: keys maps a key to a type (or a
    tuple of types); None accepts any value."""
    assert isinstance(obj, dict), f"{what}: {obj!r}"
    assert list(obj) == list(keys), f"{what}: keys {list(obj)} != {list(keys)}"
    for key, kind in keys.items():
        if kind is None:
            continue
        value = obj[key]
        ok = isinstance(value, kind) and not (kind is int and isinstance(value, bool))
        assert ok, f"{what}: {key}={value!r} is not {kind}"
    return obj


def ok(answer, what="reply"):
    assert answer.get("result") is True, f"{what}: {answer}"
    assert list(answer) == ["result", "data"], f"{what}: {answer}"
    return answer["data"]


def error(answer):
    return (answer["error"]["code"], answer["error"]["msg"]) if "error" in answer else None


# ---- Media ----

class Media:
    """Small media sources made once, and distinct files derived from them cheaply."""

    def __init__(self, folder):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        ff = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi"]
        jobs = [
            ff + ["-i", "testsrc=size=64x48:rate=1", "-frames:v", "1", "src.jpg"],
            ff + ["-i", "sine=frequency=440:duration=1", "-ac", "1", "-ar", "22050",
                  "-c:a", "libmp3lame", "-b:a", "32k", "-id3v2_version", "0", "-write_xing", "0",
                  "tone.mp3"],
            ff + ["-i", "testsrc=size=32x24:rate=10", "-t", "1", "-c:v", "mpeg4",
                  "-movflags", "+faststart", "clip.mp4"],
        ]
        procs = [subprocess.Popen(j, cwd=self.folder, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE) for j in jobs]
        for p, j in zip(procs, jobs):
            _, err = p.communicate(timeout=60)
            assert p.returncode == 0, f"{' '.join(j)}: {err.decode(errors='replace')}"
        self.jpg = (self.folder / "src.jpg").read_bytes()
        self.mp3 = (self.folder / "tone.mp3").read_bytes()
        self.mp4 = (self.folder / "clip.mp4").read_bytes()

    def pictures(self, dated):
        """dated: {name: "YYYY:MM:DD hh:mm:ss"}. One exiftool process writes every file's
        DateTimeOriginal and a description that keeps equal dates apart; returns {name: bytes}."""
        out = self.folder / f"pics-{secrets.token_hex(4)}"
        out.mkdir()
        args = []
        for n, (name, when) in enumerate(dated.items()):
            (out / name).write_bytes(self.jpg)
            args += ["-q", f"-DateTimeOriginal={when}", f"-ImageDescription=day picture {n} {name}",
                     "-overwrite_original", str(out / name), "-execute"]
        argfile = out / "args.txt"
        argfile.write_text("\n".join(args) + "\n")
        res = subprocess.run(["exiftool", "-@", str(argfile)], capture_output=True,
                             timeout=120)
        assert res.returncode == 0, res.stderr.decode(errors="replace")
        got = {name: (out / name).read_bytes() for name in dated}
        shutil.rmtree(out)
        return got

    def song(self, title, artist, album):
        """The tone behind an ID3v2.3 tag of its own."""
        def frame(fid, text):
            body = b"\x00" + text.encode("latin-1")
            return fid.encode() + struct.pack(">I", len(body)) + b"\x00\x00" + body
        frames = frame("TIT2", title) + frame("TPE1", artist) + frame("TALB", album)
        n = len(frames)
        size = bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
        return b"ID3\x03\x00\x00" + size + frames + self.mp3

    def clip(self, tag):
        """The clip followed by a "free" box that makes it distinct."""
        payload = f"day clip {tag}".encode()
        return self.mp4 + struct.pack(">I", 8 + len(payload)) + b"free" + payload


# ---- The day's files ----

@dataclass
class Item:
    """One upload: its target folder (virtual, one trailing backslash), name and bytes."""
    todir: str
    name: str
    data: bytes
    kind: str                      # the type word the index should carry, or "zip-upload"
    fields: dict = field(default_factory=dict)   # extra first-request fields
    part: int = 0                  # part size; 0: the whole file in one request
    sttime: int = 0                # the shooting time the index should carry
    artist: str = ""
    album: str = ""
    cut: bool = False              # one later part is cut off mid-body
    entries: dict = field(default_factory=dict)  # a zip's unpacked files: relative path -> bytes
    record: dict = None            # the completing answer

    @property
    def path(self):
        return self.todir + self.name

    @property
    def area(self):
        return 2 if self.todir.startswith("safebox\\") else 0


def local_seconds(text):
    return int(datetime.strptime(text, "%Y:%m:%d %H:%M:%S").replace(tzinfo=LOCAL).timestamp())


ARTISTS = [("Nora Vale", "Coast"), ("Tim Oaks", "Hills"), ("Unknown", "Coast")]


def day_plan(media, user, seed, years):
    """The 200 uploads of one phone: pictures with EXIF dates (some with the client's own time),
    songs, clips, documents, larger files sent in parts, an empty file, a zip to unpack and a few
    safebox files."""
    rng = random.Random(seed)
    uuid = user.uuid
    back, box = f"backup\\{uuid}\\", f"safebox\\{uuid}\\"
    items = []

    dated = {}
    for i in range(80):
        year = years[i % len(years)]
        dated[f"IMG_{seed}_{i:03d}.jpg"] = (f"{year}:{1 + i % 12:02d}:{1 + i % 27:02d} "
                                            f"{8 + i % 10:02d}:{i % 60:02d}:00")
    pics = media.pictures(dated)
    for n, (name, when) in enumerate(dated.items()):
        item = Item(back + "图片\\", name, pics[name], "pic", sttime=local_seconds(when))
        if n % 8 == 0:  # the client knows the time: the index takes it, not the EXIF date
            item.sttime = 1577880000 + n * 86400 * 7 + seed
            item.fields = {"cttime": str(item.sttime), "md5": hashlib.md5(item.data).hexdigest()}
        items.append(item)

    for i in range(24):
        artist, album = ARTISTS[i % len(ARTISTS)]
        data = media.song(f"song {seed}-{i}", artist, album)
        want_artist = "#" if artist.lower() == "unknown" else artist
        items.append(Item(back + "音乐\\", f"song_{i:02d}.mp3", data, "audio",
                          artist=want_artist, album=album))

    for i in range(16):
        items.append(Item(back + "视频\\", f"clip_{i:02d}.mp4", media.clip(f"{seed}-{i}"),
                          "video"))

    kinds = [(".txt", "txt"), (".pdf", "pdf"), (".docx", "doc"), (".xlsx", "xls")]
    for i in range(64):
        ext, kind = kinds[i % len(kinds)]
        size = rng.choice([0, 1, 17, 512, 4096, 4097, 30000, 65536 + 3, 200000])
        if size == 0:
            size = 1 + i
        items.append(Item(back + "文档\\", f"doc_{i:02d}{ext}", rng.randbytes(size), kind))

    for i, size in enumerate([3 * MiB + 12345, 2 * MiB + 7, 1536 * KiB, 700 * KiB + 1]):
        items.append(Item(back + "其它\\", f"big_{i}.bin", rng.randbytes(size), "file",
                          part=512 * KiB, cut=(i == 0)))
    items.append(Item(back + "其它\\", "empty.bin", b"", "file"))

    entries = {f"trip/day{d}/note_{k}.txt": rng.randbytes(100 + 37 * k + d)
               for d in range(2) for k in range(3)}
    entries["trip/readme.md"] = b"unpacked by the server\n"
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name in ("trip/", "trip/day0/", "trip/day1/"):
            z.writestr(zipfile.ZipInfo(name), b"")
        for name, data in entries.items():
            z.writestr(name, data)
    items.append(Item(back + "归档\\", "trip.zip", buf.getvalue(), "zip-upload",
                      fields={"compress": "zip"}, entries=entries))

    for i, size in enumerate([5000, 8192, 100000, 1 * MiB + 100, 17, 300000, 4096 * 3 + 1,
                              64 * KiB, 2 * MiB + 3, 12]):
        name = f"secret_{i}.bin" if i % 3 else f"secret_{i}.jpg"
        kind = "pic" if name.endswith(".jpg") else "file"
        items.append(Item(box + "图片\\", name, rng.randbytes(size), kind,
                          part=(256 * KiB if size > 600 * KiB else 0)))

    assert len(items) == 200, len(items)
    return items


# ---- Events ----

class Listener:
    """One WebSocket subscription read on a thread of its own; `events` keeps every event."""

    def __init__(self, port, session):
        self.ws = WsClient(port)
        answer = self.ws.open(f"{SUB}?session={session}")
        assert answer.status == 101, answer.body
        self.events = []
        self.texts = []
        self.closed = False
        self._stop = False
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop:
            try:
                text = self.ws.recv_text(0.5)
            except socket.timeout:
                continue
            except (Closed, OSError):
                break
            with self._lock:
                self.texts.append(text)
                self.events.append(json.loads(text))
        self.closed = True

    def mark(self):
        with self._lock:
            return len(self.events)

    def since(self, mark, channel=None, action=None):
        with self._lock:
            got = self.events[mark:]
        return [e for e in got if (channel is None or e["channel"] == channel)
                and (action is None or e["action"] == action)]

    def wait(self, mark, channel, action, until, what, timeout=60):
        """The events since mark up to the first one for which until(event) holds."""
        def seen():
            return any(until(e) for e in self.since(mark, channel, action))
        wait_until(seen, timeout, what)
        got = self.since(mark, channel, action)
        end = next(i for i, e in enumerate(got) if until(e))
        return got[:end + 1]

    def close(self):
        self._stop = True
        self._thread.join(timeout=5)
        self.ws.close()


# ---- The world ----

class DayWorld(FileWorld):
    def __init__(self, base):
        super().__init__(base)
        self.users = {name: User(name, entry) for name, entry in USERS.items()}
        self.mount_point = self.base / "fs"
        self.store = self.mount_point / "store"
        self.new_store = self.mount_point / "moved"
        self.share = self.base / "shared" / "Family"
        self.safebox_passwords = {}
        self.listeners = {}
        self.steps_done = set()
        self.plans = {}

    # ---- Steps in order ----

    def need(self, *steps):
        missing = [s for s in steps if s not in self.steps_done]
        if missing:
            pytest.fail(f"an earlier step did not pass: {', '.join(missing)}", pytrace=False)

    def done(self, step):
        self.steps_done.add(step)

    # ---- Life ----

    def build(self):
        self.mount_point.mkdir(parents=True)
        if os.geteuid() == 0:
            res = subprocess.run(["mount", "-t", "tmpfs", "-o",
                                  f"size={STORE_FS_BYTES},mode=0750", "tmpfs",
                                  str(self.mount_point)], capture_output=True)
            self.small_fs = res.returncode == 0
        self.share.mkdir(parents=True)
        self._start()
        self._wait(self._listens, "brevane to answer on its HTTP port")
        for user in self.users.values():
            self._sign_in(user)

    def close(self):
        mounted, self.small_fs = self.small_fs, False
        try:
            for listener in self.listeners.values():
                listener.close()
            super().close()
        finally:
            if mounted:
                subprocess.run(["umount", str(self.mount_point)], check=False)

    # ---- Calls ----

    def sys(self, user, method, **params):
        body = {"method": method}
        if params:
            body["params"] = params
        res = self.post("sys", body, user=user)
        assert res.status_code == 200, res.text
        return res.json()

    def route(self, route, user, method, params=None):
        return self.call(user, method, params, route=route)

    def listen(self, user):
        self.listeners[user] = Listener(self.root.port, self.users[user].token)
        return self.listeners[user]

    def upload_url(self):
        return f"{self.base_url}/quorrelapi/v1/file/upload"

    def download(self, user, path, headers=None, **query):
        return self.http.get(f"{self.base_url}/quorrelapi/v1/file/download",
                             params=dict(query, session=self.users[user].token, path=path),
                             headers=headers or {}, timeout=60)

    def disk(self, virtual):
        """The file under the backup root that a backup or safebox virtual path names."""
        return self.store.joinpath(*virtual.rstrip("\\").split("\\"))

    # ---- The cloud's copy of a safebox password ----

    def cloud_safebox_password(self, uuid):
        """Asks the stand-in cloud's API, as the server would, for the password it keeps."""
        posted = [r for r in self.cloud.requests("v2/nas/client/safebox")
                  if r["method"] == "POST" and r["form"].get("uuid") == [uuid]]
        assert posted, f"the server never handed the cloud a password for {uuid}"
        sn = posted[-1]["form"]["sn"][0]
        app = self.cloud.RELEASE
        nonce = secrets.token_hex(3)
        sign = hashlib.sha256((self.cloud.SIGN_FORMAT % (nonce, app["appid"], app["appkey"]))
                              .encode()).hexdigest()
        res = requests.get(f"https://127.0.0.1:{self.cloud.port}/quorrelserver/api/"
                           "v2/nas/client/safebox",
                           params={"appid": app["appid"], "nonce": nonce, "sign": sign, "sn": sn,
                                   "uuid": uuid},
                           verify=self.cloud.ca_file, timeout=30)
        assert res.status_code == 200, res.text
        psd = res.json()["data"]["psd"]
        assert len(psd) == 32, "the cloud keeps no password"
        return psd


@pytest.fixture(scope="module")
def day(tmp_path_factory):
    world = built_world(DayWorld, tmp_path_factory, "day")
    yield world
    world.close()
    shutil.rmtree(world.base, ignore_errors=True)


__all__ = ["DayWorld", "Item", "Listener", "Media", "day", "day_plan", "error", "ok", "shape",
           "wire", "KiB", "MiB", "LOCAL"]
