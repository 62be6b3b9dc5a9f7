"""brevane as a process: the service commands, the start-up sequence and its log, the wake-up
values in the registry, and the starts that must fail."""

import contextlib
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import time

import pytest

from conftest import (BREVANE, BUILD_DIR, PRODUCT_KEY, START_TIMEOUT, check_sanitizers, free_port,
                      wait_until)

NOT_INSTALLED = "Get brevane service status error: the service is not installed \n"
BANNER_TOP = "++++++++++++++++++ brevane +++++++++++++++++"


def fixture_sn(smbios_fixture):
    return hashlib.sha256(smbios_fixture.expected["serial"].encode()).hexdigest()


@pytest.fixture
def wake_host(brevane_root):
    """A cloud host nobody answers on: the record keeps its defaults (port "5301")."""
    brevane_root.settings["cloud"] = {"scheme": "http", "host": "127.0.0.1",
                                      "port": free_port()}
    return "127.0.0.1"


@pytest.fixture
def prepared(brevane_root, wake_host):
    """Settings and BrevaneWorkdir written, for commands run with brevane.run."""
    brevane_root.write_settings()
    brevane_root.set_workdir()
    return brevane_root


def registry_values(root):
    res = root.regtool("list", "HKLM", PRODUCT_KEY, check=False)
    if res.returncode != 0:
        return {}
    return json.loads(res.stdout)


def registry_snapshot(root):
    """Every registry file's bytes and modification time."""
    out = {}
    for dirpath, _, files in os.walk(root.registry):
        for name in files:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                out[path] = (f.read(), os.stat(path).st_mtime_ns)
    return out


def service_pid(root):
    try:
        return int((root.path / "services" / "Brevane" / "pid").read_text().strip() or 0)
    except (FileNotFoundError, ValueError):
        return 0


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] != "Z"
    except FileNotFoundError:
        return False


def log_text(root):
    try:
        return root.log_file.read_text(errors="replace")
    except FileNotFoundError:
        return ""


def assert_in_order(text, parts):
    at = 0
    for part in parts:
        found = text.find(part, at)
        assert found >= 0, f"{part!r} missing after offset {at}:\n{text}"
        at = found + len(part)


def listening_line(port):
    return f"Brevane listening on http 127.0.0.1:{port}"


# ---- The command table ----

def test_service_commands_in_order(brevane, prepared):
    root = prepared

    def run(*args, code, out):
        res = brevane.run(*args)
        assert (res.stdout, res.returncode) == (out, code), (args, res.stderr)

    run("status", code=1, out=NOT_INSTALLED)
    run("uninstall", code=1, out=NOT_INSTALLED)
    run("install", code=0, out="Install brevane service success ! \n")
    run("install", code=1, out="Install brevane service error: service Brevane already exists \n")
    run("status", code=1, out="Service brevane not running \n")
    run("start", code=0, out="Start brevane service success ! \n")
    run("start", code=0, out="Start brevane service success ! \n")
    wait_until(lambda: listening_line(root.port) in log_text(root), START_TIMEOUT,
               "the listening line")
    run("status", code=0, out="Service brevane running \n")

    # A child that dies without saying "stopped" is started again, banner and all.
    first = service_pid(root)
    assert first and alive(first)
    os.kill(first, signal.SIGKILL)
    wait_until(lambda: service_pid(root) not in (0, first) and alive(service_pid(root)),
               START_TIMEOUT, "a restarted service process")
    wait_until(lambda: log_text(root).count(BANNER_TOP) == 2, START_TIMEOUT, "a second banner")
    second = service_pid(root)

    run("stop", code=0, out="Stop brevane service success ! \n")
    assert not alive(second)
    run("stop", code=0, out="Stop brevane service success ! \n")
    run("status", code=1, out="Service brevane not running \n")
    assert root.workdir.is_dir()
    # Finding the work folder says where it came from first.
    res = brevane.run("uninstall", "clean")
    assert res.returncode == 0
    assert res.stdout.endswith("\nUninstall brevane service success ! \n")
    assert not root.workdir.exists()
    run("uninstall", code=1, out=NOT_INSTALLED)


