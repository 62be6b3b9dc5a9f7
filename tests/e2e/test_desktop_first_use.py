"""First use of the desktop program against the real brevane and the stand-in cloud: after the
sign-in button, the access PIN (set, switched off, queried) and the backup folder (submitted,
refused by the server, already set). The Qt side runs in first_use_live_qtest; this side prepares
the server and reads the cloud's and the usage library's records."""

import json
import shutil
import subprocess

import pytest

from conftest import check_sanitizers
from desktop_fixture import RUN_TIMEOUT, desktop, program_path  # noqa: F401

PROGRAM = "desktop/shell/signin/first_use_live_qtest"
PIN_MODIFY = "v2/device/pin/modify"


def prepare(desktop, tmp_path):
    """Settings for the sign-in button's flow and a usage record; starts brevane."""
    usage = tmp_path / "wendrik.jsonl"
    desktop.root.settings.update({
        "realm": f"127.0.0.1:{desktop.cloud.control_port}",
        "kestrum_script": "4001|ann", "kestrum_record": str(tmp_path / "kestrum.jsonl"),
        "wendrik_record": str(usage)})
    desktop.start()
    desktop.cloud.clear(record=True)
    return usage


def usage_events(path):
    if not path.exists():
        return []
    calls = [json.loads(line) for line in path.read_text().splitlines()]
    return [c["args"] for c in calls if c["call"] == "trackEvent2"]


def run_slot(desktop, slot, **env):
    res = desktop.run(PROGRAM, slot, **env)
    assert res.returncode == 0, res.output
    return res


def pin_requests(desktop):
    return [r for r in desktop.cloud.requests()
            if r["endpoint"] in ("v2/device/pin", PIN_MODIFY)]


def test_pin_on_a_new_configuration(desktop, tmp_path):
    usage = prepare(desktop, tmp_path)
    res = run_slot(desktop, "pinOnNewConfiguration")

    pins = pin_requests(desktop)
    # The quiet switch-off, one set (the second press sent nothing), the switch-off.
    assert [(r["method"], r["endpoint"]) for r in pins] == [("POST", PIN_MODIFY)] * 3
    off, pin_set, off_again = (r["form"] for r in pins)
    for form in (off, off_again):
        assert form["salt"] == [""] and form["key"] == [""]
    assert set(pin_set) == {"token", "sn", "salt", "key"}
    assert all(v[0] for v in pin_set.values())
    # The PIN itself reached neither the cloud nor the log.
    assert "123456" not in json.dumps(desktop.cloud.requests(), ensure_ascii=False)
    assert "123456" not in res.output
    events = [e for e in usage_events(usage) if e[1] == "pin_set"]
    assert len(events) == 1
    assert events[0][0] == "srvaction" and events[0][5] == [["3", "设置pin码"]]


def test_pin_is_queried_on_an_existing_configuration(desktop, tmp_path):
    prepare(desktop, tmp_path)
    run_slot(desktop, "pinQueryOnExistingConfiguration")
    assert [(r["method"], r["endpoint"]) for r in pin_requests(desktop)] == [
        ("GET", "v2/device/pin")]


def test_folder_accepted_opens_the_main_window(desktop, tmp_path):
    usage = prepare(desktop, tmp_path)
    run_slot(desktop, "folderAccepted")
    moves = [e for e in usage_events(usage) if e[1] == "move_dir"]
    assert len(moves) == 1
    assert moves[0][0] == "srvaction" and moves[0][5] == [["3", "修改备份目录"]]


def test_root_set_by_another_session_is_refused(desktop, tmp_path):
    prepare(desktop, tmp_path)
    desktop.sign_in(uid="1001")
    run_slot(desktop, "rootSetMeanwhile")


def test_server_with_a_root_leads_straight_to_the_main_window(desktop, tmp_path):
    usage = prepare(desktop, tmp_path)
    session = desktop.sign_in(uid="1001")
    answer = desktop.api.request("POST", "/quorrelapi/v1/sys", {
        "method": "backup", "session": session,
        "params": {"cmd": "dir", "path": str(desktop.root.home)}}).json()
    assert answer["result"] is True, answer
    run_slot(desktop, "serverHasRoot")
    assert not [e for e in usage_events(usage) if e[1] == "move_dir"]


def mounting_allowed(folder):
    unshare = shutil.which("unshare")
    if unshare is None:
        return False
    probe = subprocess.run([unshare, "-rm", "mount", "-t", "tmpfs", "tmpfs", str(folder)],
                           capture_output=True, timeout=30)
    return probe.returncode == 0


def test_mount_root_gets_the_product_folder(desktop, tmp_path):
    mount = tmp_path / "mnt"
    mount.mkdir()
    if not mounting_allowed(mount):
        pytest.skip("no user and mount namespaces here")
    prepare(desktop, tmp_path)
    # The program runs in a mount namespace of its own with a tmpfs at `mount`; brevane only
    # stores the path it is given.
    script = 'mount -t tmpfs tmpfs "$1" && shift && exec "$@"'
    cmd = ["unshare", "-rm", "sh", "-c", script, "sh", str(mount), str(program_path(PROGRAM)),
           "mountRootFolder"]
    env = desktop.env(TESSALY_TEST_MOUNT_ROOT=str(mount))
    res = subprocess.run(cmd, capture_output=True, env=env, timeout=RUN_TIMEOUT,
                         stdin=subprocess.DEVNULL)
    output = res.stdout.decode("utf-8", "replace") + res.stderr.decode("utf-8", "replace")
    check_sanitizers(output, "first_use_live_qtest")
    assert res.returncode == 0, output
    assert "SKIP" not in output
