"""scripts/run against the built programs: however the run ends (Ctrl-C to the process group,
TERM, HUP, or the server exiting alone), the stand-in cloud it started ends with it; with a
display, the desktop program runs beside the server and Ctrl-C ends all three. The stand-in
cloud keeps its ports and tokens from one run of a root to the next; a taken port or a bad state
file stops the run with a message naming it, and the file stays as it was."""

import hashlib
import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
from pathlib import Path

import pytest
import requests

from conftest import BUILD_DIR, PORTS, REPO, free_port

RUN = REPO / "scripts" / "run"


def processes_under(root):
    """Pids whose command line or environment names the run's root."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        for part in ("cmdline", "environ"):
            try:
                with open(f"/proc/{entry}/{part}", "rb") as f:
                    if str(root).encode() in f.read():
                        found.append(int(entry))
                        break
            except OSError:
                pass
    return found


def kill_all_under(root):
    """SIGKILL to what is left of a run; a process may end on its own meanwhile."""
    for pid in processes_under(root):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def program_under(root, name):
    """The pid of the built program `name` running for the run's root, or None."""
    for pid in processes_under(root):
        try:
            if os.readlink(f"/proc/{pid}/exe") == str(BUILD_DIR / name):
                return pid
        except OSError:
            pass
    return None


def desktop_running(root):
    return program_under(root, "Tessaly") is not None


def start_xvfb(screen="1280x800x24", dpi=96):
    """An X server of its own on a free display number, its screen at `dpi` (what Qt reads as
    the screen's logical DPI); returns it and its DISPLAY."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                             "-screen", "0", screen, "-dpi", str(dpi)], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    assert number, "Xvfb did not start"
    return xvfb, ":" + number


def listens(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def wait_for(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def wait_started(proc, out_path, port):
    """Waits for the run's server to listen, or for the run to end. The run builds first (a
    no-op on a current build folder, minutes when the sources changed under it): only the start
    after the build, which ends with the "Root:" line, is held to the start's bound; the build
    is bounded by the test's own time-out."""
    built = lambda: b"\nRoot: " in b"\n" + out_path.read_bytes() or proc.poll() is not None
    assert wait_for(built, 900), "the run's build did not end"
    assert wait_for(lambda: listens(port) or proc.poll() is not None, 300), "no start"


ENDINGS = {
    "ctrl-c": lambda proc, root: os.killpg(proc.pid, signal.SIGINT),
    "term": lambda proc, root: os.killpg(proc.pid, signal.SIGTERM),
    "hup": lambda proc, root: os.killpg(proc.pid, signal.SIGHUP),
    # The server alone ends, as if it crashed, or stopped from outside (it ends 0 on TERM).
    "server-exit": lambda proc, root: os.kill(program_under(root, "brevane"), signal.SIGKILL),
    "server-term": lambda proc, root: os.kill(program_under(root, "brevane"), signal.SIGTERM),
}
# What the run says of its server's end, and its own status then: never 0, the end it was not
# asked for.
SERVER_ENDS = {"server-exit": ("the server ended (signal 9, SIGKILL)", 137),
               "server-term": ("the server ended (exit 0)", 1)}
# The server's last words on a TERM.
STOP_LINE = "### Stop brevane service !"


