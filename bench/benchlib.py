"""The harness behind bench/run: one brevane with temporary roots, the stand-in cloud and an nginx
on loopback ports, a signed-in owner and phone, and the helpers figures use to time things.

A figure module in bench/figures/ has NAME and run(b) -> list of rows, each a dict:
    {"figure": str, "unit": str, "ours": [float per run], "ref": [float per run] or None,
     "higher_is_better": bool, "goal": str (">= 0.8", "<= 2x", ""), "note": str}
"""

import hashlib
import importlib.machinery
import importlib.util
import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
API = "/quorrelapi/v1"
USER_PATH = f"{API}/user"
OWNER_UID = "1001"
PHONE_UID = "1002"
PHONE_UUID = "bench-phone"
START_TIMEOUT = 60
KiB, MiB, GiB = 1 << 10, 1 << 20, 1 << 30
# Read into one reused buffer so that the client copies as little as it can.
READ_PIECE = 4 * MiB


class BenchError(Exception):
    """The bench cannot run; the text says why (exit 2)."""


class Interrupted(BaseException):
    """SIGTERM or SIGHUP: unwinds like Ctrl-C so that every server is stopped."""


def _raise_interrupted(signum, frame):
    raise Interrupted(signal.Signals(signum).name)


class TmpFactory:
    """What the end-to-end tests' built_world needs of pytest's tmp_path_factory, for probes that
    build their world outside pytest."""

    def __init__(self, base):
        self.base = Path(base)

    def mktemp(self, name):
        path = self.base / f"{name}-{os.getpid()}-{int(time.time())}"
        path.mkdir(parents=True)
        return path


def install_signal_handlers():
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, _raise_interrupted)


def missing_tools(tools):
    return [t for t in tools if not (shutil.which(t) or Path(f"/usr/sbin/{t}").exists())]


def tool_path(name):
    return shutil.which(name) or f"/usr/sbin/{name}"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, what, timeout=START_TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise BenchError(f"{what} exited with {proc.returncode} before listening")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise BenchError(f"{what} does not listen on 127.0.0.1:{port}")


