"""The timeline page (timeline_e2e_live_qtest) against the real brevane over the browser world,
with user A's session and the server on the program's time zone: u1's 250 EXIF-dated pictures
fall on the days exiftool wrote, in local time, and scrolling to the end (two pages) shows each
once; songs whose artist is missing or "Unknown", which the server indexes as "#", are grouped
under "未知歌手". The program asserts the groups; each test runs one slot."""

import time

import browser_fixture
from browser_fixture import PHONE_PICTURES, PAGE, browser_world, run_browser  # noqa: F401
from conftest import BUILD_DIR

TIMELINE_PROGRAM = BUILD_DIR / "desktop" / "browser" / "timeline_e2e_live_qtest"
# Songs this module adds to u1's music: one with no tag at all, one tagged "Unknown".
EXTRA_SONGS = ("song_untagged.mp3", "song_unknown.mp3")


def run_timeline(world, tmp_path, monkeypatch, slot):
    monkeypatch.setattr(browser_fixture, "PROGRAM", TIMELINE_PROGRAM)
    monkeypatch.setenv("TESSALY_TIMELINE_PICTURES", str(PHONE_PICTURES))
    result = run_browser(world, tmp_path, slot)
    assert result.returncode == 0, result.output


def listed_songs(world):
    answer = world.call("A", "listdb", {"ftype": "audio", "area": [0], "num": 50, "page": 0,
                                        "order": "artist_asc"})
    assert answer.get("result") is True, answer
    return {row["name"]: row.get("artist") for row in answer["data"]["files"]}


def test_pictures_fall_on_their_exif_days(browser_world, tmp_path, monkeypatch):
    assert PHONE_PICTURES > PAGE  # the program scrolls to a second page
    run_timeline(browser_world, tmp_path, monkeypatch, "picturesFallOnTheirExifDays")


def test_songs_without_artist_are_unknown_singers(browser_world, tmp_path, monkeypatch):
    media = browser_world.media
    browser_world.upload("F", "backup\\u1\\音乐\\", EXTRA_SONGS[0], media.mp3)
    browser_world.upload("F", "backup\\u1\\音乐\\", EXTRA_SONGS[1],
                         media.song("lost", "Unknown", "Coast"))
    # The server reads the tags on its own time; bounded wait until both are indexed.
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        songs = listed_songs(browser_world)
        if all(songs.get(name) == "#" for name in EXTRA_SONGS):
            break
        time.sleep(0.5)
    assert all(songs.get(name) == "#" for name in EXTRA_SONGS), songs
    run_timeline(browser_world, tmp_path, monkeypatch, "songsWithoutArtistAreUnknownSingers")
