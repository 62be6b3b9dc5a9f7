"""Signing out of the main window (main_widget_sign_out_live_qtest) against the real brevane and
the stand-in cloud, signed in through the real sign-in window: keeping and deleting the data, a
stopped server that must not leave the window covered, a cloud that is down and must not be
reported after the server deleted the data, and a backup-root move cut off by a crash that the
signed-in window offers to continue and then sees to its end."""

import os
import sqlite3
import time

import pytest
import requests

import test_desktop_live_restart as live_restart
from conftest import wait_until
from desktop_fixture import desktop  # noqa: F401  (makes the fixture visible)
from file_fixture import FileWorld
from test_desktop_sign_out import backup_root

LIVE = "desktop/shell/main_widget_sign_out_live_qtest"
UID = "4001"
UNBIND_LOG = "### Admin request unbind device, clean: "
SUBSCRIBER_LOG = "New event subscriber:"


@pytest.fixture
def signed(desktop):
    """The desktop world with the sign-in window's realm and account script; brevane running."""
    desktop.root.settings.update({
        "realm": f"127.0.0.1:{desktop.cloud.control_port}", "kestrum_script": f"{UID}|Ann"})
    desktop.start()
    desktop.cloud.clear(record=True)
    return desktop


def env(desktop, **extra):
    return dict(extra, TESSALY_TEST_CONTROL_PORT=str(desktop.cloud.control_port))


def run_slot(desktop, slot, **extra):
    res = desktop.run(LIVE, slot, **env(desktop, **extra))
    assert res.returncode == 0, res.output
    return res


@pytest.mark.parametrize("clean", [0, 1])
def test_sign_out_through_server_and_cloud(signed, clean):
    """The slot checks the window's reset and the cloud's record; the server's log shows the
    unbind and, over the 5 s the program stays afterwards (not the 45 s of a full check), no
    event channel opened again."""
    run_slot(signed, "signOutThroughServerAndCloud", TESSALY_TEST_CLEAN=str(clean))
    log = signed.server.log()
    assert log.count(UNBIND_LOG) == 1 and f"{UNBIND_LOG}{clean}" in log
    unbound_at = log.index(UNBIND_LOG)
    assert SUBSCRIBER_LOG in log[:unbound_at]  # the sign-in's channel: the check below can fail
    assert SUBSCRIBER_LOG not in log[unbound_at:]
    assert len(signed.cloud.requests("v1/user/unbind")) == 1
    if clean:
        wait_until(lambda: backup_root(signed) == [], 30, "the backup root to be forgotten")
    else:
        assert backup_root(signed) != []


def test_sign_out_with_server_stopped(signed, monkeypatch):
    monkeypatch.setattr(live_restart, "LIVE", LIVE)
    slot = live_restart.LiveSlot(signed, "signOutWithServerStopped", **env(signed))
    try:
        slot.expect("signed-in")
        signed.server.stop()
        slot.finish()
    finally:
        slot.close()
    assert UNBIND_LOG not in signed.server.log()
    # The cloud is asked first; the server's refusal is what the window reports.
    assert len(signed.cloud.requests("v1/user/unbind")) == 1


def enter_backups(store, names):
    """Client folders with a file each, entered in the backup index as the server's own."""
    for uuid in names:
        folder = store / "backup" / uuid
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "p.jpg").write_bytes(os.urandom(1024))
    index = store / "db" / "varnek_backup_v1.db"
    wait_until(lambda: FileWorld._has_table(index, "tb_backup_clients"), 30, "the backup index")
    with sqlite3.connect(index, timeout=10) as conn:
        conn.executemany(
            "INSERT INTO tb_backup_clients (uid, uuid, dir, name, create_at) "
            "VALUES (?, ?, ?, ?, ?)",
            [(UID, uuid, str(store / "backup").replace("/", "\\"), uuid, int(time.time()))
             for uuid in names])
    conn.close()


@pytest.mark.parametrize("clean", [0, 1])
def test_sign_out_with_cloud_down(signed, monkeypatch, clean):
    """The slot checks the window, the session and the disk after the refused try and after the
    one with the cloud back; the server is asked once, after the cloud said yes."""
    monkeypatch.setattr(live_restart, "LIVE", LIVE)
    slot = live_restart.LiveSlot(signed, "signOutWithCloudDown",
                                 **env(signed, TESSALY_TEST_CLEAN=str(clean)))
    try:
        slot.expect("signed-in")
        enter_backups(signed.root.home / "store", ("u1", "u2", "u3"))
        (signed.root.home / "backups-made").write_text("")
        slot.finish()
    finally:
        slot.close()
    log = signed.server.log()
    assert log.count(UNBIND_LOG) == 1 and f"{UNBIND_LOG}{clean}" in log
    forms = [r["form"] for r in signed.cloud.requests("v1/user/unbind")]
    assert len(forms) >= 2 and all(f["clean"] == [str(clean)] for f in forms), forms


def make_backup(store):
    """Enough folders and bytes that a move is still running when the first file arrives. The
    move takes the client folders from the backup index, so the two clients are entered there."""
    for uuid in ("u1", "u2"):
        for i in range(40):
            folder = store / "backup" / uuid / f"m{i:02}"
            folder.mkdir(parents=True, exist_ok=True)
            for j in range(2):
                (folder / f"p{j}.jpg").write_bytes(os.urandom(2048 + i + j))
        (store / "backup" / uuid / "big.bin").write_bytes(os.urandom(6 << 20))
    enter_backups(store, ("u1", "u2"))


def start_move(desktop, session, dest):
    answer = requests.post(
        f"http://127.0.0.1:{desktop.root.port}/quorrelapi/v1/sys",
        json={"method": "backup", "session": session,
              "params": {"cmd": "chdir", "path": str(dest)}}, timeout=60).json()
    assert answer.get("result") is True, answer


def test_interrupted_move_is_continued_after_sign_in(signed):
    run_slot(signed, "signInAndQuit")
    store, moved = signed.root.home / "store", signed.root.home / "moved"
    make_backup(store)
    start_move(signed, signed.sign_in(UID), moved)
    wait_until(lambda: any((moved / "backup").rglob("*.jpg")), 60,
               "the move to copy its first file")
    signed.server.proc.kill()
    signed.server.proc.wait()
    signed.server = None
    signed.start()
    assert ">>> Read interrupt system modify backup dir task:" in signed.server.log(), \
        "the kill did not land mid-way"
    run_slot(signed, "interruptedMoveContinues", TESSALY_TEST_MOVED=str(moved))
    assert backup_root(signed) == [(str(moved).replace("/", "\\") + "\\",)]
    assert not (store / "backup").exists()
