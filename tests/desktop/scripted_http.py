#!/usr/bin/env python3
"""Scripted HTTP and HTTPS peer for desktop tests.

Each test scripts what a path answers, then reads back the raw requests that arrived. Four
listeners on 127.0.0.1 share one script table and one request log:

  http        plain HTTP
  https       TLS with a leaf for 127.0.0.1 and localhost, signed by the test CA ("ca")
  self_signed TLS with a self-signed certificate for 127.0.0.1
  other_host  TLS with a leaf signed by the test CA that names only other.invalid

A script is a list of steps for one path (the query is ignored); each request takes the next
step and the last one repeats. A step: {"status": 200, "headers": {"Name": "value"},
"body": "text" or "body_b64": "...", "delay": seconds before answering, "drop": true to close
without an answer}. A path without a script answers 404 with an empty body.

Control (on the http port, never recorded): POST /__script {"path": "/x", "steps": [...]},
POST /__reset, GET /__requests -> [{"listener", "method", "path", "head", "body_b64"}].

As a program: scripted_http.py --dir DIR prints one JSON line
{"http": P, "https": P, "self_signed": P, "other_host": P, "ca": "DIR/ca.pem"} and serves
until stdin closes or it is killed. As a module: ScriptedHttp(dir) with script(), requests(),
reset() and close().
"""

import argparse
import base64
import json
import os
import ssl
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "testing", "cloud"))
from update_host import HostHandler, HostServer, make_test_certs  # noqa: E402

MAX_BODY = 16 * 1024 * 1024
REASONS = {200: "OK", 302: "Found", 400: "Bad Request", 404: "Not Found",
           500: "Internal Server Error"}


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def _make_extra_certs(tls_dir):
    """Self-signed 127.0.0.1 and a CA-signed leaf for another host; made once per folder."""
    ca, _, _ = make_test_certs(tls_dir)
    path = lambda name: os.path.join(tls_dir, name)  # noqa: E731
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    if not os.path.exists(path("self.pem")):
        _openssl("req", "-x509", *ec, "-keyout", path("self.key"), "-out", path("self.pem"),
                 "-days", "2", "-subj", "/CN=127.0.0.1",
                 "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost")
    if not os.path.exists(path("other.pem")):
        with open(path("other.ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                    "subjectAltName=DNS:other.invalid\n")
        _openssl("req", *ec, "-keyout", path("other.key"), "-out", path("other.csr"),
                 "-subj", "/CN=other.invalid")
        _openssl("x509", "-req", "-in", path("other.csr"), "-CA", ca, "-CAkey", path("ca.key"),
                 "-CAcreateserial", "-out", path("other.pem"), "-days", "2",
                 "-extfile", path("other.ext"))
    return ca


class _State:
    def __init__(self):
        self.lock = threading.Lock()
        self.scripts = {}   # path -> [steps], guarded by lock
        self.requests = []  # guarded by lock

    def next_step(self, path):
        with self.lock:
            steps = self.scripts.get(path)
            if not steps:
                return {"status": 404}
            return steps.pop(0) if len(steps) > 1 else steps[0]


class _Server(HostServer):
    def __init__(self, name, state, tls_context=None):
        super().__init__(name, os.curdir, None, tls_context)
        self.RequestHandlerClass = _Handler
        self.name = name
        self.state = state


class _Handler(HostHandler):
    """HostHandler's TLS wrapping and head reading, with scripted answers."""

    def read_request(self):
        head, body = self.read_head()
        if head is None:
            return None, None
        length = 0
        for line in head.split("\r\n")[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = min(int(value.strip()), MAX_BODY)
        while len(body) < length:
            fragment = self.sock.recv(65536)
            if not fragment:
                break
            body += fragment
        return head, body

    def serve_one(self):
        head, body = self.read_request()
        if head is None:
            return
        method, target = (head.split("\r\n")[0].split(" ") + ["", ""])[:2]
        path = target.split("?", 1)[0]
        if self.server.name == "http" and path.startswith("/__"):
            return self.control(method, path, body)
        state = self.server.state
        with state.lock:
            state.requests.append({"listener": self.server.name, "method": method,
                                   "path": path, "head": head,
                                   "body_b64": base64.b64encode(body).decode()})
        step = state.next_step(path)
        if step.get("delay"):
            time.sleep(float(step["delay"]))
        if step.get("drop"):
            return
        payload = (base64.b64decode(step["body_b64"]) if "body_b64" in step
                   else step.get("body", "").encode())
        self.send(step.get("status", 200), step.get("headers", {}), payload)

    def control(self, method, path, body):
        state = self.server.state
        answer = {}
        if method == "POST" and path == "/__script":
            script = json.loads(body)
            with state.lock:
                state.scripts[script["path"]] = list(script["steps"])
        elif method == "POST" and path == "/__reset":
            with state.lock:
                state.scripts.clear()
                state.requests.clear()
        elif path == "/__requests":
            with state.lock:
                answer = list(state.requests)
        self.send(200, {"Content-Type": "application/json"}, json.dumps(answer).encode())

    def send(self, status, headers, payload):
        lines = ["HTTP/1.1 %d %s" % (status, REASONS.get(status, "Status"))]
        lines += ["%s: %s" % item for item in headers.items()]
        lines += ["Content-Length: %d" % len(payload), "Connection: close", "", ""]
        self.sock.sendall("\r\n".join(lines).encode("latin-1") + payload)


class ScriptedHttp:
    """The four listeners in this process, on daemon threads."""

    def __init__(self, tls_dir):
        self.ca = _make_extra_certs(tls_dir)
        self.state = _State()
        self.servers = {"http": _Server("http", self.state)}
        for name, cert, key in (("https", "leaf.pem", "leaf.key"),
                                ("self_signed", "self.pem", "self.key"),
                                ("other_host", "other.pem", "other.key")):
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(os.path.join(tls_dir, cert), os.path.join(tls_dir, key))
            self.servers[name] = _Server(name, self.state, context)
        for server in self.servers.values():
            threading.Thread(target=server.serve_forever, daemon=True).start()

    def ports(self):
        ports = {name: server.port for name, server in self.servers.items()}
        ports["ca"] = self.ca
        return ports

    def script(self, path, *steps):
        with self.state.lock:
            self.state.scripts[path] = list(steps)

    def requests(self):
        with self.state.lock:
            return list(self.state.requests)

    def reset(self):
        with self.state.lock:
            self.state.scripts.clear()
            self.state.requests.clear()

    def close(self):
        for server in self.servers.values():
            server.shutdown()
            server.server_close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--dir", required=True, help="folder for the test certificates")
    args = parser.parse_args()
    peer = ScriptedHttp(args.dir)
    print(json.dumps(peer.ports()), flush=True)
    sys.stdin.read()  # until the test closes our stdin or ends
    peer.close()


if __name__ == "__main__":
    main()
