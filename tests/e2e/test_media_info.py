"""Media values of the backup index against the real brevane: rows made by uploads (shooting
time, duration, artist and album from fixtures made here by ffmpeg, exiftool and exiv2), and the
media pass that fills or drops seeded rows after a restart. The server runs in Sao Paulo."""

import os
import shutil
import struct
import subprocess
import time

import pytest

from conftest import wait_until
from file_fixture import file_world  # noqa: F401  (the module's world)

TODIR = "backup\\u1\\其它\\"
FFMPEG = ["ffmpeg", "-loglevel", "error", "-nostdin", "-y"]
SHOT = "2020:05:01 12:00:00"


def run(*cmd):
    subprocess.run(cmd, check=True, capture_output=True, timeout=120)


@pytest.fixture(scope="module")
def media(tmp_path_factory):
    d = tmp_path_factory.mktemp("media")
    run(*FFMPEG, "-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", str(d / "plain.jpg"))
    shutil.copy(d / "plain.jpg", d / "tz8.jpg")
    run("exiftool", "-q", "-overwrite_original", f"-DateTimeOriginal={SHOT}", "-TimeZoneOffset=8",
        str(d / "tz8.jpg"))
    shutil.copy(d / "plain.jpg", d / "local.jpg")
    run("exiftool", "-q", "-overwrite_original", f"-DateTimeOriginal={SHOT}", str(d / "local.jpg"))
    shutil.copy(d / "local.jpg", d / "canon.jpg")
    run("exiv2", "-M", "set Exif.Image.Make Canon", "-M", "set Exif.CanonTi.TimeZone SLong 480",
        str(d / "canon.jpg"))
    with open(d / "big.jpg", "wb") as out:
        out.write((d / "tz8.jpg").read_bytes())
        out.truncate(50 * 1024 * 1024 + 1)
    for name, seconds, tags in [("abc.mp3", 215, ["artist=ABC", "album=X"]),
                                ("unknown.mp3", 3, ["artist=UNKNOWN", "album=X"]),
                                ("bare.mp3", 3, [])]:
        meta = [arg for tag in tags for arg in ("-metadata", tag)]
        run(*FFMPEG, "-f", "lavfi", "-i", f"sine=duration={seconds}:sample_rate=8000",
            "-b:a", "8k", *meta, str(d / name))
    run(*FFMPEG, "-f", "lavfi", "-i", "testsrc=size=32x32:rate=10", "-t", "2.5", "-c:v", "mpeg4",
        str(d / "clip.mp4"))
    (d / "noise.mp4").write_bytes(os.urandom(4096))
    return d


def upload(w, name, data, **fields):
    """The whole file in one request, as F on u1; the answer's record."""
    form = dict(session=w.users["F"].token, name=name, size=str(len(data)), todir=TODIR,
                **fields)
    res = w.http.post(f"{w.base_url}/quorrelapi/v1/file/upload", data=form,
                      files={"file": (name, data, "application/octet-stream")}, timeout=120)
    assert res.status_code == 200, res.text
    answer = res.json()
    assert answer["result"] is True, answer
    return answer["data"]


COLUMNS = "sttime, duration, artist, gbk_artist, album_name, gbk_album"


def row(w, name):
    rows = w.sql(w.backup_db, f"SELECT {COLUMNS} FROM tb_backup_files WHERE path = ?",
                 (TODIR + name,))
    assert len(rows) == 1, (name, rows)
    return rows[0]


@pytest.fixture
def cleanup(file_world):
    names = []
    yield names
    w = file_world
    for name in names:
        (w.backup("u1") / "其它" / name).unlink(missing_ok=True)
        w.sql(w.backup_db, "DELETE FROM tb_backup_files WHERE path = ?", (TODIR + name,))
    w.sql(w.backup_db, "DELETE FROM tb_file_operations")


# (name, fixture, form fields, sttime, duration, artist, gbk_artist, album, gbk_album)
UPLOADS = [
    ("tz8.jpg", "tz8.jpg", {}, 1588305600, 0, "", "", "", ""),
    ("local.jpg", "local.jpg", {}, 1588345200, 0, "", "", "", ""),
    ("canon.jpg", "canon.jpg", {}, 1588305600, 0, "", "", "", ""),
    ("client.jpg", "tz8.jpg", {"cttime": "1600000000"}, 1600000000, 0, "", "", "", ""),
    ("big.jpg", "big.jpg", {}, 0, 0, "", "", "", ""),
    ("abc.mp3", "abc.mp3", {}, 0, 215, "ABC", "abc", "X", "x"),
    ("unknown.mp3", "unknown.mp3", {}, 0, 3, "#", "#", "X", "x"),
    ("bare.mp3", "bare.mp3", {}, 0, 3, "#", "#", "#", "#"),
    ("clip.mp4", "clip.mp4", {"duration": "0"}, 0, 2, "", "", "", ""),
    ("v.mp4", "noise.mp4", {}, 0, -1, "", "", "", ""),
]


@pytest.mark.parametrize("name,fixture,fields,sttime,duration,artist,gbk_artist,album,gbk_album",
                         UPLOADS, ids=[u[0] for u in UPLOADS])
