"""The settings panel's options page (settings_live_qtest) against the real brevane and the
stand-in cloud: the entry's two queries, a rename, a refused rename and the PIN switched off.
Each test builds the world and runs one Qt Test slot, which checks the stand-in's record."""

from conftest import BUILD_DIR
from desktop_fixture import LSAN_SUPP, run_desktop
from test_user_access import serve

PROGRAM = BUILD_DIR / "desktop" / "shell" / "settings" / "settings_live_qtest"
SN = "5f" * 32
UID = "14"


def run_slot(brevane, root, cloud, slot):
    server, api = serve(brevane, root)
    session = cloud.token(UID)
    assert api.access(session)["result"] is True
    env = root.env(
        QT_QPA_PLATFORM="offscreen", LSAN_OPTIONS=f"suppressions={LSAN_SUPP}",
        TESSALY_TEST_IPAPI=f"https://127.0.0.1:{cloud.port}/quorrelserver/api/",
        TESSALY_TEST_CONTROL_PORT=str(cloud.control_port),
        TESSALY_TEST_SERVER_PORT=str(root.port),
        TESSALY_TEST_SESSION=session, TESSALY_TEST_SN=SN, TESSALY_TEST_UID=UID)
    res = run_desktop(PROGRAM, slot, env=env)
    assert res.returncode == 0, res.output


def test_options_entry_queries_once(brevane, brevane_root, cloud):
    run_slot(brevane, brevane_root, cloud, "optionsEntryQueriesOnceAndSavesNothingNew")


def test_rename(brevane, brevane_root, cloud):
    run_slot(brevane, brevane_root, cloud, "renameThroughTheCloud")


def test_rename_refused(brevane, brevane_root, cloud):
    run_slot(brevane, brevane_root, cloud, "renameWhileTheCloudFails")


def test_pin_switched_off(brevane, brevane_root, cloud):
    run_slot(brevane, brevane_root, cloud, "pinSwitchedOff")