def test_uninstall_keeps_the_work_folder_without_clean(brevane, prepared):
    prepared.workdir.mkdir()
    (prepared.workdir / "keep.txt").write_text("x")
    assert brevane.run("install").returncode == 0
    res = brevane.run("uninstall", "foo")
    assert (res.stdout, res.returncode) == ("Uninstall brevane service success ! \n", 0)
    assert (prepared.workdir / "keep.txt").read_text() == "x"


def test_uninstall_clean_never_follows_symlinks(brevane, prepared, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "precious.txt").write_text("keep")
    prepared.workdir.mkdir()
    (prepared.workdir / "link").symlink_to(outside)
    assert brevane.run("install").returncode == 0
    assert brevane.run("remove", "clean").returncode == 0
    assert not prepared.workdir.exists()
    assert (outside / "precious.txt").read_text() == "keep"


@pytest.mark.parametrize("args", [(), ("service",), ("Install",)], ids=["none", "service",
                                                                        "Install"])
def test_other_words_run_the_server(brevane, brevane_root, wake_host, args):
    server = brevane.start(*args)
    server.wait_for_log(listening_line(brevane_root.port))
    assert server.stop() == 0
    assert server.stdout().endswith("### Stop brevane service !\n")


# ---- Start-up from a console ----

def test_console_start_log_order_and_registry(brevane, brevane_root, wake_host, smbios_fixture):
    sn = fixture_sn(smbios_fixture)
    server = brevane.start()
    server.wait_for_log(listening_line(brevane_root.port))
    assert server.stop(signal.SIGINT) == 0
    assert server.stdout().endswith("### Stop brevane service !\n")
    log = server.log()
    assert_in_order(log, [
        BANNER_TOP,
        "Brevane workdir:",
        '[SMBIOS] Read bios info: {"SN":"' + sn + '"',
        "Registry needs update, old host: , port: , sn: \n",
        f"Write registry success, host: {wake_host}, port: 5301, sn: {sn}\n",
        "Init config db success:",
        "Init backup tables failed: backup db path nil",
        "Init backup tables failed: backup db path nil",
        "Init safebox client from db failed: backup db path nil",
        "Brevane service running ...",
        "Brevane service exit !",
        listening_line(brevane_root.port),
    ])
    # A first start, with no backup root yet, is normal: no error line.
    assert not [line for line in log.splitlines() if " [E] " in line], log
    assert registry_values(brevane_root) == {
        "BrevaneWorkdir": str(brevane_root.path), "WakeServerHostName": wake_host,
        "WakeServerPort": "5301", "BiosSn": sn}

    before = registry_snapshot(brevane_root)
    again = brevane.start(write_settings=False, set_workdir=False)
    wait_until(lambda: again.log().count(listening_line(brevane_root.port)) == 2, START_TIMEOUT,
               "the second listening line")
    assert again.stop(signal.SIGTERM) == 0
    assert f"Registry is exist, host: {wake_host}, port: 5301, sn: {sn}\n" in again.log()
    assert registry_snapshot(brevane_root) == before


def test_install_preload_writes_the_wake_up_values(brevane, prepared, wake_host, smbios_fixture):
    sn = fixture_sn(smbios_fixture)
    res = brevane.run("install", "preload")
    assert res.returncode == 0
    lines = res.stdout.splitlines(keepends=True)
    assert lines[-1] == "Install brevane service success ! \n"
    assert f"Write registry success, sn: {sn}, host: {wake_host}, port: 5301" in res.stdout
    values = registry_values(prepared)
    assert (values["BiosSn"], values["WakeServerHostName"], values["WakeServerPort"]) == \
        (sn, wake_host, "5301")


# ---- Starts that fail ----

def no_aes_library(root, tmp_path):
    """A copy of brevane in a folder whose libs/ holds only smbios.so."""
    folder = tmp_path / "bin"
    (folder / "libs").mkdir(parents=True)
    shutil.copy2(BREVANE, folder / "brevane")
    shutil.copy2(BUILD_DIR / "libs" / "smbios.so", folder / "libs" / "smbios.so")
    return folder / "brevane", [
        "[AESCrypto] Load lib aes error:", "Init crypto error:  ", "Init program error:"]


