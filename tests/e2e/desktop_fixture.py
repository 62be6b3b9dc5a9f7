"""Runs desktop programs (Qt Test `*_live_qtest` programs, tools) against the real brevane and
the stand-in cloud.

    from desktop_fixture import desktop  # noqa: F401  (makes the fixture visible)

    def test_x(desktop):
        desktop.sign_in()                  # brevane started, a session from user "access"
        res = desktop.run("desktop/foundation/x_live_qtest", "slotName")
        assert res.returncode == 0, res.output

A program gets the root's environment (BREVANE_SETTINGS, HOME), XDG_CACHE_HOME and
XDG_CONFIG_HOME in the test's folder (so its product folder is private to the test), the
offscreen Qt platform, the desktop's LSan suppressions and:

  TESSALY_TEST_HOST     "127.0.0.1"
  TESSALY_TEST_PORT     brevane's port
  TESSALY_TEST_SESSION  a token signed in with "access" (after sign_in; else empty)
  TESSALY_TEST_IPAPI    "https://127.0.0.1:<cloud port>/quorrelserver/api/"

`run_desktop` is the same without pytest fixtures: a given program, arguments and environment
in, exit status and output out.
"""

import subprocess
from pathlib import Path

import pytest

from conftest import BUILD_DIR, REPO, check_sanitizers
from test_user_access import serve

LSAN_SUPP = REPO / "tests" / "desktop" / "lsan.supp"
RUN_TIMEOUT = 600  # seconds; a sanitizer build of a Qt program on a busy machine


class Result:
    def __init__(self, returncode, output):
        self.returncode = returncode
        self.output = output  # stdout then stderr, as text

    def __repr__(self):
        return f"Result({self.returncode})"


def program_path(program):
    """A program named relative to the build folder ("desktop/foundation/x"), or absolute."""
    path = Path(program)
    return path if path.is_absolute() else BUILD_DIR / path


def run_desktop(program, *args, env, timeout=RUN_TIMEOUT, check_sanitizer=True):
    """Runs one program to its end; fails the test when it is not built or a sanitizer spoke."""
    path = program_path(program)
    if not path.exists():
        pytest.fail(f"{path} is not built", pytrace=False)
    res = subprocess.run([str(path), *map(str, args)], capture_output=True, env=env,
                         timeout=timeout, stdin=subprocess.DEVNULL)
    output = res.stdout.decode("utf-8", "replace") + res.stderr.decode("utf-8", "replace")
    if check_sanitizer:
        check_sanitizers(output, path.name)
    return Result(res.returncode, output)


class Desktop:
    """One desktop user's world: a brevane root, the stand-in cloud and a private cache."""

    def __init__(self, brevane, root, cloud, folder):
        self.brevane, self.root, self.cloud = brevane, root, cloud
        self.folder = Path(folder)
        self.cache = self.folder / "cache"
        self.config = self.folder / "config"
        for d in (self.cache, self.config):
            d.mkdir(mode=0o700, parents=True, exist_ok=True)
        self.server = None
        self.api = None
        self.session = ""

    @property
    def product_folder(self):
        return self.cache / "Tessaly"

    @property
    def ipapi(self):
        return f"https://127.0.0.1:{self.cloud.port}/quorrelserver/api/"

    def start(self):
        """Starts brevane (once) and waits until its routes answer."""
        if self.server is None:
            self.server, self.api = serve(self.brevane, self.root)
        return self.server

    def sign_in(self, uid="1001", **order):
        """A session for `uid`, signed in with "access" as the desktop does (client "server",
        the administrator, unless `order` says otherwise)."""
        self.start()
        order.setdefault("admin", 1)
        order.setdefault("client", "server")
        token = self.cloud.token(uid, **order)
        answer = self.api.access(token)
        assert answer.get("result") is True, answer
        self.session = token
        return token

    def env(self, **extra):
        if self.server is None:
            self.root.write_settings()  # the program reads the root's settings file too
        values = dict(
            XDG_CACHE_HOME=str(self.cache), XDG_CONFIG_HOME=str(self.config),
            QT_QPA_PLATFORM="offscreen", LSAN_OPTIONS=f"suppressions={LSAN_SUPP}",
            TESSALY_TEST_HOST="127.0.0.1", TESSALY_TEST_PORT=str(self.root.port),
            TESSALY_TEST_SESSION=self.session, TESSALY_TEST_IPAPI=self.ipapi)
        values.update(extra)
        return self.root.env(**values)

    def run(self, program, *args, timeout=RUN_TIMEOUT, **env):
        """Runs `program` with `args`; keyword arguments add to (None: remove from) its env."""
        return run_desktop(program, *args, env=self.env(**env), timeout=timeout)


@pytest.fixture
def desktop(brevane, brevane_root, cloud, tmp_path):
    """A Desktop on this test's root and cloud; brevane starts at the first start/sign_in."""
    return Desktop(brevane, brevane_root, cloud, tmp_path / "desktop")
