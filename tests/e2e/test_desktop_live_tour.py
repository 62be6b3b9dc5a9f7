"""The screenshot tour's main-window states from the real main window (tessaly_live_tour) signed
in against the real brevane, with user A's session, at 1.0 and 2.0: two runs, one on a screen of
96 DPI and one of 192 DPI (QT_FONT_DPI offscreen), the window taking its scale from the screen as
it does for a person. Over the browser world: PC backups with PC-1 and the deregistered PC-9, the
phone's categories (with a round photo that 图片 and the timeline must draw round), the safebox
with its PIN, the share, menus, dialogs and overlays (the guide with the client download QR code
made from the cloud record the server relays), and the modal
windows a person meets: sign-out questions and the cloud's refusal, the update dialog and its
offline boxes, the safebox password, the share, timeline and backup-folder message boxes. Over the file
world, whose phones backed nothing up and which has no PC client: the empty pages of the PC
backups, the pictures and the videos, and the page of a listing that failed. The PNGs land beside the offscreen tour's, and the tour's
check runs over each of them; the 2.0 run compares its texts and sizes with the 1.0 run's."""

import subprocess

import browser_fixture
from browser_fixture import (SAFEBOX_PASSWORD, SHARED_FILE, browser_world,  # noqa: F401
                             give_the_phone_a_safebox_pin, run_browser)
from conftest import BUILD_DIR
from file_fixture import file_world  # noqa: F401

LIVE_TOUR = BUILD_DIR / "tests" / "desktop" / "tour" / "tessaly_live_tour"
OUT = BUILD_DIR / "tour" / "offscreen"
STATES = ["pc_root", "pc_client", "menu_item", "menu_items", "menu_blank", "attributes_file",
          "attributes_folder", "empty_folder", "mobile_root", "pictures", "timeline_pictures",
          "search", "search_empty", "videos", "audio", "timeline_audio_album", "documents",
          "safebox_root", "share_root", "menu_share_blank", "details", "settings", "guide",
          "move", "sign_out", "share_empty", "menu_empty_page", "guide_page1", "guide_page2",
          "guide_page3", "guide_page4", "client_popup", "user_menu", "settings_options",
          "settings_privacy", "settings_about", "device_list", "details_pictures",
          "timeline_videos", "sign_out_dialog", "sign_out_again", "sign_out_failed", "wake_tip",
          "wake_tip_page2", "safebox_password", "safebox_contents", "safebox_open_failed",
          "share_added", "share_chooser", "timeline_disconnected", "timeline_offline", "timeline_missing",
          "update_dialog", "update_offline",
          "update_check_offline", "toast", "move_chooser", "move_child", "move_missing", "move_not_empty",
          "move_question", "move_declined", "move_pending", "move_refused", "first_use_missing"]
SN = "7a" * 32
PC_NAME = "书房电脑"
EMPTY_STATES = ["no_pc_backups", "no_pictures", "no_videos", "list_failed"]
ROUND_PHOTO = "circle.jpg"  # the tour's kRoundPhoto


def back_up_round_photo(world, folder):
    """The phone backs up a photo of a red circle with the thumbnail it makes itself (the
    README's "Act as a phone"): 图片 and the timeline must draw it round."""
    photo = folder / ROUND_PHOTO
    subprocess.run(["convert", "-size", "3000x3000", "xc:white", "-fill", "red", "-draw",
                    "circle 1500,1500 1500,200", str(photo)], check=True, timeout=120)
    # Taken on the day of the world's newest pictures (IMG_107 and IMG_215, at 10:47 and 10:35),
    # before them: in the timeline's first group, but not its first picture, which the state
    # timeline_missing deletes.
    subprocess.run(["exiftool", "-q", "-overwrite_original",
                    "-DateTimeOriginal=2019:12:27 09:00:00", str(photo)], check=True, timeout=120)
    todir = "backup\\u1\\图片\\"
    world.upload("F", todir, ROUND_PHOTO, photo.read_bytes())
    thumb = subprocess.run(["convert", str(photo), "-auto-orient", "-thumbnail", "320x320>",
                            "jpg:-"], check=True, capture_output=True, timeout=120).stdout
    res = world.http.post(f"{world.base_url}/quorrelapi/v1/file/uploadthumb",
                          data={"todir": todir, "name": f".tb_{ROUND_PHOTO}.jpg",
                                "session": world.users["F"].token},
                          files={"file": ("t.jpg", thumb, "image/jpeg")}, timeout=60)
    assert res.status_code == 200 and res.json().get("result") is True, res.text


