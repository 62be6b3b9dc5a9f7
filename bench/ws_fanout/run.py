#!/usr/bin/python3
"""Runs bench_ws_fanout: starts brevane (with a temporary root and the stand-in cloud, as the
end-to-end tests do), signs a user in, starts the bare broadcaster bench_ws_bare, and runs the
harness against both. Use a build without sanitizers:

    cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build build-rel --target brevane regtool bench_ws_fanout bench_ws_bare
    bench/ws_fanout/run.py build-rel [harness arguments such as --events 5000]
"""

import json
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "build").resolve()
    extra = sys.argv[2:]
    os.environ["BREVANE_BUILD_DIR"] = str(build)
    sys.path.insert(0, str(REPO / "tests" / "e2e"))
    import conftest  # noqa: E402  (the end-to-end harness: roots, the stand-in cloud)

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # 2 x 1024 client sockets
    with tempfile.TemporaryDirectory() as tmp:
        root = conftest.Root(Path(tmp) / "root", conftest.free_port())
        # Machines without DMI (containers, CI) need the fixture firmware table.
        root.settings["smbios_table"] = str(conftest.SmbiosFixture(Path(tmp) / "smbios").table)
        cloud = conftest.Cloud(Path(tmp) / "cloud")
        root.settings.update(cloud.settings())
        brevane = conftest.Brevane(root)
        bare = None
        try:
            server = brevane.start()
            wait_port(root.port, server)
            token = cloud.token("bench", admin=1, client="android", expires_in=36000)
            answer = post(root.port, "/quorrelapi/v1/user",
                          {"method": "access", "params": {"token": token}})
            if not answer.get("result"):
                sys.exit(f"sign-in failed: {answer}")
            bare = subprocess.Popen([str(build / "bench" / "bench_ws_bare")],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            bare_port = json.loads(bare.stdout.readline())["port"]
            res = subprocess.run([str(build / "bench" / "bench_ws_fanout"),
                                  "--bare", str(bare_port), "--brevane", str(root.port),
                                  "--session", token, "--uid", "bench",
                                  "--pid", str(server.proc.pid), *extra])
            code = res.returncode
        finally:
            if bare:
                bare.stdin.close()
                bare.wait()
            brevane.close()
            cloud.close()
    sys.exit(code)


def wait_port(port, server, timeout=60):
    import socket
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if server.proc.poll() is not None:
            sys.exit(f"brevane exited: {server.stdout()}{server.stderr()}{server.log()}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    sys.exit("brevane does not listen")


def post(port, path, body):
    import urllib.request
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(req, timeout=30) as res:
        return json.loads(res.read())


if __name__ == "__main__":
    main()
