"""libSkelder through its C interface: a C host (skelder_probe) loads the library by its absolute
path and runs one scenario per process against the stand-in update host.

Each test has its own private cache folder (XDG_CACHE_HOME: logs, default package folder), registry
stand-in and settings file; the host is shared by the module and its update list for appid "a" is
set by each test.
"""

import hashlib
import json
import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
from update_host_fixture import MIB, PACKAGE, PACKAGE_MD5, Host  # noqa: E402

BUILD_DIR = Path(os.environ.get("BREVANE_BUILD_DIR") or REPO / "build")
LIBRARY = BUILD_DIR / "libSkelder.so"
PROBE = BUILD_DIR / "updater" / "skelder_probe"

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")
HALF = MIB // 2
OWN = {"appid": "a", "version": "1.0.0.5", "channel": "rc2"}
LOGS_OF_SELECTION = ("appid not match...", "暂时不支持的类型", "json parse error!", "cfg read error!")
NEW_VERSION = "UPDATE_CALLBACK_NEWVERSION"
DOWNLOAD_STATUS = "UPDATE_CALLBACK_DOWNLOAD_STATUS"


def wait_until(predicate, what, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    pytest.fail(f"timed out waiting for {what}", pytrace=False)


@pytest.fixture(scope="module")
def host(tmp_path_factory):
    for path in (LIBRARY, PROBE):
        if not path.exists():
            pytest.fail(f"{path} is missing: build the targets Skelder and skelder_probe")
    h = Host(tmp_path_factory.mktemp("host"))
    yield h
    h.stop()


class Run:
    """What one probe process printed: results by step, events, strings, and its main log."""

    def __init__(self, proc_result, log_path):
        self.code = proc_result.returncode
        self.out = proc_result.stdout
        self.err = proc_result.stderr
        self.results, self.events, self.strings = {}, [], []
        for line in self.out.splitlines():
            if line.startswith("event "):
                _, name, thread, text = line.split(" ", 3)
                self.events.append((name, thread, bytes.fromhex(text).decode("utf-8")))
            elif line.startswith("bstr="):
                length, text = line[5:].split(":")
                decoded = bytes.fromhex(text).decode("utf-16-le")
                assert len(text) == int(length) * 4
                self.strings.append(decoded)
            elif "=" in line:
                step, value = line.split("=", 1)
                self.results.setdefault(step, []).append(int(value))
        self.log = log_path.read_bytes().decode("utf-8") if log_path.exists() else ""

    def statuses(self):
        return [json.loads(text) for name, _, text in self.events if name == DOWNLOAD_STATUS]


class Scenario:
    """One test's private folders and settings; runs the probe with them."""

    def __init__(self, host, base):
        self.host = host
        self.base = base
        self.cache = base / "cache"
        self.cache.mkdir(mode=0o700)
        (base / "registry").mkdir()
        self.dmi = base / "dmi"
        self.settings = {"registry_root": str(base / "registry"),
                         "updater": {"host": f"127.0.0.1:{host.https}",
                                     "ca_file": str(host.ca_file), "dmi_dir": str(self.dmi)}}
        self.download = self.cache / "a"
        self.package = self.download / f"{PACKAGE_MD5}.exe"
        self.part = Path(str(self.package) + ".part")
        self.log_path = self.cache / "update.skelder_probe.normal.log"
        for name in ("a.answer", "a.json"):
            (host.root / "pc-client-update" / name).unlink(missing_ok=True)

    def env(self):
        path = self.base / "settings.json"
        path.write_text(json.dumps(self.settings))
        path.chmod(0o600)
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        env.update(BREVANE_SETTINGS=str(path), XDG_CACHE_HOME=str(self.cache))
        return env

    def params(self, **extra):
        p = dict(OWN, configaddr=self.host.url("/pc-client-update/a.json"))
        p.update(extra)
        return json.dumps(p, ensure_ascii=False)

    def entry(self, version="1.0.0.7", **members):
        e = {"version": version, "appid": "a", "url": self.host.url("/pkg.bin"),
             "md5": PACKAGE_MD5}
        e.update(members)
        return e

    def run(self, *steps, timeout=60):
        result = subprocess.run([str(PROBE), str(LIBRARY), *steps], env=self.env(),
                                capture_output=True, text=True, timeout=timeout)
        check_sanitizers(result.stderr)
        return Run(result, self.log_path)

    def start(self, *steps):
        """A probe that waits on its standard input ("wait-stdin") while the test looks on."""
        return subprocess.Popen([str(PROBE), str(LIBRARY), *steps], env=self.env(),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def finish(self, proc, timeout=30):
        out, err = proc.communicate(timeout=timeout)
        check_sanitizers(err)
        return Run(subprocess.CompletedProcess(proc.args, proc.returncode, out, err),
                   self.log_path)


def check_sanitizers(stderr):
    for mark in SANITIZER_MARKS:
        if mark in stderr:
            pytest.fail(f"sanitizer report:\n{stderr}", pytrace=False)


@pytest.fixture
def scenario(host, tmp_path):
    return Scenario(host, tmp_path)


def test_library_exports_only_its_interface():
    out = subprocess.run(["nm", "-D", "--defined-only", str(LIBRARY)], capture_output=True,
                         text=True, check=True).stdout
    names = {line.split()[-1] for line in out.splitlines() if line.strip()}
    assert names == {"lib_skelder_initilize", "lib_skelder_checkupdate",
                     "lib_skelder_beginupdate", "lib_skelder_cancelupdate",
                     "SysAllocStringLen", "SysStringLen", "SysFreeString"}


@pytest.mark.parametrize("first, second, results, logged", [
    ("valid", "valid", [0, 101], "不允许重复初始化！"),
    ("{", "valid", [100, 101], "参数错误:{"),
    ("NULL", None, [100], "参数错误:\r\n"),
    ('{"appid":"a"}', None, [100], '参数错误:{"appid":"a"}'),
    ("[1]", None, [100], "参数错误:[1]"),
])
def test_initialise_once(scenario, first, second, results, logged):
    steps = [f"init:{scenario.params() if p == 'valid' else p}" for p in (first, second) if p]
    run = scenario.run(*steps)
    assert run.code == 0, run.err
    assert run.results["init"] == results
    assert logged in run.log


def test_default_list_address_is_on_the_update_host(scenario):
    scenario.host.answer_list([scenario.entry()])
    params = json.loads(scenario.params())
    del params["configaddr"]
    run = scenario.run(f"init:{json.dumps(params)}", "check")
    assert run.results == {"init": [0], "check": [0]}
    lists = [r for r in scenario.host.requests() if "/pc-client-update/" in r["head"]]
    assert lists[-1]["listener"] == "https"
    assert lists[-1]["head"].startswith("GET /pc-client-update/a.json HTTP/1.1\r\n")


def test_check_returns_the_first_eligible_entry_as_a_string(scenario):
    scenario.host.answer_list([scenario.entry(des='修复"1"', cmdpar="/S"),
                               scenario.entry(version="1.0.0.9")])
    run = scenario.run(f"init:{scenario.params()}", "check", "check-nobstr")
    assert run.results == {"init": [0], "check": [0, 0]}
    expected = ('{"cmdpar":"/S","des":"修复\\"1\\"","filepath":"%s","force":false,'
                '"updateStatus":0,"verison":"1.0.0.7"}\n' % scenario.package)
    assert run.strings == [expected]
    assert run.events == []


SELECTION = [
    # (what, list or answer, extra parameters, DMI attributes, selected version or None, log)
    ("own version", ["1.0.0.5"], {}, {}, None, None),
    ("type 1 only", [{"type": 1}], {}, {}, None, "暂时不支持的类型:1"),
    ("minversion equal", [{"minversion": "1.0.0.5"}, "1.0.0.9"], {}, {}, "1.0.0.9", None),
    ("minversion unparsable", [{"minversion": "zz"}], {}, {}, "1.0.0.7", None),
    ("maxversion equal", [{"maxversion": "1.0.0.5"}, "1.0.0.9"], {}, {}, "1.0.0.9", None),
    ("maxversion unparsable", [{"maxversion": "zz"}, "1.0.0.9"], {}, {}, "1.0.0.9", None),
    ("other appid", [{"appid": "b"}], {}, {}, None, "appid not match..."),
    ("HTML page", "<html><body>502</body></html>", {}, {}, None, "json parse error!"),
    ("object", {"a": 1}, {}, {}, None, "json parse error!"),
    ("empty answer", "", {}, {}, None, "cfg read error!"),
    ("host down", ["1.0.0.7"], {"configaddr": "http://127.0.0.1:1/pc-client-update/a.json"},
     {}, None, "cfg read error!"),
    ("machine type matches", [{"mt": "*AB*"}], {}, {"product_name": "xaby"}, "1.0.0.7", None),
    ("machine type differs", [{"mt": "Z*"}], {}, {"product_name": "xaby"}, None, None),
    ("channel list", [{"channel": "beta;RC*"}], {}, {}, "1.0.0.7", None),
    ("channel differs", [{"channel": "beta"}, "1.0.0.9"], {}, {}, "1.0.0.9", None),
    ("no url", [{"url": ""}, "1.0.0.9"], {}, {}, "1.0.0.9", None),
    ("no md5", [{"md5": ""}, "1.0.0.9"], {}, {}, "1.0.0.9", None),
    ("short own version", [{"version": "1.2.0.0"}], {"version": "1.2"}, {}, "1.2.0.0", None),
    ("404 with a list", ("404", ["1.0.0.7"]), {}, {}, "1.0.0.7", None),
    ("odd elements and members", [1, "x", None, {"force": "yes", "type": "1", "des": ["d"]}],
     {}, {}, "1.0.0.7", None),
]


@pytest.mark.parametrize("what, answer, extra, dmi, selected, logged", SELECTION,
                         ids=[case[0] for case in SELECTION])
def test_selection(scenario, what, answer, extra, dmi, selected, logged):
    status = 200
    if isinstance(answer, tuple):
        status, answer = int(answer[0]), answer[1]
    if isinstance(answer, list):
        answer = [scenario.entry(e) if isinstance(e, str)
                  else scenario.entry(**e) if isinstance(e, dict) else e for e in answer]
    scenario.host.answer_list(answer, status)
    if dmi:
        scenario.dmi.mkdir()
        for name, value in dmi.items():
            (scenario.dmi / name).write_text(value + "\n")
    run = scenario.run(f"init:{scenario.params(**extra)}", "check")
    if selected is None:
        # No list to read is a failed check, not "no update".
        unread = logged in ("json parse error!", "cfg read error!")
        assert run.results["check"] == [106 if unread else 103]
        assert run.strings == []
    else:
        assert run.results["check"] == [0]
        chosen = json.loads(run.strings[0])
        assert chosen["verison"] == selected
        assert (chosen["force"], chosen["cmdpar"], chosen["des"]) == (False, "", "")
    for text in LOGS_OF_SELECTION:
        if logged is None or not logged.startswith(text):
            assert text not in run.log, f"{what}: unexpected {text}"
    if logged:
        assert logged in run.log


def test_package_present_in_any_case_of_md5(scenario):
    scenario.host.answer_list([scenario.entry(md5=PACKAGE_MD5.upper())])
    scenario.download.mkdir(mode=0o700)
    scenario.package.write_bytes(PACKAGE)
    before = len(scenario.host.package_requests())
    run = scenario.run(f"init:{scenario.params()}", "check", "begin")
    assert json.loads(run.strings[0])["updateStatus"] == 2
    assert run.results["begin"] == [105]
    assert run.events == []
    assert len(scenario.host.package_requests()) == before


def progress(k):
    return {"complete": 131072 * k, "status": 1, "total": MIB}


def test_download_reports_each_chunk_then_verifies(scenario):
    scenario.host.answer_list([scenario.entry()])
    before = len(scenario.host.package_requests())
    run = scenario.run(f"init:{scenario.params()}", "check", "begin", "begin")
    assert run.results["begin"] == [0, 105]
    texts = [text for name, _, text in run.events]
    assert texts == [json.dumps(progress(k), separators=(",", ":")) + "\n" for k in range(1, 8)] \
        + ['{"complete":917504,"status":2,"total":1048576}\n']
    assert {thread for _, thread, _ in run.events} == {"main"}
    assert hashlib.md5(scenario.package.read_bytes()).hexdigest() == PACKAGE_MD5
    assert not scenario.part.exists()
    assert len(scenario.host.package_requests()) == before + 1


def test_nothing_selected_sends_nothing(scenario):
    run = scenario.run(f"init:{scenario.params()}", "begin")
    assert run.results["begin"] == [103]
    assert run.events == []


@pytest.mark.parametrize("url, log, events", [
    ("/pkg.bin?wrong=1", "MD5不匹配", [{"complete": 917504, "status": 3, "total": MIB}]),
    ("http://127.0.0.1:1/pkg.bin", None, [{"status": 3}]),
    ("/pkg.bin?redirect=301,302,303,302,301", None, [{"status": 3}]),
])
def test_failed_download(scenario, url, log, events):
    if url.startswith("/"):
        url = scenario.host.url(url)
    scenario.host.answer_list([scenario.entry(url=url)])
    run = scenario.run(f"init:{scenario.params()}", "check", "begin")
    assert run.results["begin"] == [104]
    statuses = run.statuses()
    assert statuses[-len(events):] == events
    if events == [{"status": 3}]:
        assert statuses == events
    if log:
        assert log in run.log
    # Nothing of a failed download is kept: a whole answer with the wrong digest cannot become
    # the package by resuming it.
    assert not scenario.part.exists()
    assert not scenario.package.exists()


def test_old_package_file_is_replaced(scenario):
    scenario.host.answer_list([scenario.entry()])
    scenario.download.mkdir(mode=0o700)
    scenario.package.write_bytes(b"an older build")
    run = scenario.run(f"init:{scenario.params()}", "check", "begin")
    assert run.results["begin"] == [0]
    assert scenario.package.read_bytes() == PACKAGE
    assert not Path(str(scenario.package) + ".delete").exists()


@pytest.mark.parametrize("query, written, range_header", [
    ("", HALF, "Range:bytes=524288-"),
    ("?norange=1", HALF, "Range:bytes=524288-"),
])
def test_breakpoint_resumes_the_partial_file(scenario, query, written, range_header):
    scenario.host.answer_list([scenario.entry(url=scenario.host.url("/pkg.bin" + query))])
    scenario.download.mkdir(mode=0o700)
    scenario.part.write_bytes(PACKAGE[:written])
    run = scenario.run(f"init:{scenario.params(breakpoint=True)}", "check", "begin")
    assert run.results["begin"] == [0]
    assert range_header in scenario.host.package_requests()[-1]["head"].split("\r\n")
    assert hashlib.md5(scenario.package.read_bytes()).hexdigest() == PACKAGE_MD5
    assert not scenario.part.exists()


def test_breakpoint_with_a_complete_partial_file_starts_again(scenario):
    scenario.host.answer_list([scenario.entry()])
    scenario.download.mkdir(mode=0o700)
    scenario.part.write_bytes(PACKAGE)
    run = scenario.run(f"init:{scenario.params(breakpoint=True)}", "check", "begin", "begin")
    assert run.results["begin"] == [104, 0]
    first, second = (r["head"].split("\r\n") for r in scenario.host.package_requests()[-2:])
    assert "Range:bytes=1048576-" in first
    assert "Range:bytes=0-" in second, "the partial file should be gone after the 416"
    assert "416" in run.log
    assert hashlib.md5(scenario.package.read_bytes()).hexdigest() == PACKAGE_MD5


@pytest.fixture
def small_disk(scenario):
    """The package folder on its own 16 MiB tmpfs; unmounted at the end."""
    scenario.download.mkdir(mode=0o700)
    res = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m,mode=0700", "tmpfs",
                          str(scenario.download)], capture_output=True, text=True,
                         stdin=subprocess.DEVNULL)
    if res.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here (needs root): {res.stderr.strip()}")
    yield scenario.download
    subprocess.run(["umount", "-l", str(scenario.download)], capture_output=True)


