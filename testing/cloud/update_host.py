#!/usr/bin/env python3
"""Stand-in update host for tests.

Serves the files of --root over HTTP and HTTPS (a leaf certificate signed by a test CA made with
the openssl CLI in --tls-dir), with byte ranges "bytes=N-" and fault switches taken from the query
string of each request:

  norange=1            answer 200 with the whole file, ignoring Range
  redirect=301,302,... answer these codes in turn (each Location drops the first) before the file
  hostless=1           with redirect: Location is the bare path, without scheme and host
  redirectbody=N       with redirect: each redirect carries N bytes of noise as its body
                       (streamed, and without Content-Length when nolength=1)
  rate=N               send the body at about N bytes a second
  nolength=1           no Content-Length; the body ends when the connection closes
  drop=N               close the connection after N bytes of body
  type=image           Content-Type image/png
  wrong=1              the file with its first byte changed (same length), as a corrupt package
  garbage=N            200 with N bytes of noise in place of the file, ignoring Range (streamed,
                       so a body far larger than memory or the client's disk costs nothing here)

Update lists: GET /pc-client-update/<appid>.json answers as <root>/pc-client-update/<appid>.answer
(JSON) says, when that file exists: {"status": 200, "body": ..., "delay": 0}. A string body is sent
as it is (an HTML page, or "" for an empty answer); any other JSON value is sent as JSON (a list,
an object). "delay" waits that many seconds first. Without the file, <appid>.json is served as a
plain file.

A POST answers 200 "posted". Every request head (raw lines) and body is appended to
--record as one JSON line. A dead proxy listens too: it records each connection and closes it
without an answer. On start the ports are printed as one JSON line:
{"http": P, "https": P, "proxy": P}.
"""

import argparse
import json
import os
import re
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

LIST_RE = re.compile(r"^/pc-client-update/([^/]+)\.json$")
RANGE_RE = re.compile(r"^\s*bytes\s*=\s*(\d+)-\s*$", re.IGNORECASE)
REASONS = {200: "OK", 206: "Partial Content", 301: "Moved Permanently", 302: "Found",
           303: "See Other", 307: "Temporary Redirect", 404: "Not Found",
           416: "Range Not Satisfiable"}
MAX_HEAD = 256 * 1024


def make_test_certs(tls_dir):
    """Makes ca.pem, leaf.pem and leaf.key (for 127.0.0.1 and localhost) unless present."""
    ca, leaf, key = (os.path.join(tls_dir, n) for n in ("ca.pem", "leaf.pem", "leaf.key"))
    if all(os.path.exists(p) for p in (ca, leaf, key)):
        return ca, leaf, key
    os.makedirs(tls_dir, mode=0o700, exist_ok=True)
    ca_key = os.path.join(tls_dir, "ca.key")
    csr = os.path.join(tls_dir, "leaf.csr")
    ext = os.path.join(tls_dir, "leaf.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run = lambda *args: subprocess.run(["openssl", *args], check=True,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run("req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2",
        "-subj", "/CN=Update Host Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
        "-out", leaf, "-days", "2", "-extfile", ext)
    return ca, leaf, key


class Recorder:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, entry):
        if not self.path:
            return
        with self.lock, open(self.path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")


class HostServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, kind, root, recorder, tls_context=None):
        super().__init__(("127.0.0.1", 0), HostHandler)
        self.kind = kind
        self.root = os.path.realpath(root)
        self.recorder = recorder
        self.tls_context = tls_context

    @property
    def port(self):
        return self.server_address[1]