def free_bytes(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


def on_tmpfs(path):
    """Whether the folder lies on a memory file system (big files there would not touch a disk)."""
    best, kind = "", ""
    path = str(Path(path).resolve())
    with open("/proc/mounts") as mounts:
        for line in mounts:
            fields = line.split()
            point = fields[1].replace("\\040", " ")
            if (path == point or path.startswith(point.rstrip("/") + "/")) and len(point) > len(best):
                best, kind = point, fields[2]
    return kind in ("tmpfs", "ramfs")


def make_file(path, size):
    """A file of random-looking bytes (compressors and dedup gain nothing)."""
    block = os.urandom(MiB)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n
    return Path(path)


def file_digest(path, offset=0, length=None):
    """SHA-1 of a file or of a slice of it."""
    h = hashlib.sha1()
    with open(path, "rb") as f:
        f.seek(offset)
        left = length
        while left is None or left > 0:
            block = f.read(READ_PIECE if left is None else min(READ_PIECE, left))
            if not block:
                break
            h.update(block)
            if left is not None:
                left -= len(block)
    return h.hexdigest()


# ---- A small HTTP/1.1 client: sendfile for bodies, recv_into one buffer for answers ----

class FileSlice:
    """Bytes of a file sent with sendfile(2) as (part of) a request body."""

    def __init__(self, path, offset=0, length=None):
        self.path = Path(path)
        self.offset = offset
        self.length = self.path.stat().st_size - offset if length is None else length

    def __len__(self):
        return self.length


class Reply:
    def __init__(self, status, headers, body, received):
        self.status = status
        self.headers = headers      # lower-case names
        self.body = body            # bytes, or None when discarded
        self.received = received    # body bytes read

    def json(self):
        return json.loads(self.body)


_BUFFER = bytearray(READ_PIECE)


def _send_body(sock, pieces):
    for piece in pieces:
        if isinstance(piece, FileSlice):
            with open(piece.path, "rb") as f:
                # socket.sendfile uses sendfile(2) and waits out a full send buffer.
                if sock.sendfile(f, piece.offset, piece.length) != piece.length:
                    raise BenchError(f"{piece.path} ended early")
        else:
            sock.sendall(piece)


def request(port, method, target, headers=None, body=(), keep=True, timeout=600, sink=None):
    """One request on a fresh loopback connection. body: bytes and FileSlices. keep=False reads
    the answer's body into a reused buffer and drops it (only its length is kept), after handing
    each piece to sink when given."""
    pieces = [body] if isinstance(body, (bytes, FileSlice)) else list(body)
    length = sum(len(p) for p in pieces)
    head = [f"{method} {target} HTTP/1.1", f"Host: 127.0.0.1:{port}", "Connection: close"]
    for name, value in (headers or {}).items():
        head.append(f"{name}: {value}")
    if pieces or method in ("POST", "PUT"):
        head.append(f"Content-Length: {length}")
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.sendall(("\r\n".join(head) + "\r\n\r\n").encode())
        try:
            _send_body(sock, pieces)
        except (BrokenPipeError, ConnectionResetError) as e:
            # A server that refuses a body answers before it has read it, then closes: its answer
            # says why, where the broken pipe alone would not.
            try:
                reply = _read_reply(sock, True)
            except (OSError, BenchError, ValueError):
                raise e from None
            return Reply(reply.status, reply.headers, reply.body, reply.received)
        return _read_reply(sock, keep, sink)


def _read_reply(sock, keep, sink=None):
    view = memoryview(_BUFFER)
    got = bytearray()
    while b"\r\n\r\n" not in got:
        n = sock.recv_into(view, 64 * KiB)
        if n == 0:
            raise BenchError("connection closed before the answer's headers")
        got += view[:n]
    end = got.index(b"\r\n\r\n")
    lines = got[:end].decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    rest = bytes(got[end + 4:])
    if headers.get("transfer-encoding", "").lower() == "chunked":
        raw = rest + _read_all(sock, view)
        body = _unchunk(raw)
        return Reply(status, headers, body if keep else None, len(body))
    want = int(headers["content-length"]) if "content-length" in headers else None
    kept = bytearray(rest) if keep else None
    received = len(rest)
    if sink and rest:
        sink(rest)
    while want is None or received < want:
        n = sock.recv_into(view, READ_PIECE if want is None else min(READ_PIECE, want - received))
        if n == 0:
            break
        received += n
        if keep:
            kept += view[:n]
        elif sink:
            sink(view[:n])
    if want is not None and received < want:
        raise BenchError(f"answer cut off at {received} of {want} bytes")
    return Reply(status, headers, bytes(kept) if keep else None, received)


def _read_all(sock, view):
    out = bytearray()
    while True:
        n = sock.recv_into(view, READ_PIECE)
        if n == 0:
            return bytes(out)
        out += view[:n]


def _unchunk(raw):
    out, pos = bytearray(), 0
    while True:
        eol = raw.index(b"\r\n", pos)
        size = int(raw[pos:eol].split(b";")[0], 16)
        if size == 0:
            return bytes(out)
        out += raw[eol + 2:eol + 2 + size]
        pos = eol + 2 + size + 2


def multipart(fields, file_field, file_name, content):
    """(content type, body pieces) of a form: the fields in order, then one file part."""
    boundary = "----bench" + os.urandom(12).hex()
    pieces = []
    for name, value in fields.items():
        pieces.append((f"--{boundary}\r\nContent-Disposition: form-data; name=\"{name}\"\r\n\r\n"
                       f"{value}\r\n").encode())
    pieces.append((f"--{boundary}\r\nContent-Disposition: form-data; name=\"{file_field}\"; "
                   f"filename=\"{file_name}\"\r\nContent-Type: application/octet-stream\r\n\r\n")
                  .encode())
    pieces.append(content)
    pieces.append(f"\r\n--{boundary}--\r\n".encode())
    return f"multipart/form-data; boundary={boundary}", pieces


def wire(path):
    """A disk path in the API's form: "/srv/a" is "\\srv\\a"."""
    return str(path).replace("/", "\\")


# ---- Processes ----

class Process:
    """A program in its own process group, its output in files; stop() ends the whole group."""

    def __init__(self, args, folder, name, env=None, cwd=None):
        self.name = name
        self.out_path = Path(folder) / f"{name}.stdout"
        self.err_path = Path(folder) / f"{name}.stderr"
        with open(self.out_path, "ab") as out, open(self.err_path, "ab") as err:
            self.proc = subprocess.Popen([str(a) for a in args], stdout=out, stderr=err,
                                         stdin=subprocess.DEVNULL, env=env, cwd=cwd,
                                         start_new_session=True)

    def stop(self, sig=signal.SIGTERM, timeout=30):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, sig)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                pass
        # Whatever the group left behind goes too.
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        if self.proc.poll() is None:
            self.proc.wait()
        return self.proc.returncode

    def stderr(self):
        return self.err_path.read_text(errors="replace")


