"""The icon view and the details view (views_e2e_live_qtest) against the real brevane over the
browser world, with user A's session: scrolling the shared folder S to its end pages in all of
its 250 files; a picture in u1's 图片 folder ends in the thumbnail cache. The program asserts the rows; each test runs one slot."""

import pytest

import browser_fixture
from browser_fixture import SHARE_FILES, browser_world, run_browser  # noqa: F401
from conftest import BUILD_DIR

VIEWS_PROGRAM = BUILD_DIR / "desktop" / "browser" / "views_e2e_live_qtest"


@pytest.mark.parametrize("slot", ["iconViewScrollsShareToItsEnd",
                                  "detailsViewScrollsShareToItsEnd"])
def test_scrolling_pages_the_share_in(browser_world, tmp_path, monkeypatch, slot):
    assert SHARE_FILES == 250  # the program expects one full page and one of 50
    monkeypatch.setattr(browser_fixture, "PROGRAM", VIEWS_PROGRAM)
    result = run_browser(browser_world, tmp_path, slot)
    assert result.returncode == 0, result.output


def test_icon_view_caches_picture_thumbnails(browser_world, tmp_path, monkeypatch):
    monkeypatch.setattr(browser_fixture, "PROGRAM", VIEWS_PROGRAM)
    result = run_browser(browser_world, tmp_path, "iconViewPaintsPictureThumbnails")
    assert result.returncode == 0, result.output
