"""Opening and sharing from the file views (view_actions_e2e_live_qtest) against the real brevane
over the browser world, with user A's session. The program drives the views with the opener,
boxes, toasts and file dialog recorded; this file prepares the shares and reads them back with
sys "share" "list"."""

import browser_fixture
from browser_fixture import browser_world, run_browser  # noqa: F401
from conftest import BUILD_DIR

ACTIONS_PROGRAM = BUILD_DIR / "desktop" / "browser" / "view_actions_e2e_live_qtest"


def run(world, tmp_path, monkeypatch, slot):
    monkeypatch.setattr(browser_fixture, "PROGRAM", ACTIONS_PROGRAM)
    result = run_browser(world, tmp_path, slot)
    assert result.returncode == 0, result.output


def shared(world):
    answer = world.call("A", "share", {"cmd": "list"}, route="sys")
    assert answer.get("result") is True, answer
    return {entry["path"].replace("\\", "/").rstrip("/") for entry in answer["data"]}


def share(world, cmd, paths):
    answer = world.call("A", "share", {"cmd": cmd, "path": [world.wire(p) for p in paths]},
                        route="sys")
    assert answer.get("result") is True, answer


def test_views_open_backup_and_share_files(browser_world, tmp_path, monkeypatch):
    run(browser_world, tmp_path, monkeypatch, "opensBackupAndShareFiles")


def test_views_share_and_unshare(browser_world, tmp_path, monkeypatch):
    w = browser_world
    acts = w.share.parent / "acts"
    acts.mkdir(exist_ok=True)
    files = {name: w.make_file(acts / f"{name}.txt", name.encode())
             for name in ("a", "b", "c", "un1", "un2")}
    monkeypatch.setenv("TESSALY_ACTIONS_DIR", str(acts))
    share(w, "add", [files["un1"], files["un2"], files["b"]])

    run(w, tmp_path, monkeypatch, "unsharesTwoShares")
    assert not {str(files["un1"]), str(files["un2"])} & shared(w)
    assert files["un1"].exists() and files["un2"].exists()

    run(w, tmp_path, monkeypatch, "addsFilesOnePerPath")
    assert {str(files[n]) for n in "abc"} <= shared(w)

    share(w, "del", [files[n] for n in "abc"])
    run(w, tmp_path, monkeypatch, "addsFilesAfterOneWasDeleted")
    now = shared(w)
    assert {str(files["a"]), str(files["c"])} <= now and str(files["b"]) not in now

    run(w, tmp_path, monkeypatch, "addsAnAlreadySharedFolder")
    assert str(w.share) in shared(w)
