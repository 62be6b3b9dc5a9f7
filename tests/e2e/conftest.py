"""Shared fixtures for end-to-end tests of the real programs.

Every test gets its own temporary root (registry, stand-in roots, work folder, settings file)
and a free loopback port; nothing touches the machine's own registry root or port 80.

    def test_x(brevane_root, brevane):
        brevane_root.settings["smbios_table"] = "..."   # change settings before the start
        server = brevane.start()
        server.wait_for_log("Brevane workdir:")
        assert server.stop() == 0

A server whose stderr holds a sanitizer report fails the test that ran it.
"""

import atexit
import importlib.util
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(os.environ.get("BREVANE_BUILD_DIR") or REPO / "build")
BREVANE = BUILD_DIR / "brevane"
REGTOOL = BUILD_DIR / "regtool"
SMBIOS_SCRIPT = REPO / "helpers" / "smbios" / "testdata" / "make_smbios_fixture.py"

PRODUCT_KEY = ("SOFTWARE\\Classes\\CLSID\\{7C3B9E14-0A6D-4F28-93B5-E1D46A8C2F07}"
               "\\shell\\open\\command")

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "WARNING: ThreadSanitizer")

# Log lines: "2024/05/01 12:00:00.000 [I] [file.cpp:12] [brevane] message".
LOG_LINE = r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} \[[MACEWNID]\] \[[^]:]+:\d+\] \[brevane\] "

START_TIMEOUT = 120  # seconds; a ceiling: sanitizer builds start slowly on busy machines


