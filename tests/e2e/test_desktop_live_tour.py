"""The screenshot tour's main-window states from the real main window (tessaly_live_tour) signed
in against the real brevane, with user A's session, each at 1.0 and 2.0. Over the browser world:
PC backups with PC-1 and the deregistered PC-9, the phone's categories, the safebox with its PIN,
the share, menus, dialogs and overlays (the guide with the client download QR code made from the
cloud record the server relays). Over the file world, whose phones backed nothing up and which
has no PC client: the empty pages of the PC backups, the pictures and the videos. The PNGs land
beside the offscreen tour's, and the tour's check runs over each of them."""

import browser_fixture
from browser_fixture import (browser_world, give_the_phone_a_safebox_pin,  # noqa: F401
                             run_browser)
from conftest import BUILD_DIR
from file_fixture import file_world  # noqa: F401

LIVE_TOUR = BUILD_DIR / "tests" / "desktop" / "tour" / "tessaly_live_tour"
OUT = BUILD_DIR / "tour" / "offscreen"
STATES = ["pc_root", "pc_client", "menu_item", "menu_items", "menu_blank", "attributes_file",
          "attributes_folder", "empty_folder", "mobile_root", "pictures", "timeline_pictures",
          "search", "search_empty", "videos", "audio", "timeline_audio_album", "documents",
          "safebox_root", "share_root", "menu_share_blank", "details", "settings", "guide",
          "move", "sign_out", "share_empty", "menu_empty_page"]
EMPTY_STATES = ["no_pc_backups", "no_pictures", "no_videos"]


def run_tour(world, tmp_path, monkeypatch, states, *args, out=OUT, **env):
    """Runs the tour's `states` with --check over `world`, its PNGs into `out`; `env` adds to
    the program's environment."""
    for state in states:
        for old in out.glob(f"live_{state}_*.png"):
            old.unlink()
    monkeypatch.setattr(browser_fixture, "PROGRAM", LIVE_TOUR)
    result = run_browser(world, tmp_path, "--out", out, "--check", *args, **env)
    assert result.returncode == 0, result.output
    missing = [f"live_{state}_{scale}.png" for state in states for scale in ("1.0", "2.0")
               if not (out / f"live_{state}_{scale}.png").is_file()]
    assert not missing, result.output


def test_main_window_states_at_both_scales(browser_world, tmp_path, monkeypatch):
    give_the_phone_a_safebox_pin(browser_world)
    run_tour(browser_world, tmp_path, monkeypatch, STATES)


def test_empty_pages_of_a_world_without_content(file_world, tmp_path, monkeypatch):
    run_tour(file_world, tmp_path, monkeypatch, EMPTY_STATES, "--world", "empty")