def disk_state(folder):
    st = os.statvfs(folder)
    return sorted(p.name for p in folder.iterdir()), st.f_bfree, st.f_ffree


GARBAGE = 200 * MIB


@pytest.mark.parametrize("query, size, log", [
    # The list gives the package's size: the head's Content-Length is more, or the body is.
    (f"garbage={GARBAGE}", MIB, "download of 209715200 bytes refused"),
    (f"garbage={GARBAGE}&nolength=1", MIB, "download stopped past 1048576 bytes"),
    # No size in the list: an announced body larger than the disk is not started, an unannounced
    # one fills the disk and its part goes.
    (f"garbage={GARBAGE}", None, "no room for 209715200 bytes"),
    (f"garbage={GARBAGE}&nolength=1", None, "write failed"),
    # The right length with the wrong bytes.
    ("wrong=1", MIB, "MD5不匹配"),
])
def test_garbage_package_leaves_the_disk_as_it_was(scenario, small_disk, query, size, log):
    members = {"url": scenario.host.url(f"/pkg.bin?{query}")}
    if size is not None:
        members["size"] = size
    scenario.host.answer_list([scenario.entry(**members)])
    before = disk_state(small_disk)
    run = scenario.run(f"init:{scenario.params(breakpoint=True)}", "check", "begin", timeout=120)
    assert run.results["begin"] == [104]
    assert run.statuses()[-1]["status"] == 3
    assert disk_state(small_disk) == before
    assert log in run.log
    # The right package still fits and comes whole.
    scenario.host.answer_list([scenario.entry(size=MIB)])
    again = scenario.run(f"init:{scenario.params(breakpoint=True)}", "check", "begin")
    assert again.results["begin"] == [0]
    assert hashlib.md5(scenario.package.read_bytes()).hexdigest() == PACKAGE_MD5