class HostHandler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        sock.settimeout(30)
        try:
            if self.server.tls_context is not None:
                sock = self.server.tls_context.wrap_socket(sock, server_side=True)
            self.sock = sock
            self.serve_one()
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def read_head(self):
        data = b""
        while b"\r\n\r\n" not in data:
            fragment = self.sock.recv(65536)
            if not fragment:
                return None, b""
            data += fragment
            if len(data) > MAX_HEAD:
                return None, b""
        head, _, rest = data.partition(b"\r\n\r\n")
        return head.decode("latin-1"), rest

    def serve_one(self):
        head, rest = self.read_head()
        if head is None:
            return
        lines = head.split("\r\n")
        method, target, _ = (lines[0].split(" ", 2) + ["", ""])[:3]
        headers = {}
        for line in lines[1:]:
            name, sep, value = line.partition(":")
            if sep:
                headers[name.strip().lower()] = value.strip()
        body = rest
        length = int(headers.get("content-length", "0") or 0)
        while len(body) < length:
            fragment = self.sock.recv(65536)
            if not fragment:
                break
            body += fragment
        self.server.recorder.write({"listener": self.server.kind, "head": head,
                                    "body": body.decode("latin-1")})
        url = urllib.parse.urlsplit(target)
        query = dict(urllib.parse.parse_qsl(url.query))
        if method == "POST":
            self.answer(200, [("Content-Type", "text/plain")], b"posted", query)
        else:
            self.serve_get(url.path, query, headers)

    def serve_list(self, answer_path, query):
        with open(answer_path, encoding="utf-8") as f:
            plan = json.load(f)
        time.sleep(float(plan.get("delay", 0)))
        body = plan.get("body", [])
        if isinstance(body, str):
            data, kind = body.encode("utf-8"), "text/html"
        else:
            data, kind = json.dumps(body, ensure_ascii=False).encode("utf-8"), "application/json"
        self.answer(int(plan.get("status", 200)), [("Content-Type", kind)], data, query)

    def serve_get(self, path, query, headers):
        match = LIST_RE.match(path)
        if match:
            answer_path = os.path.join(self.server.root, "pc-client-update",
                                       match.group(1) + ".answer")
            if os.path.isfile(answer_path):
                self.serve_list(answer_path, query)
                return
        codes = [c for c in query.get("redirect", "").split(",") if c]
        if codes:
            rest = dict(query)
            if len(codes) > 1:
                rest["redirect"] = ",".join(codes[1:])
            else:
                del rest["redirect"]
            target = path + ("?" + urllib.parse.urlencode(rest) if rest else "")
            if query.get("hostless") != "1":
                scheme = "https" if self.server.tls_context is not None else "http"
                target = "%s://127.0.0.1:%d%s" % (scheme, self.server.port, target)
            if "redirectbody" in query:
                self.answer_garbage(int(query["redirectbody"]), query, int(codes[0]),
                                    [("Location", target)])
                return
            self.answer(int(codes[0]), [("Location", target)], b"", query)
            return
        file_path = os.path.realpath(os.path.join(self.server.root, path.lstrip("/")))
        if not file_path.startswith(self.server.root + os.sep) or not os.path.isfile(file_path):
            self.answer(404, [("Content-Type", "text/plain")], b"not found", query)
            return
        if "garbage" in query:
            self.answer_garbage(int(query["garbage"]), query)
            return
        with open(file_path, "rb") as f:
            data = f.read()
        if query.get("wrong") == "1" and data:
            data = bytes([data[0] ^ 0xFF]) + data[1:]
        kind = "image/png" if query.get("type") == "image" else "application/octet-stream"
        fields = [("Content-Type", kind)]
        match = RANGE_RE.match(headers.get("range", ""))
        if match and query.get("norange") != "1":
            start, size = int(match.group(1)), len(data)
            if start >= size:
                self.answer(416, [("Content-Range", "bytes */%d" % size)], b"", query)
                return
            fields.append(("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size)))
            self.answer(206, fields, data[start:], query)
            return
        self.answer(200, fields, data, query)

    def answer(self, status, fields, body, query):
        lines = ["HTTP/1.1 %d %s" % (status, REASONS.get(status, "Status"))]
        lines += ["%s: %s" % field for field in fields]
        if query.get("nolength") != "1":
            lines.append("Content-Length: %d" % len(body))
        lines.append("Connection: close")
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        if "drop" in query:
            body = body[:int(query["drop"])]
        rate = int(query.get("rate", "0") or 0)
        fragment = max(1024, rate // 16) if rate else 65536
        for offset in range(0, len(body), fragment):
            self.sock.sendall(body[offset:offset + fragment])
            if rate:
                time.sleep(fragment / rate)


    def answer_garbage(self, size, query, status=200, fields=()):
        lines = ["HTTP/1.1 %d %s" % (status, REASONS.get(status, "Status")),
                 "Content-Type: application/octet-stream"]
        lines += ["%s: %s" % field for field in fields]
        if query.get("nolength") != "1":
            lines.append("Content-Length: %d" % size)
        lines.append("Connection: close")
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        block = os.urandom(65536)
        for offset in range(0, size, len(block)):
            self.sock.sendall(block[:size - offset])


class DeadProxy(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, recorder):
        super().__init__(("127.0.0.1", 0), DeadProxyHandler)
        self.recorder = recorder


class DeadProxyHandler(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.settimeout(2)
        try:
            first = self.request.recv(65536)
        except OSError:
            first = b""
        self.server.recorder.write({"listener": "proxy", "head": first.decode("latin-1"),
                                    "body": ""})
        self.request.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="folder whose files are served")
    parser.add_argument("--record", default="", help="file that gets one JSON line a request")
    parser.add_argument("--tls-dir", default="", help="folder of the test CA and leaf (made "
                        "when missing); without it there is no HTTPS listener")
    args = parser.parse_args()

    recorder = Recorder(args.record)
    servers = {"http": HostServer("http", args.root, recorder)}
    if args.tls_dir:
        _, leaf, key = make_test_certs(args.tls_dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(leaf, key)
        servers["https"] = HostServer("https", args.root, recorder, context)
    servers["proxy"] = DeadProxy(recorder)
    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({k: s.server_address[1] for k, s in servers.items()}), flush=True)
    try:
        # Ends with the test that started it: stdin closes when the parent goes away.
        sys.stdin.read()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