def test_upload_indexes_media_values(file_world, media, cleanup, name, fixture, fields, sttime,
                                     duration, artist, gbk_artist, album, gbk_album):
    w = file_world
    cleanup.append(name)
    data = (media / fixture).read_bytes()
    record = upload(w, name, data, **fields)
    assert record["name"] == name and record["len"] == len(data)
    assert row(w, name) == (sttime, duration, artist, gbk_artist, album, gbk_album)


def test_media_pass_after_restart(file_world, media, cleanup):
    w = file_world
    folder = w.backup("u1") / "其它"
    uid = w.users["F"].uid
    seeded = {"pass.mp3": "abc.mp3", "pass.mp4": "clip.mp4", "gone.mp3": None}
    cleanup.extend(seeded)
    for name, fixture in seeded.items():
        if fixture is not None:
            shutil.copy(media / fixture, folder / name)
        kind = "audio" if name.endswith(".mp3") else "video"
        w.sql(w.backup_db,
              "INSERT INTO tb_backup_files (uid, uuid, client, path, dir, name, type, duration, "
              "artist, album_name) VALUES (?, 'u1', 'android', ?, ?, ?, ?, 0, ?, '')",
              (uid, TODIR + name, TODIR, name, kind, "old" if kind == "audio" else ""))

    w.restart()
    deadline = time.monotonic() + 20
    while True:
        names = {r[0] for r in w.sql(w.backup_db, "SELECT name FROM tb_backup_files WHERE "
                                     "name IN ('pass.mp3', 'pass.mp4', 'gone.mp3')")}
        filled = "gone.mp3" not in names and row(w, "pass.mp4")[1] != 0
        if filled or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    assert names == {"pass.mp3", "pass.mp4"}
    assert row(w, "pass.mp3") == (0, 215, "ABC", "abc", "X", "x")
    assert row(w, "pass.mp4")[1] == 2


def movie_duration(data, timescale, duration):
    """The MP4 with its movie header rewritten as version 1 of this scale and duration. ffmpeg
    writes the movie box last with the header first in it, so only the movie box's end moves."""
    at = 0
    while data[at + 4:at + 8] != b"moov":
        at += struct.unpack(">I", data[at:at + 4])[0]
    moov = at
    assert moov + struct.unpack(">I", data[moov:moov + 4])[0] == len(data)
    mvhd = moov + 8
    size, kind, version = struct.unpack(">I4sB", data[mvhd:mvhd + 9])
    assert kind == b"mvhd" and version == 0
    body = (struct.pack(">I", 0x01000000) + bytes(16) + struct.pack(">IQ", timescale, duration)
            + data[mvhd + 28:mvhd + size])
    rest = struct.pack(">I", len(body) + 8) + b"mvhd" + body + data[mvhd + size:]
    return data[:moov] + struct.pack(">I", len(rest) + 8) + b"moov" + rest


FIFO_LISTS = {
    "list.mp4": b"ffconcat version 1.0\nfile pipe.mp4\n",
    "list.mp3": b"#EXTM3U\n#EXT-X-TARGETDURATION:9\n#EXTINF:9,\npipe.mp4\n#EXT-X-ENDLIST\n",
}

# (name, the file made of the module's media, duration, artist, album): headers that lie about
# their length, and texts named like media that are playlists naming a FIFO beside them.
LIES = [
    ("over-32-bits.mp4", lambda m: movie_duration((m / "clip.mp4").read_bytes(), 1, 2**32 + 5),
     -1, "", ""),
    ("over-64-bits.mp4", lambda m: movie_duration((m / "clip.mp4").read_bytes(), 1, 2**40),
     -1, "", ""),
    ("list.mp4", lambda m: FIFO_LISTS["list.mp4"], -1, "", ""),
    ("list.mp3", lambda m: FIFO_LISTS["list.mp3"], 0, "#", "#"),
]


@pytest.mark.parametrize("name,make,duration,artist,album", LIES, ids=[c[0] for c in LIES])
def test_lying_media_reads_as_unknown(file_world, media, cleanup, name, make, duration, artist,
                                      album):
    w = file_world
    cleanup.extend([name, "pipe.mp4"])
    os.mkfifo(w.backup("u1") / "其它" / "pipe.mp4")
    upload(w, name, make(media))
    got = row(w, name)
    assert (got[1], got[2], got[4]) == (duration, artist, album)
    assert w.server.proc.poll() is None


def test_media_pass_reads_past_a_playlist_naming_a_fifo(file_world, media, cleanup):
    w = file_world
    folder = w.backup("u1") / "其它"
    uid = w.users["F"].uid
    cleanup.extend(["pipe.mp4", "list.mp4", "after.mp4"])
    os.mkfifo(folder / "pipe.mp4")
    (folder / "list.mp4").write_bytes(FIFO_LISTS["list.mp4"])
    shutil.copy(media / "clip.mp4", folder / "after.mp4")
    for name in ("list.mp4", "after.mp4"):  # in this order: the list is read first
        w.sql(w.backup_db,
              "INSERT INTO tb_backup_files (uid, uuid, client, path, dir, name, type, duration) "
              "VALUES (?, 'u1', 'android', ?, ?, ?, 'video', 0)", (uid, TODIR + name, TODIR, name))

    w.restart()
    wait_until(lambda: row(w, "after.mp4")[1] != 0, 20, "the media pass to fill after.mp4")
    assert row(w, "list.mp4")[1] == -1
    assert row(w, "after.mp4")[1] == 2