NGINX_CONF = """\
{user}worker_processes {workers};
daemon off;
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
events {{ worker_connections 4096; }}
http {{
  access_log {dir}/access.log;
  client_body_temp_path {put}/.body;
  proxy_temp_path {dir}/proxy;
  fastcgi_temp_path {dir}/fastcgi;
  uwsgi_temp_path {dir}/uwsgi;
  scgi_temp_path {dir}/scgi;
  keepalive_requests 100000000;
  sendfile on;
  tcp_nopush on;
  server {{
    listen 127.0.0.1:{port};
    location /static/ {{
      alias {static}/;
      default_type application/octet-stream;
    }}
    location /put/ {{
      alias {put}/;
      dav_methods PUT DELETE;
      create_full_put_path on;
      client_max_body_size 0;
    }}
    location = {json_path} {{
      default_type "{content_type}";
      return 200 '{body}';
    }}
  }}
}}
"""


def _nginx_quoted(text):
    # Inside a single-quoted nginx string only \ and ' need escaping; $ would start a variable.
    if "$" in text:
        raise BenchError("the JSON answer holds '$', which nginx's return would expand")
    return text.replace("\\", "\\\\").replace("'", "\\'")


class Nginx:
    """nginx on a loopback port: /static/ serves `static`, /put/ stores PUT bodies in `put`
    (its temporary bodies on the same disk), and `json_path` answers a fixed JSON text."""

    def __init__(self, folder, workers, json_path, content_type, body):
        self.dir = Path(folder)
        self.static = self.dir / "static"
        self.put = self.dir / "put"
        for d in (self.dir, self.static, self.put, self.put / ".body"):
            d.mkdir(mode=0o700, exist_ok=True)
        self.port = free_port()
        self.workers = workers
        conf = self.dir / "nginx.conf"
        # Run as root, nginx would hand its workers to "nobody", who may not read our 0700 folders.
        user = "user root;\n" if os.geteuid() == 0 else ""
        conf.write_text(NGINX_CONF.format(user=user, workers=workers, dir=self.dir, port=self.port,
                                          static=self.static, put=self.put, json_path=json_path,
                                          content_type=content_type,
                                          body=_nginx_quoted(body.decode())))
        self.process = Process([tool_path("nginx"), "-p", self.dir, "-e", self.dir / "error.log",
                                "-c", conf], self.dir, "nginx")
        wait_listening(self.port, self.process.proc, "nginx")

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def close(self):
        # SIGTERM is nginx's fast shutdown of master and workers.
        self.process.stop(signal.SIGTERM, timeout=10)


def import_path(name, path):
    """The Python file at path as a module; a name without ".py" (bench/run) too."""
    found = importlib.util.spec_from_file_location(
        name, path, loader=importlib.machinery.SourceFileLoader(name, str(path)))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def http_json_module():
    """bench/http_json/run.py, for its wrk script and runner."""
    return import_path("bench_http_json", REPO / "bench" / "http_json" / "run.py")


