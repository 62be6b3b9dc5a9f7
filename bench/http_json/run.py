#!/usr/bin/python3
"""Small JSON POSTs per second: brevane's user "access" or sys "server" against nginx

The user method "access" with a live session (or, with --method server, the sys method "server")
against nginx answering `return 200` with the same bytes, both on loopback, measured by wrk in one
run.

Starts brevane with a temporary root, the fixture firmware table and the stand-in cloud (as the
end-to-end tests do), signs a user in, then runs wrk at each connection count against nginx and
brevane in turn. nginx gets as many workers as brevane has I/O threads and writes an access log.
Use a build without sanitizers:

    scripts/build build-release -DCMAKE_BUILD_TYPE=Release   # or only: --target brevane regtool
    bench/http_json/run.py build-release [--duration 10] [--connections 1,8,64] [--method server]

Targets: requests/s at least 0.8x nginx's at 1 and 8 connections and 0.6x at 64; p99 at most 2x.
Exits 1 when a target is missed, 2 when the bench could not run.
"""

import argparse
import json
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent
USER_PATH = "/quorrelapi/v1/user"
SYS_PATH = "/quorrelapi/v1/sys"
P99_TARGET = 2.0

# wrk's script: one POST repeated, and a JSON line with the figures when done.
WRK_LUA = r"""
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = os.getenv("BENCH_BODY")

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    '{"requests":%d,"duration_us":%d,"p50_us":%d,"p99_us":%d,"max_us":%d,' ..
    '"connect":%d,"read":%d,"write":%d,"status":%d,"timeout":%d}\n',
    summary.requests, summary.duration, latency:percentile(50), latency:percentile(99),
    latency.max, e.connect, e.read, e.write, e.status, e.timeout))
end
"""

NGINX_CONF = """\
worker_processes {workers};
daemon off;
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
events {{ worker_connections 4096; }}
http {{
  access_log {dir}/access.log;
  client_body_temp_path {dir}/body;
  proxy_temp_path {dir}/proxy;
  fastcgi_temp_path {dir}/fastcgi;
  uwsgi_temp_path {dir}/uwsgi;
  scgi_temp_path {dir}/scgi;
  # Like brevane, keep a connection for as many requests as the client sends.
  keepalive_requests 100000000;
  server {{
    listen 127.0.0.1:{port};
    location = {path} {{
      default_type "{content_type}";
      return 200 '{body}';
    }}
  }}
}}
"""


def rps_target(connections):
    """Least requests/s ratio to nginx: more is asked of light loads than of 64 connections."""
    return 0.8 if connections < 64 else 0.6


def fail(msg):
    print(f"http_json: {msg}", file=sys.stderr)
    sys.exit(2)


