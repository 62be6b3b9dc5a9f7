"""The live tour of test_desktop_live_tour.py once more on two X servers (Xvfb at 96 and at 192 DPI,
2560 x 1600, room for the window at 2.0) through the xcb platform, over worlds of their own:
real windows, menus and fonts under the tour's check. The PNGs land beside tessaly_tour_xvfb's."""

import shutil

import pytest

from browser_fixture import browser_world  # noqa: F401
from conftest import BUILD_DIR
from file_fixture import file_world  # noqa: F401
from test_desktop_live_tour import EMPTY_STATES, STATES, prepare_browser_world, run_tour
from test_scripts_run import start_xvfb

OUT = BUILD_DIR / "tour" / "xvfb"


@pytest.fixture(scope="module")
def displays():
    if shutil.which("Xvfb") is None:
        pytest.skip("Xvfb is not installed")
    servers = {dpi: start_xvfb("2560x1600x24", dpi) for dpi in (96, 192)}
    yield {dpi: display for dpi, (_, display) in servers.items()}
    for xvfb, _ in servers.values():
        xvfb.kill()
        xvfb.wait()


def test_main_window_states_on_an_x_server(displays, browser_world, tmp_path, monkeypatch):
    run_tour(browser_world, tmp_path, monkeypatch, STATES, out=OUT, displays=displays,
             QT_QPA_PLATFORM="xcb", **prepare_browser_world(browser_world, tmp_path))


def test_empty_pages_on_an_x_server(displays, file_world, tmp_path, monkeypatch):
    run_tour(file_world, tmp_path, monkeypatch, EMPTY_STATES, "--world", "empty", out=OUT,
             displays=displays, QT_QPA_PLATFORM="xcb")
