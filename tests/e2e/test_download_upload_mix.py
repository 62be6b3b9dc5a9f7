"""Downloads and uploads mixed on the same connections and at once against the real brevane:
plain files answered on the connection's own I/O thread, safebox files answered by a worker,
and safebox uploads in parts after them, on kept-alive connections and on fresh ones, as a
client that fetches and stores at the same time does. Every answer must be byte for byte."""

import concurrent.futures
import os
import socket

import pytest
import requests

from file_fixture import file_world, upload_folder  # noqa: F401  (the module's world)
from safebox_oracle import openssl_enc, pattern

MiB = 1 << 20
ROUNDS = 6
CLIENTS = 6


def download_url(w):
    return f"{w.base_url}/quorrelapi/v1/file/download"


def upload_url(w):
    return f"{w.base_url}/quorrelapi/v1/file/upload"


def raw_request(w, method, target, headers, body=b""):
    """One request on a fresh connection that asks to be closed: (status, body)."""
    head = [f"{method} {target} HTTP/1.1", f"Host: 127.0.0.1:{w.root.port}", "Connection: close"]
    head += [f"{k}: {v}" for k, v in headers.items()]
    if body or method == "POST":
        head.append(f"Content-Length: {len(body)}")
    with socket.create_connection(("127.0.0.1", w.root.port), timeout=120) as sock:
        sock.sendall(("\r\n".join(head) + "\r\n\r\n").encode() + body)
        got = bytearray()
        while True:
            chunk = sock.recv(1 << 20)
            if not chunk:
                break
            got += chunk
    head_end = got.index(b"\r\n\r\n")
    status = int(got[:head_end].split(b" ", 2)[1])
    return status, bytes(got[head_end + 4:])


def multipart(fields, data):
    boundary = "----mix" + os.urandom(12).hex()
    out = b"".join(f"--{boundary}\r\nContent-Disposition: form-data; name=\"{k}\"\r\n\r\n{v}\r\n"
                   .encode() for k, v in fields.items())
    out += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"blob\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n").encode() + data
    out += f"\r\n--{boundary}--\r\n".encode()
    return f"multipart/form-data; boundary={boundary}", out


class Client:
    """One client's round: a plain file whole and ranged, a safebox file, then a safebox upload
    in parts; over one kept-alive connection or a fresh connection per request."""

    def __init__(self, w, keep_alive, plain_v, plain, box_v, folder):
        self.w = w
        self.keep_alive = keep_alive
        self.http = requests.Session() if keep_alive else None
        self.plain_v, self.plain = plain_v, plain
        self.box_v = box_v
        self.folder = folder

    def get(self, vpath, rng=None):
        w = self.w
        query = requests.models.RequestEncodingMixin._encode_params(
            {"session": w.users["F"].token, "path": vpath})
        headers = {} if rng is None else {"Range": f"bytes={rng[0]}-{rng[1] - 1}"}
        if self.http:
            res = self.http.get(f"{download_url(w)}?{query}", headers=headers, timeout=120)
            return res.status_code, res.content
        return raw_request(w, "GET", f"/quorrelapi/v1/file/download?{query}", headers)

    def post(self, fields, data):
        ctype, body = multipart(fields, data)
        if self.http:
            res = self.http.post(upload_url(self.w), data=body, timeout=120,
                                 headers={"Content-Type": ctype})
            return res.status_code, res.content
        return raw_request(self.w, "POST", "/quorrelapi/v1/file/upload",
                           {"Content-Type": ctype}, body)

    def upload(self, name, data, part):
        fields = {"session": self.w.users["F"].token, "name": name, "size": str(len(data)),
                  "todir": f"safebox\\u1\\{self.folder}\\"}
        offset = 0
        while True:
            status, body = self.post(fields, data[offset:offset + part])
            assert status == 200, (name, offset, body[:300])
            rec = requests.models.complexjson.loads(body)["data"]
            if rec["end_at"]:
                return
            offset = rec["len"]
            fields = {"pid": rec["pid"], "offset": str(offset)}

    def round(self, i):
        size = len(self.plain)
        assert self.get(self.plain_v) == (200, self.plain)
        rng = (size // 3, size // 3 + MiB)
        assert self.get(self.plain_v, rng) == (206, self.plain[rng[0]:rng[1]])
        status, body = self.get(self.box_v)
        assert status == 200 and body == self.plain
        name = f"{'k' if self.keep_alive else 'c'}{i}.bin"
        data = pattern(2 * MiB + 5000, i)
        self.upload(name, data, MiB)
        stored = self.w.safebox("u1") / self.folder / name
        assert stored.read_bytes() == openssl_enc(self.w.safebox_passwords["u1"], data)
        stored.unlink()


@pytest.fixture
def folder(file_world):
    yield from upload_folder(file_world, "mix-")


def test_downloads_then_safebox_uploads_on_the_same_and_on_fresh_connections(file_world, folder):
    w = file_world
    plain = pattern(4 * MiB + 123, 7)
    plain_disk = w.backup("u1") / folder / "p.bin"
    w.make_file(plain_disk, plain)
    w.make_file(w.safebox("u1") / folder / "s.bin",
                openssl_enc(w.safebox_passwords["u1"], plain))
    plain_v = f"backup\\u1\\{folder}\\p.bin"
    box_v = f"safebox\\u1\\{folder}\\s.bin"
    clients = [Client(w, k % 2 == 0, plain_v, plain, box_v, folder) for k in range(CLIENTS)]

    def run(k):
        for i in range(ROUNDS):
            clients[k].round(k * ROUNDS + i)

    with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
        for f in [pool.submit(run, k) for k in range(CLIENTS)]:
            f.result()
