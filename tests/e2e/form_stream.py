"""Multipart bodies too large to build in memory, sent as they are made, with a length or
chunked, while the answer is read (a refusal may come before the body's end); and a watch on
the bytes a folder holds meanwhile."""

import json
import os
import re
import socket
import threading
import time

MiB = 1 << 20


def field(boundary, name, value):
    return (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{name}\"\r\n\r\n"
            f"{value}\r\n").encode()


def file_head(boundary, name="file", filename="blob", content_type="image/jpeg"):
    return (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{name}\"; "
            f"filename=\"{filename}\"\r\nContent-Type: {content_type}\r\n\r\n").encode()


class Filler:
    """`size` bytes of one byte value, sent in 1 MiB pieces."""

    def __init__(self, size, byte=b"p"):
        self.size, self.byte = size, byte

    def __len__(self):
        return self.size

    def pieces(self):
        piece = self.byte * MiB
        left = self.size
        while left > 0:
            n = min(left, MiB)
            yield piece[:n]
            left -= n


def file_part(boundary, size, name="file", byte=b"p"):
    """A file part of `size` bytes and the line end that closes its content."""
    return [file_head(boundary, name), Filler(size, byte), b"\r\n"]


def post_form(port, route, boundary, parts, chunked=False):
    """POSTs the parts (bytes or Filler) and the closing delimiter to route. (status, parsed JSON
    body or the text, or None)."""
    parts = list(parts) + [f"--{boundary}--\r\n".encode()]
    lines = [f"POST {route} HTTP/1.1", "Host: 127.0.0.1", "Connection: close",
             f"Content-Type: multipart/form-data; boundary={boundary}"]
    lines.append("Transfer-Encoding: chunked" if chunked else
                 f"Content-Length: {sum(len(p) for p in parts)}")
    s = socket.create_connection(("127.0.0.1", port), timeout=60)

    def frame(data):
        return b"%x\r\n%s\r\n" % (len(data), data) if chunked else data

    def send():
        try:
            s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
            for p in parts:
                for piece in (p.pieces() if isinstance(p, Filler) else [p]):
                    s.sendall(frame(piece))
            if chunked:
                s.sendall(b"0\r\n\r\n")
        except OSError:  # the server answered and stopped reading
            pass

    sender = threading.Thread(target=send)
    sender.start()
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    sender.join()
    s.close()
    head_text, _, body = data.partition(b"\r\n\r\n")
    m = re.match(rb"HTTP/1\.1 (\d{3})", head_text)
    status = int(m.group(1)) if m else None
    if b"chunked" in head_text.lower():
        body = body.split(b"\r\n", 1)[1].rsplit(b"\r\n0\r\n", 1)[0]
    try:
        return status, (json.loads(body) if body.strip() else None)
    except ValueError:
        return status, body.decode(errors="replace")


def bytes_under(folder):
    total = 0
    for top, _, names in os.walk(folder):
        for n in names:
            try:
                total += os.lstat(os.path.join(top, n)).st_size
            except OSError:
                pass  # gone meanwhile
    return total


class Peak:
    """The largest value `measure()` gave at any of its looks, every `period` seconds while in
    the with block."""

    def __init__(self, measure, period):
        self.measure, self.period, self.peak, self._on = measure, period, 0, True
        self._thread = threading.Thread(target=self._run)

    def _run(self):
        while self._on:
            self.peak = max(self.peak, self.measure())
            time.sleep(self.period)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._on = False
        self._thread.join()


class PeakWatch(Peak):
    """The most bytes `folder` held at any of its looks, every 10 ms while in the with block."""

    def __init__(self, folder):
        super().__init__(lambda: bytes_under(folder), 0.01)