def missing_smbios_table(root, tmp_path):
    root.settings["smbios_table"] = str(tmp_path / "no-such-table.bin")
    return BREVANE, ["[SMBIOS] Read bios info error: Lib smbios init error:"] * 10 + [
        "[SMBIOS] Read bios info timeout", "Init bios error:  Read bios info timeout"]


def garbage_config_database(root, tmp_path):
    db = root.workdir / "db"
    db.mkdir(parents=True, mode=0o700)
    (db / "pellory_varnek_v1.db").write_bytes(b"this is not a database" * 100)
    os.chmod(db / "pellory_varnek_v1.db", 0o600)
    return BREVANE, ["Init database/table error:", "Init program error:"]


def port_taken(root, tmp_path):
    return BREVANE, ["Run http error:", "Brevane API panic: panic"]


@pytest.mark.parametrize("prepare", [
    no_aes_library, missing_smbios_table, garbage_config_database, port_taken,
], ids=lambda f: f.__name__)
def test_failed_start_ends_the_console_run(brevane_root, wake_host, tmp_path, prepare):
    program, messages = prepare(brevane_root, tmp_path)
    brevane_root.write_settings()
    brevane_root.set_workdir()
    with contextlib.ExitStack() as stack:
        if prepare is port_taken:
            blocker = stack.enter_context(socket.socket())
            blocker.bind(("127.0.0.1", brevane_root.port))
            blocker.listen()
        res = subprocess.run([str(program)], capture_output=True, env=brevane_root.env(),
                             cwd=brevane_root.path, timeout=60, stdin=subprocess.DEVNULL)
    check_sanitizers(res.stderr.decode(errors="replace"), prepare.__name__)
    assert res.returncode == 1, res.stderr
    log = log_text(brevane_root)
    assert_in_order(log, messages)
    if prepare is missing_smbios_table:
        stamps = [line[:23] for line in log.splitlines()
                  if "[SMBIOS] Read bios info error:" in line]
        first, last = (time.mktime(time.strptime(s[:19], "%Y/%m/%d %H:%M:%S")) for s in
                       (stamps[0], stamps[-1]))
        assert 7 <= last - first <= 12
    if prepare is no_aes_library:
        assert "BiosSn" not in registry_values(brevane_root)
    assert listening_line(brevane_root.port) not in log or prepare is port_taken


def test_failed_start_under_the_service_manager_is_not_running(brevane, prepared):
    with socket.socket() as blocker:
        blocker.bind(("127.0.0.1", prepared.port))
        blocker.listen()
        assert brevane.run("install").returncode == 0
        assert brevane.run("start").returncode == 0
        wait_until(lambda: "Brevane API panic: panic" in log_text(prepared), START_TIMEOUT,
                   "the panic line")
        wait_until(lambda: brevane.run("status").returncode == 1, 10, "status not running")
        state = (prepared.path / "services" / "Brevane" / "state").read_text()
        assert state.strip() == "stopped 1"
        # No restart: a failed start is not a crash.
        time.sleep(1.5)
        assert log_text(prepared).count(BANNER_TOP) == 1
    assert brevane.run("uninstall").returncode == 0


def test_preload_without_identity_still_installs(brevane, brevane_root, wake_host, tmp_path):
    brevane_root.settings["smbios_table"] = str(tmp_path / "missing.bin")
    brevane_root.write_settings()
    brevane_root.set_workdir()
    before = registry_snapshot(brevane_root)
    res = brevane.run("install", "preload")
    assert res.returncode == 0
    assert "Install brevane service success" not in res.stdout
    assert "Init bios error:  Read bios info timeout" in res.stdout
    assert registry_snapshot(brevane_root) == before
    res = brevane.run("status")
    assert (res.stdout, res.returncode) == ("Service brevane not running \n", 1)
