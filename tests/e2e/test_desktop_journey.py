"""A person's journey through the real main window (main_widget_journey_live_qtest) against the
real brevane over the browser world, with user A's session: one row per action of the window,
in one window and in sequence. This file gives the program a folder beside S with files to share
and drop, the phone's safebox a PIN at the cloud and this PC a record there (bound to A, named
"书房"). The journey ends by signing out with all data deleted: once the program is done, the
backup root holds none of the backups any more, and the shared files stay where they were."""

import os
import shutil
import subprocess

import pytest

import browser_fixture
from browser_fixture import BrowserWorld, give_the_phone_a_safebox_pin, run_browser
from conftest import BUILD_DIR, wait_until
from file_fixture import SMALL_FS_BYTES, built_world

JOURNEY_PROGRAM = BUILD_DIR / "desktop" / "shell" / "main_widget_journey_live_qtest"


SN = "5e" * 32


class UnmountedWorld(BrowserWorld):
    """The browser world with its backup root a folder on the small disk, not the disk's mount
    point itself: deleting all data ends by removing the root, which the server cannot do to a
    mount point."""

    def _mount_store(self):
        disk = self.base / "disk"
        disk.mkdir(parents=True)
        self.disk_mounted = os.geteuid() == 0 and subprocess.run(
            ["mount", "-t", "tmpfs", "-o", f"size={SMALL_FS_BYTES},mode=0750", "tmpfs",
             str(disk)], capture_output=True).returncode == 0
        self.store = disk / "store"
        self.store.mkdir()

    def close(self):
        try:
            super().close()
        finally:
            if getattr(self, "disk_mounted", False):
                subprocess.run(["umount", str(self.base / "disk")], check=False)


@pytest.fixture(scope="module")
def journey_world(tmp_path_factory):
    world = built_world(UnmountedWorld, tmp_path_factory, "journey-world")
    yield world
    world.close()
    shutil.rmtree(world.base, ignore_errors=True)


def test_every_action_of_the_main_window(journey_world, tmp_path, monkeypatch):
    w = journey_world
    give_the_phone_a_safebox_pin(w)
    journey = w.share.parent / "journey"
    (journey / "t").mkdir(parents=True, exist_ok=True)
    for name in ("a", "b", "c"):
        w.make_file(journey / f"{name}.txt", name.encode())
    monkeypatch.setenv("TESSALY_JOURNEY_DIR", str(journey))
    monkeypatch.setenv("TESSALY_JOURNEY_SAFEBOX", "u1")
    monkeypatch.setenv("TESSALY_JOURNEY_SN", SN)
    # The backup root the settings panel moves to; empty folders in a backup make the move last
    # (the server pauses after each folder) while the overlay's buttons are pressed.
    new_root = w.share.parent / "new-root"
    new_root.mkdir(exist_ok=True)
    monkeypatch.setenv("TESSALY_JOURNEY_NEW_ROOT", str(new_root))
    for i in range(100):
        (w.backup("pc1") / "slow" / f"s{i:03}").mkdir(parents=True, exist_ok=True)
    w.cloud.control("/device", {"sn": SN, "name": "书房", "uid": w.users["A"].uid})
    backups = [w.backup(uuid) for uuid in ("pc1", "u1")]
    assert all(folder.is_dir() for folder in backups)
    # The client link the guide copies names the host a run sets (the stand-in cloud's).
    w.root.settings["download_host"] = f"127.0.0.1:{w.cloud.port}"
    w.root.write_settings()
    monkeypatch.setattr(browser_fixture, "PROGRAM", JOURNEY_PROGRAM)
    result = run_browser(w, tmp_path)
    assert result.returncode == 0, result.output
    assert "FAIL!" not in result.output
    # The backups moved to the new root; "删除所有数据": the server wiped them there; the shared
    # files stay in place.
    assert not any(folder.exists() for folder in backups)
    wait_until(lambda: not [p for p in new_root.rglob("*") if p.name in ("pc1", "u1")], 60,
               "the server to delete the backups")
    assert all((journey / f"{name}.txt").exists() for name in ("a", "b", "c"))
    assert (w.share / "文件000.txt").exists()
