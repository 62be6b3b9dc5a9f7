"""Transfers of one big file: full and ranged downloads against nginx's static file (sendfile on),
the resumable upload against nginx storing a PUT body, and the same file into and out of the
phone's safebox against the plain paths and `openssl speed` (one core).

One client for both sides: a loopback socket sending bodies with sendfile(2) and reading answers
into one reused buffer, so that the client costs far less than either server.
"""

import hashlib
import os
import re
import shutil
import subprocess
import urllib.parse

from benchlib import (API, GiB, MiB, BenchError, FileSlice, file_digest, make_file, multipart,
                      request)

NAME = "transfer"
TOOLS = ["nginx", "openssl"]

FOLDER = "bench"         # below the phone's backup and safebox folders
RANGE_REQUESTS = 5       # ranged requests per run: one alone lasts only tens of milliseconds
SAFEBOX_PIECE = 4096     # safebox parts must start on a whole encrypted piece


def sizes(b):
    """(file size, range length, upload part size)."""
    if b.quick:
        return 64 * MiB, 8 * MiB, 16 * MiB
    return GiB, 100 * MiB, 64 * MiB


def mibps(nbytes, seconds):
    return nbytes / MiB / seconds


class Transfers:
    def __init__(self, b):
        self.b = b
        self.size, self.range_len, self.part = sizes(b)
        b.check_space(5 * self.size + GiB // 4, "the transfer figures")
        self.src = make_file(b.tmp / "transfer-src.bin", self.size)
        self.plain_dir = b.device_dir(b.phone_uuid) / FOLDER
        self.plain_dir.mkdir(parents=True, exist_ok=True)
        # The same inode for both servers: the same bytes, the same page cache.
        os.link(self.src, self.plain_dir / "dl.bin")
        os.link(self.src, b.nginx.static / "dl.bin")
        self.uploads = 0
        self.last_ours = None
        self.checked_upload = False
        self.clear_hooks = []

    # ---- Requests ----

    def download(self, vpath, rng=None, sink=None):
        b = self.b
        query = urllib.parse.urlencode({"session": b.phone, "path": vpath})
        return self._get(b.port, f"{API}/file/download?{query}", rng, sink)

    def check_download(self, vpath, rng=None):
        """Once, untimed: the answer holds the source's bytes (a fast wrong answer is no figure)."""
        h = hashlib.sha1()
        self.download(vpath, rng, h.update)
        offset, length = (0, self.size) if rng is None else (rng[0], rng[1] - rng[0])
        if h.hexdigest() != file_digest(self.src, offset, length):
            raise BenchError(f"the download of {vpath} ({rng or 'whole'}) differs from the source")

    def nginx_download(self, rng=None):
        return self._get(self.b.nginx.port, "/static/dl.bin", rng)

    def _get(self, port, target, rng, sink=None):
        headers = {}
        want, status = self.size, 200
        if rng:
            headers["Range"] = f"bytes={rng[0]}-{rng[1] - 1}"
            want, status = rng[1] - rng[0], 206
        reply = request(port, "GET", target, headers, keep=False, sink=sink)
        if reply.status != status or reply.received != want:
            raise BenchError(f"GET {target.split('?')[0]} answered {reply.status} with "
                             f"{reply.received} bytes, expected {status} with {want}")

    def upload(self, todir, name):
        """The resumable protocol: a first part with the file's fields, then parts by pid and
        offset, each `part` bytes sent straight from the source file."""
        b = self.b
        offset, pid = 0, None
        while True:
            n = min(self.part, self.size - offset)
            if pid is None:
                fields = {"session": b.phone, "name": name, "size": str(self.size),
                          "todir": todir}
            else:
                fields = {"pid": pid, "offset": str(offset)}
            ctype, body = multipart(fields, "file", name, FileSlice(self.src, offset, n))
            reply = request(b.port, "POST", f"{API}/file/upload", {"Content-Type": ctype}, body)
            answer = reply.json() if reply.status == 200 else {}
            if answer.get("result") is not True:
                raise BenchError(f"upload part at {offset} answered {reply.status} "
                                 f"{reply.body[:300]!r}")
            record = answer["data"]
            pid, offset = record["pid"], record["len"]
            if record["end_at"]:
                if offset != self.size:
                    raise BenchError(f"upload ended at {offset} of {self.size} bytes")
                return

    def plain_upload(self):
        self.uploads += 1
        self.last_ours = self.plain_dir / f"up-{self.uploads}.bin"
        self.upload(f"backup\\{self.b.phone_uuid}\\{FOLDER}\\", self.last_ours.name)

    def nginx_put(self):
        reply = request(self.b.nginx.port, "PUT", "/put/up.bin",
                        {"Content-Type": "application/octet-stream"}, FileSlice(self.src))
        if reply.status not in (201, 204):
            raise BenchError(f"nginx PUT answered {reply.status}")

    def clear(self):
        """Between upload runs: the last stored copies go, and dirty pages reach the disk first
        so that one run's write-back does not slow the next."""
        if self.last_ours is not None:
            stored = self.last_ours
            if not stored.exists() or stored.stat().st_size != self.size:
                raise BenchError(f"the upload did not store {stored} whole")
            if not self.checked_upload:
                if file_digest(stored) != file_digest(self.src):
                    raise BenchError(f"the upload stored other bytes in {stored}")
                self.checked_upload = True
            stored.unlink()
            self.last_ours = None
        (self.b.nginx.put / "up.bin").unlink(missing_ok=True)
        for hook in self.clear_hooks:
            hook()
        os.sync()


def _row(figure, unit, ours, ref, goal, note=""):
    return {"figure": figure, "unit": unit, "ours": ours, "ref": ref, "higher_is_better": True,
            "goal": goal, "note": note}


def openssl_speed():
    """MiB/s of one core encrypting 1 MiB blocks with AES-256-ECB."""
    res = subprocess.run(["openssl", "speed", "-seconds", "3", "-evp", "aes-256-ecb", "-bytes",
                          str(MiB)], capture_output=True, text=True, timeout=120)
    m = re.search(r"^aes-256-ecb\s+([0-9.]+)k", res.stdout, re.M | re.I)
    if res.returncode != 0 or not m:
        raise BenchError(f"openssl speed gave no figure: {res.stderr.strip()[-300:]}")
    # openssl reports thousands of bytes per second.
    return float(m.group(1)) * 1000 / MiB


def run(b):
    t = Transfers(b)
    size_text = f"{t.size // MiB} MiB"
    part_text = f"{t.part // MiB} MiB parts"
    vpath = f"backup\\{b.phone_uuid}\\{FOLDER}\\dl.bin"
    half = t.size // 2 - t.range_len // 2
    rng = (half - half % 4096, half - half % 4096 + t.range_len)
    box = Safebox(b, t)

    # Each run takes turns: ours, nginx, and the safebox path, so that load drifting on the
    # machine weighs on all three alike.
    box.seed()
    t.check_download(vpath)
    t.check_download(vpath, rng)
    t.check_download(box.vpath)
    down, ref_down, box_down = b.interleave(lambda: t.download(vpath), t.nginx_download,
                                            box.download)
    def ranges(get):
        for _ in range(RANGE_REQUESTS):
            get()
    ranged, ref_ranged = b.interleave(lambda: ranges(lambda: t.download(vpath, rng)),
                                      lambda: ranges(lambda: t.nginx_download(rng)))
    box.drop_seed()
    up, ref_up, box_up = b.interleave(t.plain_upload, t.nginx_put, box.upload, setup=t.clear)
    t.clear()
    aes = openssl_speed()

    def speeds(seconds, nbytes=t.size):
        return [mibps(nbytes, s) for s in seconds]

    rows = [
        _row(f"full download, {size_text}", "MiB/s", speeds(down), speeds(ref_down), ">= 1.0",
             "page-cached file; nginx static file, sendfile on"),
        _row(f"ranged download, {t.range_len // MiB} MiB from the middle", "MiB/s",
             speeds(ranged, RANGE_REQUESTS * t.range_len),
             speeds(ref_ranged, RANGE_REQUESTS * t.range_len), ">= 1.0",
             f"Range: bytes={rng[0]}-{rng[1] - 1}; {RANGE_REQUESTS} requests per run"),
        _row(f"upload, {size_text}", "MiB/s", speeds(up), speeds(ref_up), ">= 1.5",
             f"resumable protocol, {part_text}; nginx PUT (dav_methods) to the same disk"),
        _row(f"safebox upload, {size_text}", "MiB/s", speeds(box_up), speeds(up), ">= 0.85",
             f"reference: the plain upload of the same runs ({part_text})"),
        _row(f"safebox download, {size_text}", "MiB/s", speeds(box_down), speeds(down), ">= 0.85",
             "reference: the plain full download of the same runs"),
        _row("safebox upload vs AES-256-ECB, one core", "MiB/s", speeds(box_up), [aes], "",
             "reference only: openssl speed -evp aes-256-ecb -bytes 1048576"),
        _row("safebox download vs AES-256-ECB, one core", "MiB/s", speeds(box_down), [aes], "",
             "reference only: openssl speed -evp aes-256-ecb -bytes 1048576"),
    ]
    shutil.rmtree(t.plain_dir, ignore_errors=True)
    t.src.unlink(missing_ok=True)
    (b.nginx.static / "dl.bin").unlink(missing_ok=True)
    return rows


class Safebox:
    """The same file into and out of the phone's safebox: stored encrypted, read back decrypted."""

    def __init__(self, b, t):
        answer = b.post("safebox", "new", None, b.phone)
        if answer.get("result") is not True:
            raise BenchError(f"safebox new failed: {answer}")
        if t.part % SAFEBOX_PIECE:
            raise BenchError("the upload part size must be a whole number of safebox pieces")
        self.t = t
        self.folder = b.safebox_dir(b.phone_uuid) / FOLDER
        self.todir = f"safebox\\{b.phone_uuid}\\{FOLDER}\\"
        self.count = 0
        t.clear_hooks.append(self.clear)

    def upload(self):
        self.count += 1
        self.t.upload(self.todir, f"sb-{self.count}.bin")

    def clear(self):
        if self.count:
            stored = self.folder / f"sb-{self.count}.bin"
            if stored.exists():
                # Encryption pads the last piece by 1 to 16 bytes.
                if not 1 <= stored.stat().st_size - self.t.size <= 16:
                    raise BenchError(f"the safebox upload did not store {stored} whole")
                stored.unlink()

    @property
    def vpath(self):
        return f"{self.todir}seed.bin"

    def seed(self):
        self.t.upload(self.todir, "seed.bin")

    def download(self):
        self.t.download(self.vpath)

    def drop_seed(self):
        (self.folder / "seed.bin").unlink(missing_ok=True)
