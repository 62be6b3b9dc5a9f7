"""The desktop's thumbnail loaders (thumbnail_live_qtest) against the real brevane over the file
world, with user A's session. Pictures are made here (ffmpeg, zlib); the cache names are
recomputed here, independently of the program, and the thumbnails read back from the cache."""

import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import uuid
import zlib

import pytest

from conftest import BUILD_DIR, REPO, check_sanitizers
from file_fixture import file_world  # noqa: F401  (the module's world)

sys.path.insert(0, str(REPO / "tests" / "desktop"))
import picture_bombs  # noqa: E402

PROGRAM = BUILD_DIR / "desktop" / "foundation" / "thumbnail_live_qtest"


def cache_name(record):
    joined = record["path"] + format(record["size"], ".6g") + format(record["showtime"], ".6g")
    return hashlib.md5(joined.encode("latin-1", "replace")).hexdigest()[9:25]


def png_size(path):
    head = path.read_bytes()[:24]
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", path
    return struct.unpack(">II", head[16:24])


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *args], check=True, timeout=120)


def one_bit_png(path, side):
    """A side x side black PNG of one bit per pixel: tens of KB on disk, side^2 bytes decoded."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    z = zlib.compressobj(9)
    row = b"\0" * (1 + side // 8)
    data = b"".join(z.compress(row) for _ in range(side)) + z.flush()
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 1, 0, 0, 0, 0))
                     + chunk(b"IDAT", data) + chunk(b"IEND", b""))


class Desk:
    """One cache folder and the program run against the world's server."""

    def __init__(self, world, tmp_path):
        self.world = world
        self.home = tmp_path / "home"
        self.cache = self.home / "Tessaly"
        self.records_file = tmp_path / "records.json"

    def record(self, disk_path, name=None, path=None):
        return {"name": disk_path.name if name is None else name,
                "path": str(disk_path) if path is None else path,
                "size": float(disk_path.stat().st_size) if disk_path.exists() else 0.0,
                "showtime": 1600000000.0 + len(str(disk_path))}

    def run(self, slot, records, session=None):
        if not PROGRAM.exists():
            pytest.fail(f"{PROGRAM} is not built", pytrace=False)
        self.records_file.write_text(json.dumps(records))
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CACHE_HOME=str(self.home),
                   LSAN_OPTIONS=f"suppressions={REPO / 'tests' / 'desktop' / 'lsan.supp'}",
                   TESSALY_TEST_SERVER_PORT=str(self.world.root.port),
                   TESSALY_TEST_SESSION=session or self.world.users["A"].token,
                   TESSALY_TEST_RECORDS=str(self.records_file))
        res = subprocess.run([str(PROGRAM), slot], capture_output=True, env=env, timeout=600)
        out = res.stdout.decode("utf-8", "replace") + res.stderr.decode("utf-8", "replace")
        check_sanitizers(out, PROGRAM.name)
        assert res.returncode == 0, out
        self.output = res.stdout.decode("utf-8", "replace")
        return [line for line in res.stdout.decode().splitlines()
                if line.startswith(("iconupdate", "report", "deleted"))]

    def thumbnail(self, record):
        # "v2": the mark of the shape-keeping fit.
        return self.cache / (cache_name(record) + "v2")

    def download(self, record):
        return self.cache / (cache_name(record) + "temp")

    def leftovers(self):
        return sorted(p.name for p in self.cache.iterdir() if p.suffix in (".png", ".part"))


@pytest.fixture
def desk(file_world, tmp_path):
    return Desk(file_world, tmp_path)


@pytest.fixture
def folder(file_world):
    made = file_world.share / ("thumbs-" + uuid.uuid4().hex[:8])
    made.mkdir()
    yield made
    shutil.rmtree(made, ignore_errors=True)


def photos(folder, count, prefix="p"):
    ffmpeg("-f", "lavfi", "-i", "testsrc=s=160x120:r=25", "-frames:v", str(count),
           str(folder / f"{prefix}%02d.jpg"))
    return sorted(folder.glob(f"{prefix}*.jpg"))


def test_icon_loader_fills_the_cache_in_batches(desk, folder):
    records = [desk.record(p) for p in photos(folder, 25)]
    assert desk.run("iconLoader", records) == ["iconupdate 77"] * 3 + ["deleted"]
    for record in records:
        assert png_size(desk.thumbnail(record)) == (200, 170)
        assert desk.thumbnail(record).stat().st_mode & 0o077 == 0
    assert desk.leftovers() == []

    # A second loader over the cached page: one update, nothing downloaded again.
    for record in records:
        desk.download(record).unlink()
    assert desk.run("iconLoader", records) == ["iconupdate 77", "deleted"]
    assert not any(desk.download(r).exists() for r in records)


def test_timeline_reports_nine_nine_two(desk, folder):
    records = [desk.record(p) for p in photos(folder, 20)]
    reports = desk.run("timeline", records)
    assert [(r.split(" ")[1], len(r.split(" ")[2].split("|"))) for r in reports] == \
        [("5", 9), ("5", 9), ("5", 2)]
    assert all(png_size(desk.thumbnail(r)) == (200, 170) for r in records)


