"""A person's journey through the real main window (main_widget_journey_live_qtest) against the
real brevane over the browser world, with user A's session: one row per action of the window,
in one window and in sequence. This file gives the program a folder beside S with files to share
and drop and the phone's safebox a PIN at the cloud, and reads the shares back with sys "share"
"list" once the program is done."""

import requests

import browser_fixture
from browser_fixture import browser_world, run_browser  # noqa: F401
from conftest import BUILD_DIR

JOURNEY_PROGRAM = BUILD_DIR / "desktop" / "shell" / "main_widget_journey_live_qtest"


def shared(world):
    answer = world.call("A", "share", {"cmd": "list"}, route="sys")
    assert answer.get("result") is True, answer
    return {entry["path"].replace("\\", "/").rstrip("/") for entry in answer["data"]}


def give_the_phone_a_safebox_pin(world):
    """The cloud's record of u1's safebox and its owner's PIN, so that opening it asks for the
    password."""
    cloud, owner = world.cloud, world.users["F"].uid
    cloud.control("/safebox", {"uuid": "u1", "uid": owner, "psd": "p"})
    token = cloud.control("/token", {"uid": owner})["token"]
    res = requests.post(f"https://127.0.0.1:{cloud.port}/quorrelserver/api/"
                        "v2/user/safebox/pin/modify",
                        data={"token": token, "salt": "s1", "key": "k1"},
                        verify=cloud.ca_file, timeout=10)
    assert res.status_code == 200 and res.json().get("result") is True, res.text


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
