#!/usr/bin/env python3
"""Makes a build folder whose brevane is broken on purpose, to show that the e2e files fail
(rather than skip) when the server is slow to start or lacks a route:

    python3 tests/e2e/broken_build.py --late 40 build build-late
    python3 tests/e2e/broken_build.py --without-route /quorrelapi/v1/user build build-noroute
    BREVANE_BUILD_DIR=$PWD/build-late python3 -m pytest -q -rs tests/e2e/test_sys_info.py

The new folder links every entry of the real one except `brevane`, which becomes a wrapper:
--late N sleeps N seconds before it runs the real server; --without-route P runs the real server
on another loopback port and puts a relay on the configured one that answers 404 to every
request whose path starts with P, as a server without that route would.
"""

import argparse
import os
import shutil
import stat
import sys
from pathlib import Path

LATE = """#!/bin/sh
sleep {seconds}
exec {real} "$@"
"""

# The wrapper for --without-route: the real server behind a relay; SIGINT and SIGTERM reach the
# server, and the wrapper ends with its exit code.
RELAY = r'''#!{python}
import asyncio, json, os, signal, socket, subprocess, sys, tempfile

REAL, PREFIX = {real!r}, {prefix!r}
NOT_FOUND = b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"

settings_path = os.environ["BREVANE_SETTINGS"]
with open(settings_path) as f:
    settings = json.load(f)
host, port = settings["listen"].rsplit(":", 1)
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    inner_port = s.getsockname()[1]
settings["listen"] = f"127.0.0.1:{{inner_port}}"
inner = settings_path + ".inner"
with open(os.open(inner, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
    json.dump(settings, f)
server = subprocess.Popen([REAL, *sys.argv[1:]], env=dict(os.environ, BREVANE_SETTINGS=inner))
for sig in (signal.SIGINT, signal.SIGTERM):
    signal.signal(sig, lambda n, _: server.send_signal(n))


async def pipe(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


def one_request(head):
    """The head with "Connection: close" unless it asks for an upgrade: every request of a
    client comes on a connection of its own, so that each is looked at."""
    lines = head.split(b"\r\n")
    if any(line.lower().startswith(b"upgrade:") for line in lines):
        return head
    kept = [line for line in lines[:-2] if not line.lower().startswith(b"connection:")]
    return b"\r\n".join(kept + [b"Connection: close", b"", b""])


async def relay(reader, writer):
    try:
        head = await reader.readuntil(b"\r\n\r\n")
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
        writer.close()
        return
    parts = head.split(b" ", 2)
    if len(parts) > 1 and parts[1].decode("latin-1").startswith(PREFIX):
        writer.write(NOT_FOUND)
        await writer.drain()
        writer.close()
        return
    for _ in range(600):
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", inner_port)
            break
        except OSError:
            await asyncio.sleep(0.05)
    else:
        writer.close()
        return
    up_writer.write(one_request(head))
    await asyncio.gather(pipe(reader, up_writer), pipe(up_reader, writer))


async def main():
    listener = await asyncio.start_server(relay, host, int(port))
    async with listener:
        while server.poll() is None:
            await asyncio.sleep(0.05)


asyncio.run(main())
sys.exit(server.returncode if server.returncode >= 0 else 128 - server.returncode)
'''


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    how = ap.add_mutually_exclusive_group(required=True)
    how.add_argument("--late", type=int, metavar="SECONDS")
    how.add_argument("--without-route", metavar="PATH_PREFIX")
    ap.add_argument("build", type=Path, help="the real build folder")
    ap.add_argument("out", type=Path, help="the folder to make (replaced when it exists)")
    args = ap.parse_args()

    real_build = args.build.resolve()
    real = real_build / "brevane"
    if not real.exists():
        sys.exit(f"{real} is not built")
    out = args.out.resolve()
    if out.exists():
        shutil.rmtree(out)
    out.mkdir(parents=True)
    for entry in real_build.iterdir():
        if entry.name != "brevane":
            (out / entry.name).symlink_to(entry)
    if args.late is not None:
        text = LATE.format(seconds=args.late, real=real)
    else:
        text = RELAY.format(python=sys.executable, real=str(real), prefix=args.without_route)
    wrapper = out / "brevane"
    wrapper.write_text(text)
    wrapper.chmod(wrapper.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP)
    print(out)


if __name__ == "__main__":
    main()