def test_shared_picture_with_chinese_and_url_characters(desk, folder):
    album = folder / "相册"
    album.mkdir()
    picture = album / "a b#1?&.jpg"
    ffmpeg("-f", "lavfi", "-i", "color=red:s=90x60", "-frames:v", "1", str(picture))
    sentinel = photos(folder, 1, "z")[0]
    records = [desk.record(picture), desk.record(sentinel)]
    assert records[0]["path"] == f"{folder}/相册/a b#1?&.jpg"
    reports = desk.run("timeline", records)
    assert reports == ["report 5 a b#1?&.jpg|z01.jpg"]
    assert png_size(desk.thumbnail(records[0])) == (200, 170)


def test_refused_and_odd_downloads(desk, folder):
    w = desk.world
    big = folder / "big.jpg"
    shutil.copy(photos(folder, 1, "b")[0], big)
    with open(big, "ab") as f:
        f.write(b"\0" * (102401 - big.stat().st_size))
    ffmpeg("-f", "lavfi", "-i", "color=blue:s=60x40", "-frames:v", "1", str(folder / "X.GIF"))
    shutil.copy(folder / "X.GIF", folder / "gif.jpg")
    truncated = folder / "cut.jpg"
    truncated.write_bytes(photos(folder, 1, "t")[0].read_bytes()[:1500])
    (folder / "page.jpg").write_bytes(b"<html><body>not a picture</body></html>")
    one_bit_png(folder / "huge.png", 20000)
    assert (folder / "huge.png").stat().st_size < 102400
    records = {name: desk.record(folder / name) for name in
               ["big.jpg", "X.GIF", "gif.jpg", "cut.jpg", "page.jpg", "huge.png"]}
    odd = [desk.record(folder / "nameless", name=""), desk.record(folder / "x.jpg", path="")]
    assert desk.run("iconLoader", list(records.values()) + odd) == ["iconupdate 77", "deleted"]

    assert big.stat().st_size == 102401
    assert not desk.download(records["big.jpg"]).exists()  # 404: nothing kept
    assert png_size(desk.thumbnail(records["X.GIF"])) == (200, 170)
    assert desk.download(records["gif.jpg"]).exists()
    assert not desk.thumbnail(records["gif.jpg"]).exists()  # GIF bytes, not the GIF route
    assert desk.download(records["page.jpg"]).read_bytes().startswith(b"<html>")
    assert not desk.thumbnail(records["page.jpg"]).exists()
    assert desk.download(records["huge.png"]).exists()
    assert not desk.thumbnail(records["huge.png"]).exists()  # over the pixel cap
    for record in odd:
        assert not desk.download(record).exists()
    assert desk.leftovers() == []
    assert w.server.proc.poll() is None


def test_unaccessed_token_keeps_nothing_until_access(desk, folder):
    w = desk.world
    a = w.users["A"]
    token = w.cloud.token(a.uid, admin=a.admin, client=a.client,
                          user={"uuid": a.uuid, "nickname": a.nickname})
    records = [desk.record(p) for p in photos(folder, 1)]
    assert desk.run("iconLoader", records, session=token) == ["iconupdate 77", "deleted"]
    assert not desk.download(records[0]).exists()
    assert not desk.thumbnail(records[0]).exists()

    answer = w.post("user", {"method": "access", "params": {"token": token}}).json()
    assert answer["result"] is True, answer
    assert desk.run("timeline", records, session=token) == ["report 5 p01.jpg"]
    assert png_size(desk.thumbnail(records[0])) == (200, 170)


def test_member_planted_bombs_are_not_decoded(desk, file_world, tmp_path):
    """A member uploads, as the thumbnail of a picture, a few KB that decode to hundreds of MB;
    the owner's loader downloads it and makes no thumbnail, within bounded memory."""
    w = file_world
    folder = w.backup("u1") / "图片"
    records, made = [], []
    for kind in ("png", "tiff", "webp"):
        name = f"bomb-{kind}.jpg"
        picture = w.make_file(folder / name, b"P" * 200000)  # over 100 KB: its thumbnail is sent
        bomb = tmp_path / f"bomb.{kind}"
        picture_bombs.write(kind, bomb)
        res = w.http.post(f"{w.base_url}/quorrelapi/v1/file/uploadthumb",
                          data={"todir": "backup\\u1\\图片\\", "name": f".tb_{name}.jpg",
                                "session": w.users["F"].token},
                          files={"file": ("t.jpg", bomb.read_bytes(), "image/jpeg")}, timeout=60)
        assert res.status_code == 200 and res.json().get("result") is True, res.text
        made += [picture, w.store / "thumb" / "backup" / "u1" / "图片" / f".tb_{name}.jpg"]
        records.append(desk.record(picture, path=f"backup\\u1\\图片\\{name}"))
    try:
        assert desk.run("iconLoader", records) == ["iconupdate 77", "deleted"]
        for record, kind in zip(records, ("png", "tiff", "webp")):
            assert desk.download(record).exists(), kind  # the bomb came down
            assert not desk.thumbnail(record).exists(), kind
        peak = [int(line.split()[1]) for line in desk.output.splitlines()
                if line.startswith("peak ")]
        assert peak and peak[0] < 300 * 1024, desk.output
        assert w.server.proc.poll() is None
    finally:
        for path in made:
            path.unlink(missing_ok=True)