# ---- The harness ----

class Bench:
    """See the module's text; figures use the attributes and methods named there."""

    def __init__(self, build, runs, quick, tmp_parent=None):
        self.build = Path(build).resolve()
        self.runs = runs
        self.quick = quick
        self.tmp = None
        self.url = None
        self.ws_url = None
        self.owner = None
        self.phone = None
        self.phone_uuid = PHONE_UUID
        self.backup_root = None
        self.nginx = None
        self.json_body = None       # the JSON method's request and its answer, same as nginx's
        self.json_answer = None
        self._tmp_parent = tmp_parent
        self._conftest = None
        self._cloud = None
        self._root = None
        self._server = None
        self._smbios = None

    # ---- Life ----

    def start(self, need_bytes):
        """Makes the scratch folder (refusing when it lacks need_bytes), starts everything and
        signs the owner and the phone in."""
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        parent = Path(self._tmp_parent or "/var/tmp")
        if not parent.is_dir():
            raise BenchError(f"{parent} is not a folder")
        if on_tmpfs(parent):
            print(f"bench: note: {parent} is a memory file system; disk figures will be high",
                  file=sys.stderr)
        have = free_bytes(parent)
        if have < need_bytes:
            raise BenchError(f"{parent} has {have / GiB:.1f} GiB free, the bench needs "
                             f"{need_bytes / GiB:.1f} GiB (use --tmp DIR or --quick)")
        self.tmp = Path(tempfile.mkdtemp(prefix="brevane-bench-", dir=parent))
        self._import_conftest()
        try:
            self._start_all()
        except BenchError:
            raise
        except (Exception, self._conftest.pytest.fail.Exception) as e:
            # The end-to-end harness reports through pytest; here it is a failed start.
            raise BenchError(f"starting the servers failed: {e}") from e

    def _start_all(self):
        c = self._conftest
        self._smbios = c.SmbiosFixture(self._mkdir("smbios")).table
        self._cloud = c.Cloud(self.tmp / "cloud")
        self._root = c.Root(self.tmp / "root", free_port())
        self._root.settings["smbios_table"] = str(self._smbios)
        self._root.settings.update(self._cloud.settings())
        self.url = f"http://127.0.0.1:{self._root.port}"
        self.ws_url = f"ws://127.0.0.1:{self._root.port}{API}/event/ws/sub"
        self._start_server()

        self.owner = self._sign_in(OWNER_UID, admin=1, client="server", uuid="bench-pc",
                                   nickname="Owner")
        self.backup_root = self.tmp / "store"
        self._ok(self.post("sys", "backup", {"cmd": "dir", "path": str(self.backup_root)},
                           self.owner), "setting the backup root")
        self.phone = self._sign_in(PHONE_UID, admin=0, client="android", uuid=PHONE_UUID,
                                   nickname="Phone")
        self._ok(self.post("backup", "new", {"uuid": PHONE_UUID, "client_name": "Bench phone",
                                             "display_name": "Bench phone"}, self.phone),
                 "registering the phone as a backup client")

        # The small JSON method: "access" with the live session, and nginx answering its bytes.
        self.json_body = json.dumps({"method": "access", "params": {"token": self.owner}},
                                    separators=(",", ":")).encode()
        reply = request(self._root.port, "POST", USER_PATH,
                        {"Content-Type": "application/json"}, self.json_body)
        if reply.status != 200 or not reply.json().get("result"):
            raise BenchError(f"user access answered {reply.status} {reply.body!r}")
        self.json_answer = reply.body
        self.nginx = Nginx(self.tmp / "nginx", os.cpu_count() or 1, USER_PATH,
                           reply.headers.get("content-type", "application/json"), reply.body)
        check = request(self.nginx.port, "POST", USER_PATH, {"Content-Type": "application/json"},
                        self.json_body)
        if check.body != self.json_answer:
            raise BenchError(f"nginx answers {check.body!r}, not {self.json_answer!r}")

    def close(self):
        """Stops every server and removes the scratch folder; safe to call more than once."""
        errors = []
        for step in (self._close_nginx, self._stop_server, self._close_cloud):
            try:
                step()
            except BaseException as e:  # noqa: BLE001  (keep stopping the rest)
                errors.append(e)
        if self.tmp is not None and self.tmp.exists():
            # Stores may hold read-only folders; make them removable first.
            subprocess.run(["chmod", "-R", "u+rwX", str(self.tmp)], check=False,
                           capture_output=True)
            shutil.rmtree(self.tmp, ignore_errors=True)
            self.tmp = None
        if errors:
            raise errors[0]

    def restart(self):
        """Stops brevane and starts it on the same roots; the sessions stay valid."""
        self._stop_server()
        self._start_server()
        for session in (self.owner, self.phone):
            if session:
                self._access(session)

    # ---- For figures ----

    @property
    def port(self):
        return self._root.port

    @property
    def config_db(self):
        return self._root.workdir / "db" / "pellory_varnek_v1.db"

    @property
    def backup_db(self):
        return self.backup_root / "db" / "varnek_backup_v1.db"

    @property
    def root(self):
        return self._root

    @property
    def cloud(self):
        return self._cloud

    def device_dir(self, uuid):
        return self.backup_root / "backup" / uuid

    def safebox_dir(self, uuid):
        return self.backup_root / "safebox" / uuid

    def post(self, route, method, params=None, session=None):
        """One JSON method on /quorrelapi/v1/<route>; the parsed answer."""
        body = {"method": method}
        if session is not None:
            body["session"] = session
        if params is not None:
            body["params"] = params
        reply = request(self.port, "POST", f"{API}/{route}", {"Content-Type": "application/json"},
                        json.dumps(body).encode())
        if reply.status != 200:
            raise BenchError(f"{route} {method} answered HTTP {reply.status}: {reply.body[:300]!r}")
        return reply.json()

    def repeat(self, fn, setup=None):
        """Seconds of each of `runs` timed calls of fn after one warm-up call; setup (untimed)
        runs before every call."""
        return self.interleave(fn, setup=setup)[0]

    def interleave(self, *fns, setup=None):
        """Like repeat for several calls at once, taking turns within each run so that a machine
        whose load drifts weighs on all alike: one list of seconds per fn."""
        times = [[] for _ in fns]
        for i in range(self.runs + 1):
            for fn, got in zip(fns, times):
                if setup:
                    setup()
                t0 = time.perf_counter()
                fn()
                elapsed = time.perf_counter() - t0
                if i:
                    got.append(elapsed)
        return times

    @staticmethod
    def require(*tools):
        missing = missing_tools(tools)
        if missing:
            raise BenchError(f"missing tool(s): {', '.join(missing)}")

    def wrk(self, port, connections, seconds, body=None, path=USER_PATH):
        """wrk POSTing body (default: the JSON method) to a loopback port; its figures (rps, p99_us,
        errors, ...)."""
        hj = http_json_module()
        lua = self.tmp / "post.lua"
        if not lua.exists():
            lua.write_text(hj.WRK_LUA)
        body = self.json_body if body is None else body
        threads = min(connections, 4)
        cmd = ["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{seconds}s",
               "--timeout", "5s", "-s", str(lua), f"http://127.0.0.1:{port}{path}"]
        env = dict(os.environ, BENCH_BODY=body.decode())
        res = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=seconds + 60)
        if res.returncode != 0:
            raise BenchError(f"wrk failed: {res.stderr.strip()}")
        figures = json.loads(res.stdout.strip().splitlines()[-1])
        figures["rps"] = figures["requests"] / (figures["duration_us"] / 1e6)
        figures["errors"] = sum(figures[k] for k in ("connect", "read", "write", "status",
                                                     "timeout"))
        return figures

    def scratch(self, name):
        """A fresh folder under the scratch folder."""
        return self._mkdir(name)

    def check_space(self, need_bytes, what):
        have = free_bytes(self.tmp)
        if have < need_bytes:
            raise BenchError(f"{what} needs {need_bytes / GiB:.1f} GiB free in {self.tmp}, "
                             f"{have / GiB:.1f} GiB are")
        # brevane refuses an upload while 20% or less of its disk is free ("Disk available space
        # not enough"); a disk that others fill meanwhile fails a figure half-way instead.
        st = os.statvfs(self.tmp)
        total = st.f_blocks * st.f_frsize
        if total and (have - need_bytes) * 5 <= total:
            raise BenchError(f"{what} would leave {(have - need_bytes) / GiB:.1f} of "
                             f"{total / GiB:.1f} GiB free in {self.tmp}; brevane refuses uploads "
                             f"at 20% free or less (use --tmp DIR or free some space)")

    # ---- Inside ----

    def _mkdir(self, name):
        d = self.tmp / name
        d.mkdir(mode=0o700, parents=True, exist_ok=True)
        return d

    def _import_conftest(self):
        if self._conftest is not None:
            return
        os.environ["BREVANE_BUILD_DIR"] = str(self.build)
        sys.path.insert(0, str(REPO / "tests" / "e2e"))
        import conftest  # the end-to-end harness: roots, settings, the stand-in cloud
        self._conftest = conftest
        for program in (conftest.BREVANE, conftest.REGTOOL):
            if not program.exists():
                raise BenchError(f"{program} is not built")

    def _start_server(self):
        root = self._root
        root.write_settings()
        root.set_workdir()
        env = root.env()
        self._server = Process([self._conftest.BREVANE], root.path,
                               f"brevane{int(time.time() * 1000)}", env=env, cwd=root.path)
        wait_listening(root.port, self._server.proc, "brevane")

    def _stop_server(self):
        if self._server is not None:
            server, self._server = self._server, None
            # SIGINT is brevane's orderly stop.
            code = server.stop(signal.SIGINT, timeout=30)
            if code not in (0, -signal.SIGINT):
                print(f"bench: brevane ended with {code}: {server.stderr()[-2000:]}",
                      file=sys.stderr)

    def _close_nginx(self):
        if self.nginx is not None:
            nginx, self.nginx = self.nginx, None
            nginx.close()

    def _close_cloud(self):
        if self._cloud is not None:
            cloud, self._cloud = self._cloud, None
            cloud.close()

    def _sign_in(self, uid, admin, client, uuid, nickname):
        token = self._cloud.token(uid, admin=admin, client=client, expires_in=360000,
                                  user={"uuid": uuid, "nickname": nickname})
        self._access(token)
        return token

    def _access(self, token):
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            answer = self.post("user", "access", {"token": token})
            if answer.get("result") is True:
                return
            if time.monotonic() > deadline:
                raise BenchError(f"sign-in failed: {answer}")
            time.sleep(0.2)

    @staticmethod
    def _ok(answer, what):
        if answer.get("result") is not True:
            raise BenchError(f"{what} failed: {answer}")
        return answer


# ---- Rows and the table ----

def median(values):
    s = sorted(values)
    n = len(s)
    return s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) / 2


def ratio(row):
    """Median ours over median reference, oriented so that > 1 means ours is better."""
    if not row.get("ref") or not row.get("ours"):
        return None
    ours, ref = median(row["ours"]), median(row["ref"])
    if row["higher_is_better"]:
        return ours / ref if ref else None
    return ref / ours if ours else None


_GOAL = re.compile(r"^\s*(>=|<=)\s*([0-9.]+)\s*(x?)\s*$")


def goal_met(row):
    """True, False, or None when the row has no goal. ">= r" asks the oriented ratio to reach r;
    "<= kx" asks ours to be at most k times the reference (a time: at most k times as long)."""
    m = _GOAL.match(row.get("goal") or "")
    r = ratio(row)
    if not m or r is None:
        return None
    value = float(m.group(2))
    if m.group(1) == ">=":
        return r >= value
    return median(row["ours"]) <= value * median(row["ref"])