@pytest.mark.parametrize("breakpoint", [False, True])
def test_cancel_from_another_thread(scenario, breakpoint):
    slow = scenario.host.url("/pkg.bin?rate=1048576")
    scenario.host.answer_list([scenario.entry(url=slow)])
    params = scenario.params(breakpoint=breakpoint)
    run = scenario.run(f"init:{params}", "check", "cancel-after:300", "begin")
    assert run.results["begin"] == [104]
    assert run.results["cancel"] == [0]
    assert run.statuses()[-1]["status"] == 3
    assert scenario.part.exists() == breakpoint
    assert not scenario.package.exists()
    if breakpoint:
        assert 0 < scenario.part.stat().st_size < MIB
    again = scenario.run(f"init:{params}", "check", "begin")
    assert again.results["begin"] == [0]
    assert hashlib.md5(scenario.package.read_bytes()).hexdigest() == PACKAGE_MD5


def automatic(scenario, **extra):
    return scenario.params(autocheck=True, autoCheckDelay=0, autodownload=True, **extra)


def test_automatic_check_downloads_and_reports(scenario):
    scenario.host.answer_list([scenario.entry()])
    run = scenario.run(f"init:{automatic(scenario)}", "wait-event")
    assert run.results["init"] == [0]
    [(name, thread, text)] = run.events
    assert (name, thread) == (NEW_VERSION, "other")
    assert json.loads(text)["updateStatus"] == 2
    assert hashlib.md5(scenario.package.read_bytes()).hexdigest() == PACKAGE_MD5
    assert "check new version:1.0.0.7" in run.log


