"""The navigation chrome (navigation_live_qtest) against the real brevane over the browser world,
with user A's session: the left column's PC-client rows, a backed-up file's location and a shared
folder's totals in the attributes dialog; with PC-2 ... PC-6 registered like PC-1, the column's
seven rows."""

import pytest

import browser_fixture
from browser_fixture import browser_world, run_browser  # noqa: F401
from conftest import BUILD_DIR

PROGRAM = BUILD_DIR / "desktop" / "browser" / "navigation_live_qtest"


@pytest.mark.parametrize("slot", ["pcClientRows", "pcFileLocation", "sharedFolderTotals"])
def test_navigation_against_the_server(browser_world, tmp_path, monkeypatch, slot):
    monkeypatch.setattr(browser_fixture, "PROGRAM", PROGRAM)
    result = run_browser(browser_world, tmp_path, slot)
    assert result.returncode == 0, result.output


# PC clients this module registers beside PC-1 and the deregistered PC-9, as W registered PC-1.
MORE_PCS = [(f"PC-{n}", f"pc{n}") for n in range(2, 7)]


def test_seven_pc_clients_in_the_column(browser_world, tmp_path, monkeypatch):
    for name, uuid in MORE_PCS:
        answer = browser_world.call("W", "new", {"uuid": uuid, "client_name": name,
                                                 "display_name": name}, route="backup")
        assert answer.get("result") is True, answer
    clients = sorted([("PC-1", "pc1"), ("PC-9", "pc9")] + MORE_PCS)
    monkeypatch.setattr(browser_fixture, "PROGRAM", PROGRAM)
    monkeypatch.setenv("TESSALY_NAV_CLIENTS", ",".join(f"{n}={u}" for n, u in clients))
    result = run_browser(browser_world, tmp_path, "sevenClientRows")
    assert result.returncode == 0, result.output
