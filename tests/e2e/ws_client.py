"""A small WebSocket client over a raw socket, so that tests control every byte: masked or
unmasked frames, fragments, control frames of any size, a tiny receive buffer."""

import base64
import os
import select
import socket
import struct
import time

TEXT, BINARY, CLOSE, PING, PONG, CONT = 0x1, 0x2, 0x8, 0x9, 0xA, 0x0
KEY = base64.b64encode(b"brevane e2e key!").decode()


class Closed(Exception):
    """The server ended the connection; `code` is the close frame's status, if one came."""

    def __init__(self, code=None):
        super().__init__(f"closed ({code})")
        self.code = code


class HttpAnswer:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body


class WsClient:
    def __init__(self, port, rcvbuf=None, timeout=10):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(timeout)
        self.sock.connect(("127.0.0.1", port))
        self.buf = b""
        self.pings = []  # arrival times of the server's pings
        self.answer = None

    # ---- Handshake ----

    def open(self, target, headers=None, upgrade=True):
        """Sends the GET, with the WebSocket headers when `upgrade` (`headers`, a dict, adds
        fields or replaces them), and reads the answer's head (and its body when it is not
        101). Returns the HttpAnswer."""
        fields = {"Host": "127.0.0.1"}
        if upgrade:
            fields.update({"Upgrade": "websocket", "Connection": "Upgrade",
                           "Sec-WebSocket-Key": KEY, "Sec-WebSocket-Version": "13"})
        fields.update(headers or {})
        lines = [f"GET {target} HTTP/1.1"] + [f"{k}: {v}" for k, v in fields.items()]
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        return self.read_answer()

    def read_answer(self, timeout=10):
        head = self._read_until(b"\r\n\r\n", timeout).decode("latin-1")
        status = int(head.split(" ", 2)[1])
        fields = {}
        for line in head.split("\r\n")[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                fields[name.strip().lower()] = value.strip()
        body = b""
        if status != 101:
            body = self._read_exact(int(fields.get("content-length", "0")))
        self.answer = HttpAnswer(status, fields, body.decode("utf-8", "replace"))
        return self.answer

    # ---- Frames ----

    def send_frame(self, opcode, payload=b"", fin=True, mask=True):
        if isinstance(payload, str):
            payload = payload.encode()
        head = bytes([(0x80 if fin else 0) | opcode])
        n = len(payload)
        m = 0x80 if mask else 0
        if n < 126:
            head += bytes([m | n])
        elif n < 65536:
            head += bytes([m | 126]) + struct.pack("!H", n)
        else:
            head += bytes([m | 127]) + struct.pack("!Q", n)
        if mask:
            key = os.urandom(4)
            head += key
            payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + payload)

    def send_text(self, text):
        self.send_frame(TEXT, text)

    def recv_frame(self, timeout=10):
        """The next frame as (fin, opcode, payload); raises socket.timeout or Closed."""
        deadline = time.monotonic() + timeout
        b0, b1 = self._read_exact(2, deadline)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack("!H", self._read_exact(2, deadline))[0]
        elif n == 127:
            n = struct.unpack("!Q", self._read_exact(8, deadline))[0]
        key = self._read_exact(4, deadline) if b1 & 0x80 else None
        payload = self._read_exact(n, deadline)
        if key:
            payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
        return bool(b0 & 0x80), b0 & 0x0F, payload

    def recv_text(self, timeout=10):
        """The next data frame's text; answers pings on the way. Raises Closed at a close frame
        or the end of the connection, socket.timeout when nothing came."""
        deadline = time.monotonic() + timeout
        while True:
            fin, opcode, payload = self.recv_frame(max(0.0, deadline - time.monotonic()))
            if opcode == PING:
                self.pings.append(time.monotonic())
                self.send_frame(PONG, payload)
            elif opcode == CLOSE:
                raise Closed(struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None)
            elif opcode == PONG:
                continue
            else:
                assert fin and opcode == TEXT, f"frame fin={fin} opcode={opcode}"
                return payload.decode()

    def expect_nothing(self, seconds):
        """Reads for `seconds`, answering pings; fails on any data frame."""
        try:
            text = self.recv_text(seconds)
        except socket.timeout:
            return
        raise AssertionError(f"unexpected frame: {text[:200]}")

    def wait_closed(self, timeout=10):
        """Reads until the server ends the connection; returns the close code (or None)."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.recv_text(max(0.0, deadline - time.monotonic()))
            except Closed as e:
                return e.code
            except (ConnectionResetError, BrokenPipeError):
                return None

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    # ---- Bytes ----

    def _read_until(self, marker, timeout=10):
        deadline = time.monotonic() + timeout
        while marker not in self.buf:
            self._fill(deadline)
        i = self.buf.index(marker) + len(marker)
        out, self.buf = self.buf[:i], self.buf[i:]
        return out

    def _read_exact(self, n, deadline=None):
        deadline = deadline or time.monotonic() + 10
        while len(self.buf) < n:
            self._fill(deadline)
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def _fill(self, deadline):
        left = deadline - time.monotonic()
        # poll, not select: tests hold more than 1024 descriptors.
        poller = select.poll()
        poller.register(self.sock, select.POLLIN)
        if left <= 0 or not poller.poll(left * 1000):
            raise socket.timeout("no data")
        chunk = self.sock.recv(65536)
        if not chunk:
            raise Closed()
        self.buf += chunk
