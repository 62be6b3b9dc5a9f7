"""The navigation chrome (navigation_live_qtest) against the real brevane over the browser world,
with user A's session: the left column's PC-client rows, a backed-up file's location and a shared
folder's totals in the attributes dialog."""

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
