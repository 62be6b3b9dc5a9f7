"""The uninstaller against the real server program on a temporary product tree.

The window runs in uninstaller_live_qtest (offscreen), which answers the confirmation and lets
the real detached shell remove the install folder; the single-instance cases start the real
TessalyUnInstall. Every root is under the test's temporary folder.
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from conftest import BUILD_DIR, PRODUCT_KEY, REPO, check_sanitizers, wait_until

LIVE = BUILD_DIR / "uninstaller" / "uninstaller_live_qtest"
UNINSTALLER = BUILD_DIR / "TessalyUnInstall"
CLSID = "{7C3B9E14-0A6D-4F28-93B5-E1D46A8C2F07}"
OTHER_CLSID = "{00000000-1111-2222-3333-444444444444}"
UNINSTALL = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
SHORTCUT = "VarnekTessaly(服务端).desktop"
CA_NAME = "Varnek Test Root"
NOT_INSTALLED = "Get brevane service status error: the service is not installed \n"
INCOMPLETE = "    未能从您的电脑中完全卸载 VarnekTessaly(服务端)。"
LSAN = f"suppressions={REPO}/tests/desktop/lsan.supp"


def snapshot(folder):
    return {p: p.read_bytes() for p in Path(folder).rglob("*") if p.is_file()}


def link_or_copy(source, target):
    """A hard link where the file system allows one: the sanitizer programs are a few hundred MB
    and every case installs them afresh. Cases that change a program unlink it first."""
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)
    return target


def make_ca(path, name):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-days", "1", "-subj", f"/CN={name}",
                    "-keyout", "/dev/null", "-out", str(path)], check=True, capture_output=True)


class Tree:
    """The installed product and its foreign neighbours, all under one temporary folder."""

    def __init__(self, root, base, install_name="install"):
        self.root = root
        self.base = base
        self.install = base / install_name
        self.fw = base / "fw"
        self.certs = base / "certs"
        self.apps = base / "apps"
        self.autostart = base / "config" / "autostart"
        self.product = base / "cache" / "Tessaly"
        self.machine = base / "machine" / "Tessaly"
        self.sentinels = []

    def build(self):
        self.install.mkdir(parents=True)
        for name in ("brevane", "svcsupervisor", "TessalyUnInstall"):
            link_or_copy(BUILD_DIR / name, self.install / name)
        shutil.copytree(BUILD_DIR / "libs", self.install / "libs", copy_function=link_or_copy)
        shutil.copy2("/bin/sleep", self.install / "Tessaly")
        self.root.settings["uninstaller"] = {
            "firewall_root": str(self.fw), "cert_root": str(self.certs),
            "root_certificate_name": CA_NAME, "applications_dir": str(self.apps),
            "cert_refresh": ["/bin/sh", "-c", 'touch "$0"', str(self.base / "refreshed")],
            "machine_data_dir": str(self.machine)}
        self.root.write_settings()
        self.root.set_workdir()
        (self.root.workdir / "db").mkdir(parents=True, exist_ok=True)
        (self.root.workdir / "db" / "keep.db").write_text("backup index")
        self.registry()
        self.fw.mkdir()
        (self.fw / "rules.json").write_text(json.dumps(
            [{"name": "m2m"}, {"name": "Tessaly"}, {"name": "ssh"}]))
        self.certs.mkdir()
        make_ca(self.certs / "product.pem", CA_NAME)
        make_ca(self.certs / "other.pem", "Other Root")
        for folder in (self.autostart, self.apps, self.apps / "Varnek"):
            folder.mkdir(parents=True, exist_ok=True)
            (folder / SHORTCUT).write_text("[Desktop Entry]\n")
        (self.apps / "other.desktop").write_text("[Desktop Entry]\n")
        for path in (self.product / "configure.ini", self.product / "brevane" / "t",
                     self.machine / "state"):
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text("x")
        for folder in (self.root.registry, self.fw, self.certs, self.apps, self.autostart,
                       self.product.parent, self.machine.parent, self.base):
            (folder / "sentinel.txt").write_text(f"sentinel of {folder}")
            self.sentinels.append(folder / "sentinel.txt")

    def registry(self):
        reg = self.root.regtool
        reg("write", "HKCR", f"CLSID\\{CLSID}", "a", "1")
        reg("write", "HKCR", f"CLSID\\WOW6432Node\\{CLSID}", "a", "1")
        reg("write", "HKCR", f"CLSID\\{OTHER_CLSID}", "a", "1")
        reg("write", "HKLM", f"SOFTWARE\\Classes\\CLSID\\{OTHER_CLSID}", "a", "1")
        reg("write", "HKLM", f"{UNINSTALL}\\VarnekPC_is1", "a", "1")
        reg("write", "HKLM", f"{UNINSTALL}\\{CLSID}_is1", "a", "1")
        reg("write", "HKLM", f"{UNINSTALL}\\Other_is1", "a", "1")

    def server(self, *args):
        program = self.install / "brevane"
        if not program.exists():  # gone with the install folder: the build's copy cleans up
            program = BUILD_DIR / "brevane"
        res = subprocess.run([str(program), *args], capture_output=True,
                             text=True, env=self.root.env(), timeout=60,
                             stdin=subprocess.DEVNULL)
        check_sanitizers(res.stderr, "brevane")
        return res

    def run_uninstaller(self, homes=()):
        config = self.base / "e2e.json"
        config.write_text(json.dumps({
            "install": str(self.install), "applications": str(self.apps),
            "autostart": str(self.autostart), "product": str(self.product),
            "machine": str(self.machine), "homes": [str(self.root.home), *homes]}))
        env = self.root.env(UNINSTALL_E2E_CONFIG=str(config), QT_QPA_PLATFORM="offscreen",
                            LSAN_OPTIONS=LSAN, XDG_CACHE_HOME=None, XDG_CONFIG_HOME=None)
        res = subprocess.run([str(LIVE)], capture_output=True, text=True, env=env, timeout=300,
                             cwd=self.base)
        check_sanitizers(res.stderr, "uninstaller")
        assert res.returncode == 0, res.stdout + res.stderr
        self.ended = time.monotonic()
        return res.stdout

    def key_exists(self, hive, key):
        return self.root.regtool("list", hive, key, check=False).returncode == 0


@pytest.fixture
def tree(brevane_root, tmp_path):
    if not LIVE.exists():
        pytest.fail(f"{LIVE} is not built", pytrace=False)
    t = Tree(brevane_root, tmp_path / "product")
    t.build()
    yield t
    t.server("stop")
    t.server("uninstall")


def test_full_removal_leaves_only_foreign_things(tree):
    assert tree.server("install").returncode == 0
    work = snapshot(tree.root.workdir)
    out = tree.run_uninstaller()
    assert "END complete" in out
    assert not tree.key_exists("HKCR", f"CLSID\\{CLSID}")
    assert not tree.key_exists("HKCR", f"CLSID\\WOW6432Node\\{CLSID}")
    assert not tree.key_exists("HKLM", PRODUCT_KEY)
    assert not tree.key_exists("HKLM", f"{UNINSTALL}\\VarnekPC_is1")
    assert tree.key_exists("HKCR", f"CLSID\\{OTHER_CLSID}")
    assert tree.key_exists("HKLM", f"SOFTWARE\\Classes\\CLSID\\{OTHER_CLSID}")
    assert tree.key_exists("HKLM", f"{UNINSTALL}\\Other_is1")
    assert [r["name"] for r in json.loads((tree.fw / "rules.json").read_text())] == ["ssh"]
    assert sorted(p.name for p in tree.certs.iterdir()) == ["other.pem", "sentinel.txt"]
    assert (tree.base / "refreshed").exists()
    assert sorted(p.name for p in tree.apps.rglob("*.desktop")) == ["other.desktop"]
    assert not (tree.autostart / SHORTCUT).exists()
    assert not tree.product.exists() and not tree.machine.exists()
    res = subprocess.run([str(BUILD_DIR / "brevane"), "status"], capture_output=True, text=True,
                         env=tree.root.env(), timeout=60)
    assert (res.stdout, res.returncode) == (NOT_INSTALLED, 1)
    wait_until(lambda: not tree.install.exists(), 3 + 2, "the install folder to go")
    assert snapshot(tree.root.workdir) == work
    for sentinel in tree.sentinels:
        assert sentinel.read_text() == f"sentinel of {sentinel.parent}"


def test_odd_install_folder_name_is_only_an_argument(brevane_root, tmp_path):
    tree = Tree(brevane_root, tmp_path / "product", 'a b"c$(touch x)\n')
    tree.build()
    out = tree.run_uninstaller()
    # No service was installed: that counts as done.
    assert "END complete" in out
    wait_until(lambda: not tree.install.exists(), 5, "the install folder to go")
    assert not list(tmp_path.rglob("x")) and not Path("x").exists()
    assert not (tree.base / "x").exists()


@pytest.fixture
def bind_view(tmp_path):
    """Shows a folder at a second place (a bind mount); unmounted at the end."""
    mounts = []

    def mount(source, view=None):
        view = view or tmp_path / f"view{len(mounts)}"
        view.mkdir()
        res = subprocess.run(["mount", "--bind", str(source), str(view)], capture_output=True,
                             text=True, stdin=subprocess.DEVNULL)
        if res.returncode != 0:
            pytest.skip(f"bind mounts are refused on this machine: {res.stderr.strip()}")
        mounts.append(view)
        return view

    yield mount
    for view in reversed(mounts):
        subprocess.run(["umount", "-l", str(view)], capture_output=True)


def work_spelling(tree, how, bind_view):
    """Where the work folder is, and `BrevaneWorkdir` spelling it as `how` says."""
    work = tree.install / "work"
    if how == "plain":
        return work, str(work)
    if how == "link":  # what `cd DIR && pwd` records under a linked folder
        link = tree.base.parent / "link"
        link.symlink_to(tree.base)
        return work, f"{link}/{tree.install.name}/work"
    if how == "dotdot":
        return work, f"{tree.install}/libs/../work"
    if how == "link-dotdot":  # ".." after a link leaves from the link's target
        (tree.base.parent / "deep" / "x").mkdir(parents=True)
        (tree.base.parent / "deep" / "x" / "up").symlink_to(tree.install / "libs")
        return work, f"{tree.base.parent}/deep/x/up/../work"
    if how == "bind":
        return work, f"{bind_view(tree.base)}/{tree.install.name}/work"
    if how == "bind-install":
        return work, f"{bind_view(tree.install)}/work"
    if how == "mounted-inside":  # a folder elsewhere, shown inside the install folder
        work = tree.base.parent / "work"
        work.mkdir()
        bind_view(work, tree.install / "data")
        return work, str(work)
    raise AssertionError(how)


@pytest.mark.parametrize("how", ["plain", "link", "dotdot", "link-dotdot", "bind",
                                 "bind-install", "mounted-inside"])
def test_work_folder_inside_install_keeps_both(brevane_root, tmp_path, bind_view, how):
    tree = Tree(brevane_root, tmp_path / "product")
    tree.build()
    work, spelling = work_spelling(tree, how, bind_view)
    (work / "db").mkdir(parents=True)
    (work / "db" / "keep.db").write_text("keep")
    assert os.path.samefile(spelling, work)
    tree.root.set_workdir(spelling)
    out = tree.run_uninstaller()
    assert "END incomplete" in out and f"STATUS {INCOMPLETE}" in out
    assert "install folder kept" in out
    time.sleep(3)  # nothing was scheduled: the folder must still be there after the delay
    assert (work / "db" / "keep.db").read_text() == "keep"
    assert (tree.install / "brevane").exists()


def test_program_alone_in_a_folder_keeps_the_folder(brevane_root, tmp_path):
    tree = Tree(brevane_root, tmp_path / "product", "Downloads")
    tree.build()
    for entry in tree.install.iterdir():
        if entry.name != "TessalyUnInstall":
            shutil.rmtree(entry) if entry.is_dir() else entry.unlink()
    (tree.install / "notes.txt").write_text("my notes")
    out = tree.run_uninstaller()
    assert "END incomplete" in out and f"STATUS {INCOMPLETE}" in out
    time.sleep(3)  # nothing was scheduled: the folder must still be there after the delay
    assert sorted(p.name for p in tree.install.iterdir()) == ["TessalyUnInstall", "notes.txt"]
    assert (tree.install / "notes.txt").read_text() == "my notes"


def test_symlinked_product_folder_leaves_its_target_alone(tree):
    target = tree.base / "elsewhere"
    (target / "brevane").mkdir(parents=True)
    (target / "configure.ini").write_text("keep")
    (target / "brevane" / "token").write_text("keep")
    shutil.rmtree(tree.product)
    tree.product.symlink_to(target)
    before = snapshot(target)
    out = tree.run_uninstaller()
    assert "product folder left alone" in out
    assert snapshot(target) == before


def test_mount_inside_a_data_folder_is_left_alone(tree, bind_view):
    target = tree.base / "elsewhere"
    target.mkdir()
    (target / "keep").write_text("keep")
    bind_view(target, tree.machine / "mnt")
    out = tree.run_uninstaller()
    assert f"remove {tree.machine} (partly)" in out
    assert (target / "keep").read_text() == "keep"
    assert not (tree.machine / "state").exists()


FAKE_SERVERS = {
    "denied": "echo 'Uninstall brevane service error: denied '\nexit 1\n",
    # Far longer than the program's 30 s: only the program can have ended it.
    "hangs": 'echo $$ > "$(dirname "$0")/../server.pid"\nexec sleep 600\n',
}


@pytest.mark.parametrize("kind", ["denied", "none", "hangs"])
def test_failing_server_keeps_install(brevane_root, tmp_path, kind):
    tree = Tree(brevane_root, tmp_path / "product")
    tree.build()
    (tree.install / "brevane").unlink()
    if kind in FAKE_SERVERS:
        (tree.install / "brevane").write_text("#!/bin/sh\n" + FAKE_SERVERS[kind])
        os.chmod(tree.install / "brevane", 0o755)
    started = time.monotonic()
    out = tree.run_uninstaller()
    assert "END incomplete" in out and f"STATUS {INCOMPLETE}" in out
    if kind == "hangs":
        # Ended at the program's own 30 s time-out (a busy machine adds to it), and the program
        # ended the hung server, whose sleep would run for minutes more.
        assert 30 <= time.monotonic() - started < 300
        pid = int((tree.base / "server.pid").read_text())
        assert not Path(f"/proc/{pid}").exists()
    time.sleep(3)
    assert (tree.install / "TessalyUnInstall").exists()


def test_second_start_raises_the_first_and_a_killed_first_removes_nothing(brevane_root,
                                                                          tmp_path):
    tree = Tree(brevane_root, tmp_path / "product")
    tree.build()
    before = snapshot(tree.base)
    registry = snapshot(tree.root.registry)
    # A short home: the instance socket's full path must fit a socket address (107 bytes),
    # which one under a long TMPDIR does not.
    home = Path(tempfile.mkdtemp(prefix="un", dir="/tmp"))
    env = tree.root.env(QT_QPA_PLATFORM="offscreen", LSAN_OPTIONS=LSAN, XDG_CACHE_HOME=None,
                        XDG_CONFIG_HOME=None, ASAN_OPTIONS="detect_leaks=0", HOME=str(home))
    program = str(tree.install / "TessalyUnInstall")
    first = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        # The first holds the lock and listens once its window waits in the confirmation.
        folder = home / ".cache" / "Tessaly"
        wait_until(lambda: (folder / "varnek_pc_client_uninstall.lock").exists() and
                   (folder / "varnek_pc_client_uninstall.sock").is_socket(), 30,
                   "the first's lock and socket")
        second = subprocess.run([program], env=env, capture_output=True, text=True, timeout=60)
        # The second leaves once the first has taken its message (or failed, saying so).
        assert second.returncode == 0
        assert "did not take the message" not in second.stderr, second.stderr
    finally:
        first.send_signal(signal.SIGKILL)
        _, err = first.communicate(timeout=30)
        shutil.rmtree(home)
    assert "message received: varnek_pc_client_uninstall" in err
    assert "state 1" not in err
    assert snapshot(tree.base) == before
    assert snapshot(tree.root.registry) == registry