def wait_listening(port, proc, what, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            fail(f"{what} exited with {proc.returncode} before listening")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    fail(f"{what} does not listen on {port}")


def post(port, body, path=USER_PATH):
    """Returns (status, content type, body bytes) of one POST to the API at path."""
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=body,
                                 headers={"Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(req, timeout=30) as res:
        return res.status, res.headers.get("Content-Type"), res.read()


def nginx_quoted(text):
    # Inside a single-quoted nginx string only \ and ' need escaping; $ would start a variable.
    if "$" in text:
        fail("answer holds '$', which nginx's return would expand")
    return text.replace("\\", "\\\\").replace("'", "\\'")


class Nginx:
    def __init__(self, folder, port, workers, content_type, body, path=USER_PATH):
        self.dir = folder
        folder.mkdir(mode=0o700)
        conf = folder / "nginx.conf"
        conf.write_text(NGINX_CONF.format(workers=workers, dir=folder, port=port, path=path,
                                          content_type=content_type,
                                          body=nginx_quoted(body.decode())))
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        self.proc = subprocess.Popen([nginx, "-p", str(folder), "-e", str(folder / "error.log"),
                                      "-c", str(conf)], stdin=subprocess.DEVNULL)
        wait_listening(port, self.proc, "nginx")

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()  # fast shutdown of master and workers
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def run_wrk(port, connections, seconds, lua, body, path=USER_PATH):
    threads = min(connections, 4)
    cmd = ["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{seconds}s",
           "--timeout", "5s", "-s", str(lua), f"http://127.0.0.1:{port}{path}"]
    env = dict(os.environ, BENCH_BODY=body.decode())
    res = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=seconds + 60)
    if res.returncode != 0:
        fail(f"wrk failed: {res.stderr.strip()}")
    figures = json.loads(res.stdout.strip().splitlines()[-1])
    figures["rps"] = figures["requests"] / (figures["duration_us"] / 1e6)
    figures["errors"] = sum(figures[k] for k in ("connect", "read", "write", "status", "timeout"))
    return figures


def check_same_answer(port, body, expected, what, path=USER_PATH):
    status, _, got = post(port, body, path)
    if status != 200 or got != expected:
        fail(f"{what} answered {status} {got!r}, expected {expected!r}")


def wait_server_record(port, body, path, timeout=60):
    """The sys "server" answer once brevane has the cloud's server record (fetched at start)."""
    deadline = time.monotonic() + timeout
    while True:
        status, content_type, answer = post(port, body, path)
        if status == 200 and json.loads(answer).get("result"):
            return status, content_type, answer
        if time.monotonic() > deadline:
            fail(f"sys server never succeeded: {status} {answer!r}")
        time.sleep(0.5)


def ms(us):
    return f"{us / 1000:.2f}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build", nargs="?", default=str(REPO / "build-release"))
    ap.add_argument("--duration", type=int, default=10, help="seconds per measurement")
    ap.add_argument("--warmup", type=int, default=2, help="seconds before each measurement")
    ap.add_argument("--connections", default="1,8,64")
    ap.add_argument("--method", choices=("access", "server"), default="access",
                    help='user "access" with a live session, or sys "server" (no session)')
    args = ap.parse_args()
    counts = [int(c) for c in args.connections.split(",")]
    if not shutil.which("wrk"):
        fail("wrk is missing (apt-get install wrk)")

    build = Path(args.build).resolve()
    os.environ["BREVANE_BUILD_DIR"] = str(build)
    sys.path.insert(0, str(REPO / "tests" / "e2e"))
    import conftest  # the end-to-end harness: roots, free ports, the stand-in cloud
    if not conftest.BREVANE.exists():
        fail(f"{conftest.BREVANE} is not built")

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    # brevane runs one I/O thread per CPU; nginx gets as many workers.
    workers = os.cpu_count() or 1
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        lua = tmp / "post.lua"
        lua.write_text(WRK_LUA)
        root = conftest.Root(tmp / "root", conftest.free_port())
        root.settings["smbios_table"] = str(conftest.SmbiosFixture(tmp / "smbios").table)
        cloud = conftest.Cloud(tmp / "cloud")
        root.settings.update(cloud.settings())
        brevane = conftest.Brevane(root)
        nginx = None
        try:
            server = brevane.start()
            wait_listening(root.port, server.proc, "brevane")
            if args.method == "access":
                path = USER_PATH
                token = cloud.token("bench", admin=1, client="android", expires_in=36000)
                body = json.dumps({"method": "access", "params": {"token": token}},
                                  separators=(",", ":")).encode()
                status, content_type, answer = post(root.port, body, path)
                if status != 200 or not json.loads(answer).get("result"):
                    fail(f"sign-in failed: {status} {answer!r}")
            else:
                path = SYS_PATH
                body = b'{"method":"server"}'
                status, content_type, answer = wait_server_record(root.port, body, path)
            # From now on "access" finds the live session and asks the cloud nothing.
            cloud.clear(record=True)
            check_same_answer(root.port, body, answer, "brevane", path)

            nginx_port = conftest.free_port()
            nginx = Nginx(tmp / "nginx", nginx_port, workers, content_type, answer, path)
            check_same_answer(nginx_port, body, answer, "nginx", path)

            rows = []
            for c in counts:
                pair = {}
                for name, port in (("nginx", nginx_port), ("brevane", root.port)):
                    if args.warmup > 0:
                        run_wrk(port, c, args.warmup, lua, body, path)
                    pair[name] = run_wrk(port, c, args.duration, lua, body, path)
                rows.append((c, pair["nginx"], pair["brevane"]))
            asked = cloud.requests("v1/device/access")
            if asked:
                fail(f"brevane asked the cloud {len(asked)} times: the session was not live")
            check_same_answer(root.port, body, answer, "brevane after the run", path)
        finally:
            if nginx:
                nginx.close()
            brevane.close()
            cloud.close()

    print(f"{args.method}: answer {len(answer)} bytes; nginx workers = brevane I/O threads = {workers}; "
          f"{args.duration}s per measurement")
    print(f"{'conns':>5} | {'nginx req/s':>11} {'p99 ms':>7} | {'brevane req/s':>13} "
          f"{'p99 ms':>7} {'errors':>6} | {'req/s ratio':>11} {'p99 ratio':>9} | verdict")
    missed = False
    for c, ng, br in rows:
        rps_ratio = br["rps"] / ng["rps"] if ng["rps"] else 0.0
        p99_ratio = br["p99_us"] / ng["p99_us"] if ng["p99_us"] else float("inf")
        need = rps_target(c)
        ok = rps_ratio >= need and p99_ratio <= P99_TARGET and br["errors"] == 0
        missed |= not ok
        print(f"{c:>5} | {ng['rps']:>11.0f} {ms(ng['p99_us']):>7} | {br['rps']:>13.0f} "
              f"{ms(br['p99_us']):>7} {br['errors']:>6} | {rps_ratio:>10.2f}x {p99_ratio:>8.2f}x | "
              f"{'ok' if ok else 'MISSED'} (>= {need}x, p99 <= {P99_TARGET}x)")
    sys.exit(1 if missed else 0)


if __name__ == "__main__":
    main()
