"""The sign-out flow (sign_out_live_qtest) against the real brevane and the stand-in cloud: the
unbind at the cloud and then at the server with both clean choices, and a refused unbind (old
session after a restart, server stopped) that must not leave the window covered."""

import sqlite3

import pytest

from clients_fixture import make_world
from conftest import BUILD_DIR
from desktop_fixture import LSAN_SUPP, run_desktop

PROGRAM = BUILD_DIR / "desktop" / "shell" / "overlays" / "sign_out_live_qtest"
SN = "6e" * 32


@pytest.fixture
def w(tmp_path_factory):
    world = make_world(tmp_path_factory, "sign-out")
    yield world
    world.close()


def run_slot(w, slot, clean=0):
    env = w.root.env(
        QT_QPA_PLATFORM="offscreen", LSAN_OPTIONS=f"suppressions={LSAN_SUPP}",
        TESSALY_TEST_IPAPI=f"https://127.0.0.1:{w.cloud.port}/quorrelserver/api/",
        TESSALY_TEST_CONTROL_PORT=str(w.cloud.control_port),
        TESSALY_TEST_SERVER_PORT=str(w.root.port),
        TESSALY_TEST_SESSION=w.users["A"].token, TESSALY_TEST_SN=SN,
        TESSALY_TEST_UID=w.users["A"].uid, TESSALY_TEST_CLEAN=str(clean))
    res = run_desktop(PROGRAM, slot, env=env)
    assert res.returncode == 0, res.output


def backup_root(w):
    db = w.root.workdir / "db" / "pellory_varnek_v1.db"
    with sqlite3.connect(db) as conn:
        return conn.execute("SELECT value FROM tb_confs WHERE key='backup_root_dir'").fetchall()


@pytest.mark.parametrize("clean", [0, 1])
def test_unbind_reaches_cloud_then_server(w, clean):
    mark = w.log_mark()
    run_slot(w, "unbindThroughServerAndCloud", clean)
    assert f"### Admin request unbind device, clean: {clean}" in w.server.log()[mark:]
    forms = w.cloud_forms("v1/user/unbind")
    assert len(forms) == 1 and forms[0]["clean"] == [str(clean)] and forms[0]["sn"] == [SN]
    if clean:
        w.wait_for(lambda: backup_root(w) == [], "the backup root to be forgotten", timeout=30)


def test_old_session_after_restart_is_refused(w):
    # Sessions live in the server's memory: after a restart the old one answers -40001.
    w._stop()
    w._start()
    w._wait(w._listens, "brevane does not serve HTTP again")
    mark = w.log_mark()
    run_slot(w, "refusedUnbindShowsFailure")
    assert "Admin request unbind device" not in w.server.log()[mark:]


def test_stopped_server_is_refused(w):
    w._stop()
    run_slot(w, "refusedUnbindShowsFailure")