def run_env(tmp_path, display=None):
    # A QT_QPA_PLATFORM of the caller's (offscreen for the Qt tests) would keep the desktop
    # program off the test's display.
    drop = ("BREVANE_SETTINGS", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")
    env = {k: v for k, v in os.environ.items() if k not in drop}
    env["BREVANE_BUILD_DIR"] = str(BUILD_DIR)
    # The desktop program keeps its private folder and autostart entry inside the test.
    for name in ("HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
        env[name] = str(tmp_path / name.lower())
    if display:
        env["DISPLAY"] = display
    return env


@pytest.mark.parametrize("ending", sorted(ENDINGS))
def test_the_stand_in_cloud_ends_with_the_run(tmp_path, ending):
    if not (BUILD_DIR / "build.ninja").exists():
        pytest.skip(f"{BUILD_DIR} is not a configured build folder")
    root, port = tmp_path / "run", free_port()
    env = run_env(tmp_path)
    out = open(tmp_path / "out.txt", "wb")
    # A session of its own, as a terminal gives a foreground job its own process group.
    proc = subprocess.Popen(["bash", str(RUN), "--root", str(root), "--port", str(port)],
                            stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                            env=env, start_new_session=True)
    try:
        wait_started(proc, tmp_path / "out.txt", port)
        assert proc.poll() is None, (tmp_path / "out.txt").read_text()
        with open(root / "cloud" / "ready.json") as f:
            cloud_port = json.loads(f.readline())["port"]
        assert listens(cloud_port)
        ENDINGS[ending](proc, root)
        code = proc.wait(timeout=60)
        if ending in SERVER_ENDS:
            said = (tmp_path / "out.txt").read_text()
            # On a line of its own, not after the server's last words.
            assert "\nscripts/run: " + SERVER_ENDS[ending][0] in "\n" + said, said
            assert code == SERVER_ENDS[ending][1], said
            if ending == "server-term":
                # The server's output, passed on by the run, before the run's word on it.
                assert "\n" + STOP_LINE + "\nscripts/run: the server ended" in said, said
        # Bounds for a failure only: a sanitizer build's exit on a busy machine takes seconds.
        assert wait_for(lambda: not processes_under(root), 60), processes_under(root)
        # An exiting process leaves /proc's command line before it closes its sockets.
        assert wait_for(lambda: not listens(cloud_port), 60)
    finally:
        kill_all_under(root)
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        out.close()


def test_with_a_display_ctrl_c_ends_the_program_the_server_and_the_cloud(tmp_path):
    if not (BUILD_DIR / "build.ninja").exists():
        pytest.skip(f"{BUILD_DIR} is not a configured build folder")
    xvfb, display = start_xvfb()
    root, port = tmp_path / "run", free_port()
    out = open(tmp_path / "out.txt", "wb")
    proc = subprocess.Popen(["bash", str(RUN), "--root", str(root), "--port", str(port)],
                            stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                            env=run_env(tmp_path, display), start_new_session=True)
    try:
        assert wait_for(lambda: desktop_running(root) or proc.poll() is not None, 300), \
            (tmp_path / "out.txt").read_text()
        assert proc.poll() is None, (tmp_path / "out.txt").read_text()
        assert listens(port)
        with open(root / "cloud" / "ready.json") as f:
            cloud_port = json.loads(f.readline())["port"]
        os.killpg(proc.pid, signal.SIGINT)
        proc.wait(timeout=60)
        assert wait_for(lambda: not processes_under(root), 60), processes_under(root)
        assert wait_for(lambda: not listens(port) and not listens(cloud_port), 60)
    finally:
        kill_all_under(root)
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        xvfb.kill()
        xvfb.wait()
        out.close()


# ---- The stand-in cloud's state and ports across runs ----

DEMO_OWNER = "1001"


class Run:
    """One `scripts/run` on a root (without a display unless given one), in a session of its
    own; `port` is where its server listens, given as --port unless `give_port` is false."""

    def __init__(self, tmp_path, root, port, name, display=None, give_port=True, prefix=(),
                 env=None):
        self.root, self.port = root, port
        self.out_path = tmp_path / f"{name}.txt"
        self._out = open(self.out_path, "wb")
        args = ["--port", str(port)] if give_port else []
        self.proc = subprocess.Popen([*prefix, "bash", str(RUN), "--root", str(root), *args],
                                     stdout=self._out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL,
                                     env=env or run_env(tmp_path, display),
                                     start_new_session=True)

    @property
    def output(self):
        return self.out_path.read_text(errors="replace")

    def wait_listening(self):
        wait_started(self.proc, self.out_path, self.port)
        assert self.proc.poll() is None, self.output
        return self

    def wait_exit(self):
        """The exit status of a run that stops by itself (a refused start)."""
        try:
            return self.proc.wait(timeout=300)
        finally:
            self.close()

    def wait_refused(self):
        """The exit status of a run refused beside another run of its root, which it leaves
        alone."""
        try:
            return self.proc.wait(timeout=300)
        finally:
            self._out.close()

    def close(self):
        """Ctrl-C to the run's process group; the run and all it started are gone after."""
        try:
            if self.proc.poll() is None:
                os.killpg(self.proc.pid, signal.SIGINT)
                self.proc.wait(timeout=60)
            assert wait_for(lambda: not processes_under(self.root), 60), \
                processes_under(self.root)
        finally:
            kill_all_under(self.root)
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self._out.close()


def settings_of(root):
    return json.loads((root / "brevane-settings.json").read_text())


def control_url(root):
    return "http://" + settings_of(root)["realm"]


def cloud_api(root, endpoint):
    return f"https://127.0.0.1:{settings_of(root)['cloud']['port']}/quorrelserver/api/{endpoint}"


def ca_file(root):
    return settings_of(root)["cloud"]["ca_file"]


def signed(root):
    """The release application's appid, nonce and sign, as the desktop's sign-in sends them."""
    cloud = settings_of(root)["cloud"]
    app = cloud["release"]
    nonce = "n0nce1"
    text = cloud["sign_format"].replace("%s", nonce, 1).replace("%s", app["appid"], 1).replace(
        "%s", app["appkey"], 1)
    return {"appid": app["appid"], "nonce": nonce,
            "sign": hashlib.sha256(text.encode()).hexdigest()}


def sign_in_as_the_desktop(root):
    """What the sign-in button does with the demo owner: a ticket from the account stand-in's
    realm, exchanged at the cloud for the token pair the desktop program stores."""
    ticket = requests.post(control_url(root) + "/ticket",
                           json={"uid": DEMO_OWNER, "nickname": "Demo owner"},
                           timeout=30).json()["ticket"]
    answer = requests.get(cloud_api(root, "v2/oauth/varnek"), params=dict(signed(root),
                          code=ticket), verify=ca_file(root), timeout=30).json()
    assert answer["result"] is True, answer
    return answer["data"]["access_token"], answer["data"]["refresh_token"]


def access(port, token):
    return requests.post(f"http://127.0.0.1:{port}/quorrelapi/v1/user",
                         json={"method": "access", "params": {"token": token}},
                         timeout=60).json()


@pytest.fixture(scope="module")
def used_root(tmp_path_factory):
    """A root after one run whose cloud handed out the demo owner's tokens; it is stopped."""
    if not (BUILD_DIR / "build.ninja").exists():
        pytest.skip(f"{BUILD_DIR} is not a configured build folder")
    folder = tmp_path_factory.mktemp("used")
    root, port = folder / "run", free_port()
    first = Run(folder, root, port, "first")
    try:
        first.wait_listening()
        settings = settings_of(root)
        assert settings["kestrum_script"].split("|")[0] == DEMO_OWNER
        with open(root / "cloud" / "ready.json") as f:
            ready = json.loads(f.readline())
        assert settings["cloud"]["port"] == ready["port"]
        assert settings["realm"] == f"127.0.0.1:{ready['control_port']}"
        tokens = sign_in_as_the_desktop(root)
        assert access(port, tokens[0])["result"] is True
    finally:
        first.close()
    return folder, root, port, tokens, ready


def test_a_second_run_keeps_the_ports_and_the_tokens(used_root):
    folder, root, port, (token, refresh), ready = used_root
    state = root / "cloud" / "state.json"
    assert os.stat(state).st_mode & 0o777 == 0o600
    assert token not in state.read_text() and refresh not in state.read_text()

    # README's step 4: the same root without --port keeps the first run's port, and says so.
    second = Run(folder, root, port, "second", give_port=False).wait_listening()
    try:
        assert f"listening on 127.0.0.1:{port}\n" in second.output, second.output
        with open(root / "cloud" / "ready.json") as f:
            assert json.loads(f.readline()) == ready
        # Kept for later runs, the cloud's ports lie below the ephemeral range, from which any
        # outgoing connection may take a port.
        low = PORTS.ephemeral_low()
        if low > 11000:
            assert ready["port"] < low and ready["control_port"] < low, (ready, low)
        # The desktop program's stored tokens still sign in: its start does "access".
        answer = access(port, token)
        assert answer["result"] is True, answer
        assert answer["data"]["user"]["uid"] == DEMO_OWNER
        got = requests.post(cloud_api(root, "v1/user/refresh/token"), data={"token": refresh},
                            verify=ca_file(root), timeout=30).json()
        assert got["result"] is True and got["data"]["access_token"], got
    finally:
        second.close()


# The desktop's links, as it builds them on the settings' hosts: help and agreement on the web
# host, the privacy policy and the client download on their own.
WEB_PAGES = {"web_host": {"/banner/pxv/help/page.html": "帮助",
                          "/staging/banner/pxv/help/page.html": "帮助",
                          "/doc/allowance.html": "Varnek许可和服务协议"},
             "privacy_host": {"/products/.html": "隐私政策"},
             "download_host": {"/pxv-pc-app-update/download/pxvtessaly_pcclient_latest.exe": None}}


def test_the_desktop_links_lead_to_the_stand_in_pages(used_root):
    """A fresh root's web, privacy and download hosts are the stand-in cloud's, which serves
    their pages; an older root without them gets them on its next run; a host set elsewhere
    stays. (The privacy and download hosts were never set: the privacy policy said no address
    was set, and the download link copied was https:///….)"""
    folder, root, port, _, ready = used_root
    stand_in = f"127.0.0.1:{ready['port']}"
    for key in WEB_PAGES:
        assert settings_of(root)[key] == stand_in, key
    path = root / "brevane-settings.json"
    kept = path.read_bytes()
    try:
        for before, after in ((None, stand_in), ("", stand_in), ("web.example", "web.example")):
            settings = json.loads(kept)
            for key in WEB_PAGES:
                if before is None:
                    del settings[key]
                else:
                    settings[key] = before
            path.write_text(json.dumps(settings, indent=2))
            run = Run(folder, root, port, "links").wait_listening()
            try:
                for key, pages in WEB_PAGES.items():
                    assert settings_of(root)[key] == after, (key, run.output)
                    for page, title in pages.items():
                        got = requests.get(f"https://{stand_in}{page}", verify=ca_file(root),
                                           timeout=30)
                        assert got.status_code == 200, (page, got.status_code, got.text[:200])
                        if title:
                            assert got.headers["Content-Type"] == "text/html; charset=utf-8"
                            assert f"<h1>{title}</h1>" in got.text, got.text
            finally:
                run.close()
    finally:
        path.write_bytes(kept)


@pytest.mark.parametrize("which", ["api", "control"])
def test_a_taken_cloud_port_stops_the_run_naming_it(used_root, which):
    folder, root, port, _, ready = used_root
    taken = ready["port"] if which == "api" else ready["control_port"]
    with socket.socket() as holder:
        # The last run's connections may linger in TIME_WAIT; a listener still holds the port.
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", taken))
        holder.listen()
        run = Run(folder, root, port, f"taken-{which}")
        assert run.wait_exit() != 0
    assert f"port {taken} " in run.output, run.output
    assert not listens(port)


BAD_STATE = {
    "not JSON": lambda path: path.write_text('{"tokens": {'),
    "not an object": lambda path: path.write_text("[]"),
    "a bad token entry": lambda path: path.write_text('{"tokens": {"x": 5}}'),
    "a folder": lambda path: path.mkdir(),
    "nested 100,000 deep": lambda path: path.write_text('{"m2m": ' * 100_000 + "null"
                                                        + "}" * 100_000),
    # Neither is read: one would block the cloud's start, the other fill its memory.
    "a FIFO": os.mkfifo,
    "a link to /dev/zero": lambda path: path.symlink_to("/dev/zero"),
    "over 16 MiB": lambda path: sparse(path, (16 << 20) + 1),
}


def sparse(path, size):
    """A file of size zero bytes that takes no disk."""
    with open(path, "wb") as f:
        f.truncate(size)


def what_is_at(path):
    """What a path holds, to tell that a refused run left it as it was."""
    info = path.lstat()
    if stat.S_ISLNK(info.st_mode):
        return "link", os.readlink(path)
    if stat.S_ISDIR(info.st_mode):
        return "folder", sorted(os.listdir(path))
    if stat.S_ISREG(info.st_mode):
        return "file", hashlib.sha256(path.read_bytes()).hexdigest()
    return stat.S_IFMT(info.st_mode), None


def remove(path):
    if path.is_dir() and not path.is_symlink():
        path.rmdir()
    else:
        path.unlink()


@pytest.mark.parametrize("case", BAD_STATE)
def test_a_bad_cloud_state_file_stops_the_run_and_stays(used_root, case):
    folder, root, port, _, _ = used_root
    state = root / "cloud" / "state.json"
    kept = state.with_name("kept.json")
    os.replace(state, kept)
    try:
        BAD_STATE[case](state)
        made = what_is_at(state)
        run = Run(folder, root, port, "bad-state")
        assert run.wait_exit() != 0
        assert str(state) in run.output and "Traceback" not in run.output, run.output
        assert not listens(port)
        assert what_is_at(state) == made
    finally:
        remove(state)
        os.replace(kept, state)


def other_key(path):
    path.unlink()
    subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-out", str(path)],
                   check=True, capture_output=True, timeout=60)


DAMAGED_KEY = {
    "emptied": lambda path: path.write_bytes(b""),
    "a FIFO": lambda path: (path.unlink(), os.mkfifo(path)),
    "another certificate's": other_key,
}


@pytest.mark.parametrize("case", DAMAGED_KEY)
def test_damaged_stand_in_certificates_are_made_again(used_root, case):
    """The stand-in's test CA, certificate and key are its own, made by it and remade when they
    run out: a damaged key is remade too, and says so, instead of stopping every later run."""
    folder, root, port, _, _ = used_root
    key = root / "cloud" / "tls" / "leaf.key"
    DAMAGED_KEY[case](key)
    run = Run(folder, root, port, "damaged-key").wait_listening()
    try:
        assert "certificates in " + str(key.parent) + " are out of date or damaged: making new" \
            in run.output, run.output
        assert stat.S_ISREG(key.lstat().st_mode) and key.stat().st_size > 0
        # The new CA, named by the settings as before, signs the cloud's new certificate.
        assert access(port, sign_in_as_the_desktop(root)[0])["result"] is True
    finally:
        run.close()
    again = Run(folder, root, port, "after-key").wait_listening()
    again.close()
    assert "making new" not in again.output, again.output


def settings_edited(settings):
    """A person's slips in the settings file, each made from the file as a run left it."""
    text = json.dumps(settings, indent=2)
    return {
        "a trailing comma": text[:-2] + ",\n}",
        "emptied": "",
        '"cloud": "x"': json.dumps(dict(settings, cloud="x"), indent=2),
        "a top-level array": json.dumps([settings], indent=2),
    }


@pytest.mark.parametrize("case", settings_edited({"listen": "x"}))
def test_a_badly_edited_settings_file_stops_the_run_naming_it(used_root, case):
    folder, root, port, _, _ = used_root
    path = root / "brevane-settings.json"
    kept = path.read_bytes()
    bad = settings_edited(json.loads(kept))[case].encode()
    try:
        path.write_bytes(bad)
        run = Run(folder, root, port, "bad-settings")
        assert run.wait_exit() != 0
        assert str(path) in run.output and "Traceback" not in run.output, run.output
        assert path.read_bytes() == bad
        assert not listens(port)
    finally:
        path.write_bytes(kept)


def test_one_run_per_root(tmp_path):
    """Two runs started together on a fresh root: one runs, the other is refused with a message;
    a third while the first runs is refused before it changes the first one's files."""
    if not (BUILD_DIR / "build.ninja").exists():
        pytest.skip(f"{BUILD_DIR} is not a configured build folder")
    root = tmp_path / "run"
    runs = [Run(tmp_path, root, free_port(), f"together-{i}") for i in range(2)]
    try:
        assert wait_for(lambda: any(r.proc.poll() is not None for r in runs), 300), \
            [r.output for r in runs]
        refused, running = sorted(runs, key=lambda r: r.proc.poll() is None)
        assert refused.wait_refused() == 1
        # The pid, once the first run has written it.
        said = re.search(rf"another scripts/run( \(pid (\d+)\))? is using {re.escape(str(root))}",
                         refused.output)
        assert said and said.group(2) in (None, str(running.proc.pid)), refused.output
        running.wait_listening()
        assert settings_of(root)["listen"] == f"127.0.0.1:{running.port}"

        files = [root / "brevane-settings.json", root / "cloud" / "ready.json",
                 root / "cloud" / "state.json"]
        # The cloud writes its state on its first answer, to the running server's first call:
        # the snapshot waits for that so that only the third run could change what it holds.
        assert wait_for(lambda: files[2].exists(), 60), running.output
        before = [what_is_at(f) if f.exists() else None for f in files]
        third = Run(tmp_path, root, free_port(), "third")
        assert third.wait_refused() == 1
        assert f"(pid {running.proc.pid}) is using {root}" in third.output, third.output
        assert [what_is_at(f) if f.exists() else None for f in files] == before
        assert listens(running.port)
    finally:
        for run in sorted(runs, key=lambda r: r.proc.poll() is not None):  # the running one first
            run.close()


README_MARK = "<!-- The e2e test test_scripts_run.py runs the block below as it stands. -->"
# Two small photos, and one over the 102,400 bytes up to which the server serves a picture as its
# own thumbnail: real phone photos are larger, and show only by the thumbnail the phone stores.
PHOTOS = {"red.jpg": "color=c=red:size=64x48", "blue.jpg": "color=c=blue:size=64x48",
          "noise.jpg": "nullsrc=s=640x480,geq=random(1)*255:128:128",
          # Names a phone may give, which curl's -F reads as its own syntax (";" and "," split
          # a value, "@" and "<" name a file) and a shell command as an option ("-").
          "beach, day 1; sunset.jpg": "color=c=green:size=64x48",
          "@home=1 <it's>.jpg": "color=c=white:size=64x48",
          "-front.jpg": "color=c=black:size=64x48",
          # A camera's own name, and one a phone keeps hidden: photos all the same.
          "IMG_0001.JPG": "color=c=yellow:size=64x48",
          ".hidden.jpg": "color=c=cyan:size=64x48"}
BIG_PHOTO = "noise.jpg"
# A name the server refuses (its folder separator): said by its answer, and given no thumbnail.
REFUSED_PHOTO = "back\\slash.jpg"


def again(name):
    """The name the server stores a second upload of `name` under."""
    stem, ext = os.path.splitext(name)
    return f"{stem}_1{ext}"


def readme_phone_block():
    text = (REPO / "README.md").read_text()
    after = text[text.index(README_MARK) + len(README_MARK):]
    start = after.index("```sh\n") + len("```sh\n")
    return after[start:after.index("```\n", start)]


def uploads_fit(folder):
    """The server refuses uploads that would leave 20 % or less of the file system free."""
    fs = os.statvfs(folder)
    return fs.f_bavail * 100 > fs.f_blocks * 21


def skip_unless_uploads_fit(folder):
    if not uploads_fit(folder):
        pytest.skip(f"{folder}: its file system is about 80 % full; the server refuses uploads")


@pytest.fixture
def backup_folder(tmp_path):
    """An empty folder for the backups, on a file system with room for uploads: the test's own,
    else one in /dev/shm (a tmpfs, which a busy machine's disk leaves alone)."""
    if uploads_fit(tmp_path):
        folder = tmp_path / "backup"
        folder.mkdir()
        yield folder
        return
    if not os.path.isdir("/dev/shm") or not uploads_fit("/dev/shm"):
        skip_unless_uploads_fit(tmp_path)
    folder = Path(tempfile.mkdtemp(prefix="backup", dir="/dev/shm"))
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def owner_sets_the_backup_folder(root, port, backup):
    """The desktop program's first use: the demo owner signs in and sets the backup folder; the
    owner's session."""
    owner, _ = sign_in_as_the_desktop(root)
    assert access(port, owner)["result"] is True
    answer = requests.post(f"http://127.0.0.1:{port}/quorrelapi/v1/sys", json={
        "method": "backup", "session": owner,
        "params": {"cmd": "dir", "path": str(backup)}}, timeout=60).json()
    assert answer["result"] is True, answer
    return owner


def test_the_readme_phone_uploads_photos_the_owner_lists_and_again(used_root, tmp_path,
                                                                   backup_folder):
    folder, root, port, _, _ = used_root
    photos = tmp_path / "photos"
    photos.mkdir()
    for name, source in dict(PHOTOS, **{REFUSED_PHOTO: "color=c=gray:size=64x48"}).items():
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                        source, "-frames:v", "1", "-q:v", "2", str(photos / name)],
                       check=True, timeout=60)
    assert (photos / BIG_PHOTO).stat().st_size > 102400
    backup = backup_folder
    run = Run(folder, root, port, "readme").wait_listening()
    try:
        owner = owner_sets_the_backup_folder(root, port, backup)

        env = dict(os.environ, DIR=str(root), PORT=str(port))
        for turn in ("first", "again"):
            res = subprocess.run(["bash", "-euo", "pipefail", "-c", readme_phone_block()],
                                 cwd=photos, env=env, capture_output=True, text=True,
                                 timeout=120)
            assert res.returncode == 0, res.stdout + res.stderr
            answers = [json.loads(line) for line in res.stdout.splitlines() if line]
            # access, the registration, then per photo its upload and its thumbnail's; the
            # refused one only its upload's.
            assert len(answers) == 2 + 2 * len(PHOTOS) + 1, res.stdout
            assert [a["result"] for a in answers].count(False) == 1, (turn, res.stdout)
            answers = [a for a in answers if a["result"] is True]
            assert answers[1]["data"]["uuid"] == "demo-phone", res.stdout
            stored = [a["data"]["name"] for a in answers[2::2]]
            assert sorted(stored) == sorted(PHOTOS if turn == "first" else
                                            [again(n) for n in PHOTOS]), stored
            if turn == "first":
                # The owner lists the phone's pictures, as the desktop program does.
                listed = requests.post(f"http://127.0.0.1:{port}/quorrelapi/v1/file", json={
                    "method": "list", "session": owner,
                    "params": {"path": "backup\\demo-phone\\图片"}}, timeout=60).json()
                assert listed["result"] is True, listed
                names = {entry["name"] for entry in listed["data"]["files"]}
                assert names == set(PHOTOS), listed
            # The big photo's thumbnail, fetched as the desktop's 图片 fetches it: the stored
            # thumbnail, not the server's "thumbnail not found" nor the photo itself.
            # One thumbnail per stored photo, none for the refused one.
            thumbs = [p for p in (backup / "thumb").rglob("*") if p.is_file()]
            assert len(thumbs) == len(PHOTOS) * (1 if turn == "first" else 2), thumbs
            big = BIG_PHOTO if turn == "first" else again(BIG_PHOTO)
            thumb = requests.get(f"http://127.0.0.1:{port}/quorrelapi/v1/file/thumbnail",
                                 params={"session": owner,
                                         "path": f"backup\\demo-phone\\图片\\{big}"},
                                 timeout=60)
            assert thumb.status_code == 200, (turn, thumb.status_code, thumb.text[:200])
            assert thumb.content[:2] == b"\xff\xd8", thumb.content[:40]
            assert thumb.content != (photos / BIG_PHOTO).read_bytes()
            size = subprocess.run(["identify", "-format", "%w %h", "-"], input=thumb.content,
                                  capture_output=True, check=True, timeout=60).stdout.split()
            assert max(map(int, size)) == 320, size
    finally:
        run.close()