def prepare_browser_world(world, folder):
    """What the modal states meet: the phone's safebox with its password known to the cloud and
    a file in it the server cannot decrypt, and a cloud that refuses every unbind (the sign-out
    failure; no run of the tour can sign the PC out); and the phone's round photo."""
    give_the_phone_a_safebox_pin(world)
    back_up_round_photo(world, folder)
    # The PC as the cloud knows it, so that the options page shows its name.
    world.cloud.control("/device", {"sn": SN, "name": PC_NAME, "uid": world.users["A"].uid})
    world.make_file(world.safebox("u1") / "broken.txt", b"not encrypted")
    world.cloud.control("/fault", {"endpoint": "v1/user/unbind", "kind": "result_false",
                                   "value": {"code": -40003, "msg": "Device busy"}, "times": 0})
    return dict(TESSALY_BROWSER_SAFEBOX="u1", TESSALY_BROWSER_SAFEBOX_PASSWORD=SAFEBOX_PASSWORD,
                TESSALY_TEST_SN=SN)


def reshare(world):
    """The browser world's shares as it built them, after a run that unshared them."""
    if not isinstance(world, browser_fixture.BrowserWorld):
        return
    answer = world.call("A", "share", {"cmd": "list"}, route="sys")
    shared = {entry["path"].replace("\\", "/").rstrip("/") for entry in answer["data"]}
    for path in (world.share, world.share.parent / SHARED_FILE):
        if str(path) not in shared:
            answer = world.call("A", "share", {"cmd": "add", "path": str(path)}, route="sys")
            assert answer.get("result") is True, answer


def take_back_the_pending_folder(world):
    """The backup folder a run's move_question left recorded, so that the next run's is new."""
    if isinstance(world, browser_fixture.BrowserWorld):
        world.sql(world.config_db, "DELETE FROM tb_confs WHERE key = 'backup_root_dir_tmp'")


def run_tour(world, tmp_path, monkeypatch, states, *args, out=OUT, displays=None, **env):
    """Runs the tour's `states` with --check over `world`, its PNGs into `out`, at 96 DPI and
    then at 192 DPI: on the X servers of `displays` ({dpi: DISPLAY}), else offscreen with
    QT_FONT_DPI; `env` adds to the program's environment."""
    for state in states:
        for old in out.glob(f"live_{state}_*.png"):
            old.unlink()
    monkeypatch.setattr(browser_fixture, "PROGRAM", LIVE_TOUR)
    for dpi in (96, 192):
        screen = dict(DISPLAY=displays[dpi]) if displays else dict(QT_FONT_DPI=str(dpi))
        result = run_browser(world, tmp_path, "--out", out, "--check", *args, **env, **screen)
        assert result.returncode == 0, result.output
        reshare(world)
        take_back_the_pending_folder(world)
    missing = [f"live_{state}_{scale}.png" for state in states for scale in ("1.0", "2.0")
               if not (out / f"live_{state}_{scale}.png").is_file()]
    assert not missing, result.output


def test_main_window_states_at_both_scales(browser_world, tmp_path, monkeypatch):
    run_tour(browser_world, tmp_path, monkeypatch, STATES,
             **prepare_browser_world(browser_world, tmp_path))


def test_empty_pages_of_a_world_without_content(file_world, tmp_path, monkeypatch):
    run_tour(file_world, tmp_path, monkeypatch, EMPTY_STATES, "--world", "empty")
