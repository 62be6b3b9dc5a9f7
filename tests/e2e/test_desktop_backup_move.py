"""The interrupted-move check (backup_move_live_qtest) against the real brevane: no move known
after a usual sign-in, and a confirmed continue while the server is stopped."""

import pytest

from clients_fixture import make_world
from conftest import BUILD_DIR
from desktop_fixture import LSAN_SUPP, run_desktop

PROGRAM = BUILD_DIR / "desktop" / "shell" / "overlays" / "backup_move_live_qtest"


@pytest.fixture
def w(tmp_path_factory):
    world = make_world(tmp_path_factory, "backup-move")
    yield world
    world.close()


def run_slot(w, slot):
    env = w.root.env(QT_QPA_PLATFORM="offscreen", LSAN_OPTIONS=f"suppressions={LSAN_SUPP}",
                     TESSALY_TEST_SERVER_PORT=str(w.root.port),
                     TESSALY_TEST_SESSION=w.users["A"].token)
    res = run_desktop(PROGRAM, slot, env=env)
    assert res.returncode == 0, res.output


def test_no_move_known_asks_nothing(w):
    run_slot(w, "noMoveKnownAsksNothing")


def test_continue_with_server_stopped_is_reported(w):
    w._stop()
    run_slot(w, "continueWithServerStopped")