def phone_session(root, port, uuid):
    """A phone of the demo owner signed in and registered as backup client `uuid`, as the README's
    phone does it; its session."""
    token = requests.post(control_url(root) + "/token", json={
        "uid": DEMO_OWNER, "admin": 1, "client": "android",
        "user": {"uuid": uuid, "nickname": "Demo owner"}}, timeout=30).json()["token"]
    assert access(port, token)["result"] is True
    answer = requests.post(f"http://127.0.0.1:{port}/quorrelapi/v1/backup", json={
        "method": "new", "session": token,
        "params": {"uuid": uuid, "client_name": "Demo phone", "display_name": "Demo phone"}},
        timeout=60).json()
    assert answer["result"] is True, answer
    return token


def test_the_server_s_decryption_print_stays_off_the_run_s_console(tmp_path, backup_folder):
    """The server's aes library prints "lessSize:N" on its standard output at every decryption's
    end: the run keeps it in the server's log folder, off its console, and still passes on the
    server's other lines, its last one ("### Stop brevane service !") whole and last."""
    if not (BUILD_DIR / "build.ninja").exists():
        pytest.skip(f"{BUILD_DIR} is not a configured build folder")
    # A root of its own: a root's backup folder, once set, stays.
    root, port = tmp_path / "run", free_port()
    run = Run(tmp_path, root, port, "prints").wait_listening()
    try:
        owner_sets_the_backup_folder(root, port, backup_folder)
        api = f"http://127.0.0.1:{port}/quorrelapi/v1"
        phone = phone_session(root, port, "prints-phone")
        answer = requests.post(f"{api}/safebox", json={"method": "new", "session": phone},
                               timeout=60).json()
        assert answer["result"] is True, answer
        plain = os.urandom(3000)
        answer = requests.post(f"{api}/file/upload", data={
            "session": phone, "name": "s.bin", "size": str(len(plain)),
            "todir": "safebox\\prints-phone"}, files={"file": ("s.bin", plain)}, timeout=60)
        assert answer.json()["result"] is True, answer.text
        # Served decrypted: the library's final decryption printed its line.
        got = requests.get(f"{api}/file/download", params={
            "session": phone, "path": "safebox\\prints-phone\\s.bin"}, timeout=60)
        assert got.status_code == 200 and got.content == plain
        prints = root / "brevane" / "log" / "debug-prints.log"
        # 3000 bytes padded to whole blocks.
        assert wait_for(lambda: prints.exists() and "lessSize:3008\n" in prints.read_text(), 60)
    finally:
        run.close()
    console = run.output
    assert "lessSize" not in console, console
    assert console.endswith("\n" + STOP_LINE + "\n"), console[-2000:]