def test_automatic_check_keeps_a_present_package(scenario):
    scenario.host.answer_list([scenario.entry()])
    scenario.download.mkdir(mode=0o700)
    scenario.package.write_bytes(PACKAGE)
    before = len(scenario.host.package_requests())
    run = scenario.run(f"init:{automatic(scenario)}", "wait-event")
    [(name, _, text)] = run.events
    assert name == NEW_VERSION and json.loads(text)["updateStatus"] == 2
    assert len(scenario.host.package_requests()) == before


def test_automatic_download_failure_sends_nothing(scenario):
    scenario.host.answer_list([scenario.entry(url=scenario.host.url("/pkg.bin?wrong=1"))])
    proc = scenario.start(f"init:{automatic(scenario)}", "wait-stdin")
    wait_until(lambda: scenario.log_path.exists() and
               "update failed!" in scenario.log_path.read_bytes().decode("utf-8"),
               "update failed!")
    run = scenario.finish(proc)
    assert run.code == 0
    assert run.events == []


def test_no_check_thread_without_autocheck(scenario):
    run = scenario.run("threads", f"init:{scenario.params(autodownload=True)}", "threads")
    before, after = run.results["threads"]
    assert after == before


def test_exit_while_the_check_thread_waits(scenario):
    params = scenario.params(autocheck=True, autoCheckDelay=1)
    run = scenario.run(f"init:{params}", "threads", timeout=20)
    assert run.code == 0
    assert run.results["init"] == [0]


def test_exit_during_an_automatic_download(scenario):
    scenario.host.answer_list([scenario.entry(url=scenario.host.url("/pkg.bin?rate=65536"))])
    before = len(scenario.host.package_requests())
    proc = scenario.start(f"init:{automatic(scenario)}", "wait-stdin")
    wait_until(lambda: len(scenario.host.package_requests()) > before, "the package request")
    run = scenario.finish(proc, timeout=20)
    assert run.code == 0
    assert run.events == []
    assert not scenario.package.exists()


def test_exit_during_a_download_on_a_host_thread(scenario):
    """A host that ends while one of its threads downloads (as a program quit mid-download does):
    the download ends cancelled before the library goes, and what it wrote can be resumed."""
    scenario.host.answer_list([scenario.entry(url=scenario.host.url("/pkg.bin?rate=131072"))])
    params = scenario.params(breakpoint=True)
    run = scenario.run(f"init:{params}", "check", "begin-aside", "wait-progress", timeout=30)
    assert run.code == 0, run.err
    assert run.statuses()[0]["status"] == 1
    assert not scenario.package.exists()
    written = scenario.part.read_bytes()
    assert 0 < len(written) < MIB and written == PACKAGE[:len(written)]