def _load_ports():
    """testing/cloud/ports.py: the rule the stand-in cloud's kept ports follow too."""
    found = importlib.util.spec_from_file_location("ports", REPO / "testing" / "cloud" / "ports.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


# A loopback TCP port that nobody listens on right now. It lies below the kernel's ephemeral
# range: a port from there (bind to port 0) is free again once returned, and another test's
# server binding port 0, or any outgoing connection, could take it before the program started
# for this one binds it.
PORTS = _load_ports()
free_port = PORTS.free_port


def check_sanitizers(text, what):
    for mark in SANITIZER_MARKS:
        if mark in text:
            pytest.fail(f"{what}: sanitizer report in stderr:\n{text}", pytrace=False)


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    pytest.fail(f"timed out after {timeout}s waiting for {what}", pytrace=False)


class Root:
    """A temporary root holding everything one server keeps.

    Layout: registry/, services/, dataprotect/, home/ (HOME for the programs), settings.json
    (0600), and the work folder <root>/brevane once `BrevaneWorkdir` names <root>.
    """

    def __init__(self, path, port):
        self.path = Path(path)
        self.port = port
        self.registry = self.path / "registry"
        self.home = self.path / "home"
        self.settings_file = self.path / "settings.json"
        for d in (self.registry, self.path / "services", self.path / "dataprotect", self.home):
            d.mkdir(mode=0o750, parents=True, exist_ok=True)
        # Tests add keys (smbios_table, cloud, ...) before starting a server.
        self.settings = {
            "listen": f"127.0.0.1:{port}",
            "registry_root": str(self.registry),
            "service_root": str(self.path / "services"),
            "dataprotect_root": str(self.path / "dataprotect"),
        }

    @property
    def workdir(self):
        return self.path / "brevane"

    @property
    def log_file(self):
        return self.workdir / "log" / "brevane.log"

    def write_settings(self, text=None, mode=0o600):
        """Writes the settings (the dict, or a raw text) and sets the file's mode."""
        if text is None:
            text = json.dumps(self.settings, indent=2)
        self.settings_file.write_text(text)
        os.chmod(self.settings_file, mode)
        return self.settings_file

    def regtool(self, *args, check=True):
        if not REGTOOL.exists():
            pytest.fail(f"{REGTOOL} is not built", pytrace=False)
        res = subprocess.run([str(REGTOOL), "--root", str(self.registry), *args],
                             capture_output=True, text=True, timeout=30)
        check_sanitizers(res.stderr, "regtool")
        if check and res.returncode != 0:
            pytest.fail(f"regtool {' '.join(args)}: exit {res.returncode}: {res.stderr}",
                        pytrace=False)
        return res

    def write_registry(self, name, value, key=PRODUCT_KEY):
        self.regtool("write", "HKLM", key, name, value)

    def set_workdir(self, value=None):
        """Writes `BrevaneWorkdir` (default: the root itself)."""
        self.write_registry("BrevaneWorkdir", str(self.path) if value is None else value)

    def env(self, **extra):
        """The environment for a program of this root."""
        env = dict(os.environ)
        env["BREVANE_SETTINGS"] = str(self.settings_file)
        env["HOME"] = str(self.home)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
        env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
        for k, v in extra.items():  # None removes a variable
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        return env


class Server:
    """A running brevane with its output captured in files under the root."""

    def __init__(self, root, args, env, name):
        self.root = root
        self.stdout_path = root.path / f"{name}.stdout"
        self.stderr_path = root.path / f"{name}.stderr"
        self._out = open(self.stdout_path, "wb")
        self._err = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([str(BREVANE), *args], stdout=self._out, stderr=self._err,
                                     stdin=subprocess.DEVNULL, env=env, cwd=root.path)
        self.returncode = None

    def stdout(self):
        return self.stdout_path.read_bytes().decode("utf-8", "replace")

    def stderr(self):
        return self.stderr_path.read_bytes().decode("utf-8", "replace")

    def log(self):
        try:
            return self.root.log_file.read_bytes().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def wait_for_log(self, text, timeout=START_TIMEOUT):
        def seen():
            if self.proc.poll() is not None:
                pytest.fail(f"brevane exited with {self.proc.returncode} before logging {text!r}"
                            f"\nstdout: {self.stdout()}\nstderr: {self.stderr()}", pytrace=False)
            return text in self.log()
        wait_until(seen, timeout, f"{text!r} in {self.root.log_file}")

    def wait_for_stdout(self, text, timeout=START_TIMEOUT):
        wait_until(lambda: text in self.stdout(), timeout, f"{text!r} on stdout")

    def stop(self, sig=signal.SIGINT, timeout=30):
        """Signals the server and returns its exit code."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            self.returncode = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            pytest.fail(f"brevane did not end within {timeout}s of {sig!r}", pytrace=False)
        check_sanitizers(self.stderr(), "brevane")
        return self.returncode

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._out.close()
        self._err.close()
        check_sanitizers(self.stderr(), "brevane")


class Brevane:
    """Starts servers and runs commands for one root; cleans up after the test."""

    def __init__(self, root):
        self.root = root
        self.servers = []

    def start(self, *args, env=None, write_settings=True, set_workdir=True):
        if write_settings:
            self.root.write_settings()
        if set_workdir:
            self.root.set_workdir()
        server = Server(self.root, args, env or self.root.env(), f"server{len(self.servers)}")
        self.servers.append(server)
        return server

    def run(self, *args, env=None, timeout=60):
        """Runs a command to its end; returns the CompletedProcess (text output)."""
        res = subprocess.run([str(BREVANE), *args], capture_output=True, env=env or self.root.env(),
                             cwd=self.root.path, timeout=timeout, stdin=subprocess.DEVNULL)
        res.stdout = res.stdout.decode("utf-8", "replace")
        res.stderr = res.stderr.decode("utf-8", "replace")
        check_sanitizers(res.stderr, f"brevane {' '.join(args)}")
        return res

    def close(self):
        for s in self.servers:
            s.close()


@pytest.fixture
def port():
    return free_port()


class SmbiosFixture:
    """The fixture SMBIOS table (table.bin) and the values a reader finds in it (expected)."""

    def __init__(self, folder):
        subprocess.run([sys.executable, str(SMBIOS_SCRIPT), str(folder)], check=True,
                       capture_output=True)
        self.table = folder / "table.bin"
        self.expected = json.loads((folder / "expected.json").read_text())


@pytest.fixture(scope="session")
def smbios_fixture(tmp_path_factory):
    return SmbiosFixture(tmp_path_factory.mktemp("smbios"))


@pytest.fixture
def brevane_root(tmp_path, port, smbios_fixture):
    """A root whose settings name the fixture SMBIOS table: machines without DMI need one."""
    root = Root(tmp_path / "root", port)
    root.settings["smbios_table"] = str(smbios_fixture.table)
    return root


@pytest.fixture
def brevane(brevane_root):
    if not BREVANE.exists():
        pytest.fail(f"{BREVANE} is not built", pytrace=False)
    b = Brevane(brevane_root)
    yield b
    b.close()


# ---- The stand-in cloud ----

CLOUD_SCRIPT = REPO / "testing" / "cloud" / "cloud.py"


_tls_dir = None


def shared_tls_dir():
    """The test CA and leaf of this run's clouds, made by the first cloud and reused by the
    others (each making its own added a third of a second to every start)."""
    global _tls_dir
    if _tls_dir is None:
        _tls_dir = Path(tempfile.mkdtemp(prefix="cloud-tls-"))
        atexit.register(shutil.rmtree, _tls_dir, True)
    return _tls_dir / "tls"


class Cloud:
    """The maker's cloud stand-in for one test (testing/cloud/cloud.py), with its control port.

    Its application ids and keys, signature format and token prefix are test values that appear
    nowhere in the programs; `settings()` gives the keys the server's settings need. With `state`,
    it keeps its tokens and devices in that file (--state).
    """

    RELEASE = {"appid": "E2ERELEASEAPP001", "appkey": "5A17C3E9B04D2F86"}
    STAGING = {"appid": "E2ESTAGINGAPP002", "appkey": "C0FFEE1234ABCDEF"}
    SIGN_FORMAT = "e2e-sign[%s|%s|%s]"
    TOKEN_PREFIX = "c2"

    def __init__(self, folder, state=None):
        folder.mkdir(mode=0o700, parents=True, exist_ok=True)
        self.settings_file = folder / "cloud-settings.json"
        self.settings_file.write_text(json.dumps({
            "token_prefix": self.TOKEN_PREFIX,
            "cloud": {"sign_format": self.SIGN_FORMAT, "release": self.RELEASE,
                      "staging": self.STAGING}}))
        os.chmod(self.settings_file, 0o600)
        self.stderr_path = folder / "cloud.stderr"
        self._err = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", str(CLOUD_SCRIPT), "--settings", str(self.settings_file),
             "--tls-dir", str(shared_tls_dir()), "--record", str(folder / "record.jsonl")]
            + ([] if state is None else ["--state", str(state)]),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._err)
        line = self.proc.stdout.readline()
        if not line:
            pytest.fail("stand-in cloud did not start: "
                        + self.stderr_path.read_text(errors="replace"), pytrace=False)
        ready = json.loads(line)
        self.port, self.control_port, self.ca_file = (ready["port"], ready["control_port"],
                                                      ready["ca_file"])

    def settings(self):
        return {"token_prefix": self.TOKEN_PREFIX,
                "cloud": {"scheme": "https", "host": "127.0.0.1", "port": self.port,
                          "ca_file": self.ca_file, "sign_format": self.SIGN_FORMAT,
                          "release": self.RELEASE, "staging": self.STAGING}}

    def control(self, path, body=None):
        import urllib.request
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.control_port}{path}", data=data,
                                     method="GET" if body is None else "POST")
        with urllib.request.urlopen(req, timeout=10) as res:
            return json.loads(res.read())

    def token(self, uid, **order):
        """Issues an account token for uid (admin, client, expires_in, m2m, user={...})."""
        return self.control("/token", dict(order, uid=uid))["token"]

    def fault(self, endpoint, kind, value=None, times=1):
        self.control("/fault", {"endpoint": endpoint, "kind": kind, "value": value,
                                "times": times})

    def staging(self, on=True):
        self.control("/staging", {"on": on})

    def clear(self, record=False):
        self.control("/clear", {"record": record})

    def held(self):
        """The endpoints of the requests a delay fault holds right now."""
        return self.control("/held")["held"]

    def requests(self, endpoint=None):
        got = self.control("/record")["requests"]
        return [r for r in got if endpoint is None or r["endpoint"] == endpoint]

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self._err.close()


@pytest.fixture
def cloud(tmp_path, brevane_root):
    """A running stand-in cloud whose settings are already in brevane_root.settings."""
    c = Cloud(tmp_path / "cloud")
    brevane_root.settings.update(c.settings())
    yield c
    c.close()
