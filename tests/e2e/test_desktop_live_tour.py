"""The screenshot tour's main-window states from the real main window (tessaly_live_tour) signed
in against the real brevane over the browser world, with user A's session: PC backups with PC-1
and the deregistered PC-9, the phone's categories, the safebox with its PIN, the share, menus,
dialogs and overlays, each at 1.0 and 2.0. The PNGs land beside the offscreen tour's, and the
tour's check runs over each of them."""

import browser_fixture
from browser_fixture import (browser_world, give_the_phone_a_safebox_pin,  # noqa: F401
                             run_browser)
from conftest import BUILD_DIR

LIVE_TOUR = BUILD_DIR / "tests" / "desktop" / "tour" / "tessaly_live_tour"
OUT = BUILD_DIR / "tour" / "offscreen"
STATES = ["pc_root", "pc_client", "menu_item", "menu_items", "menu_blank", "attributes_file",
          "attributes_folder", "empty_folder", "mobile_root", "pictures", "timeline_pictures",
          "search", "search_empty", "videos", "audio", "timeline_audio_album", "documents",
          "safebox_root", "share_root", "menu_share_blank", "details", "settings", "guide",
          "move", "sign_out", "share_empty", "menu_empty_page"]


def test_main_window_states_at_both_scales(browser_world, tmp_path, monkeypatch):
    give_the_phone_a_safebox_pin(browser_world)
    for old in OUT.glob("live_*.png"):
        old.unlink()
    monkeypatch.setattr(browser_fixture, "PROGRAM", LIVE_TOUR)
    result = run_browser(browser_world, tmp_path, "--out", OUT, "--check")
    assert result.returncode == 0, result.output
    missing = [f"live_{state}_{scale}.png" for state in STATES for scale in ("1.0", "2.0")
               if not (OUT / f"live_{state}_{scale}.png").is_file()]
    assert not missing, result.output
