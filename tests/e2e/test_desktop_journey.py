"""A person's journey through the real main window (main_widget_journey_live_qtest) against the
real brevane over the browser world, with user A's session: one row per action of the window,
in one window and in sequence. This file gives the program a folder beside S with files to share
and drop and the phone's safebox a PIN at the cloud, and reads the shares back with sys "share"
"list" once the program is done."""

import browser_fixture
from browser_fixture import (browser_world, give_the_phone_a_safebox_pin,  # noqa: F401
                             run_browser)
from conftest import BUILD_DIR

JOURNEY_PROGRAM = BUILD_DIR / "desktop" / "shell" / "main_widget_journey_live_qtest"


def shared(world):
    answer = world.call("A", "share", {"cmd": "list"}, route="sys")
    assert answer.get("result") is True, answer
    return {entry["path"].replace("\\", "/").rstrip("/") for entry in answer["data"]}


def test_every_action_of_the_main_window(browser_world, tmp_path, monkeypatch):
    w = browser_world
    give_the_phone_a_safebox_pin(w)
    journey = w.share.parent / "journey"
    (journey / "t").mkdir(parents=True, exist_ok=True)
    for name in ("a", "b", "c"):
        w.make_file(journey / f"{name}.txt", name.encode())
    monkeypatch.setenv("TESSALY_JOURNEY_DIR", str(journey))
    monkeypatch.setenv("TESSALY_JOURNEY_SAFEBOX", "u1")
    monkeypatch.setattr(browser_fixture, "PROGRAM", JOURNEY_PROGRAM)
    result = run_browser(w, tmp_path)
    assert result.returncode == 0, result.output
    assert "FAIL!" not in result.output
    # The last drop on the empty page left c.txt as the only share; the files stay in place.
    assert shared(w) == {str(journey / "c.txt")}
    assert all((journey / f"{name}.txt").exists() for name in ("a", "b", "c"))
