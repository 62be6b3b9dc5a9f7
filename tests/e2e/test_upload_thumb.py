"""Client thumbnails (POST file/uploadthumb) against the real brevane: refusals in their check
order, the stored file, and the thumbnail download that serves it."""

import os
import subprocess

import pytest

from conftest import wait_until
from file_fixture import file_world  # noqa: F401  (the module's world)
from form_stream import MiB, PeakWatch, field, file_part, post_form


def upload(w, fields, data=b"JPEG", base="/quorrelapi/v1"):
    files = None if data is None else {"file": ("t.jpg", data, "image/jpeg")}
    # An empty form still goes as multipart, as clients send it.
    res = w.http.post(f"{w.base_url}{base}/file/uploadthumb", data=fields,
                      files=files or {"none": ("", b"")}, timeout=30)
    return res.status_code, res.json() if res.headers.get("Content-Type", "").startswith(
        "application/json") else res.text


def error(code, msg):
    return {"result": False, "error": {"code": code, "msg": msg}}


@pytest.fixture
def fields(file_world):
    return {"todir": "backup\\u1\\图片\\", "name": ".tb_x.jpg.jpg",
            "session": file_world.users["F"].token}


def test_stores_the_thumbnail_and_the_download_serves_it(file_world, fields):
    w = file_world
    picture = w.make_file(w.backup("u1") / "图片" / "x.jpg", b"P" * 200000)
    thumb = w.store / "thumb" / "backup" / "u1" / "图片" / ".tb_x.jpg.jpg"
    data = os.urandom(5000)
    try:
        assert upload(w, fields, data) == (200, {"result": True, "data": {}})
        assert thumb.read_bytes() == data

        got = w.http.get(f"{w.base_url}/quorrelapi/v1/file/thumbnail",
                         params={"session": w.users["F"].token, "path": "backup\\u1\\图片\\x.jpg"},
                         timeout=30)
        assert got.status_code == 200 and got.content == data

        # A second upload replaces it.
        assert upload(w, fields, b"second")[0] == 200
        assert thumb.read_bytes() == b"second"
    finally:
        thumb.unlink(missing_ok=True)
        picture.unlink()


def test_refusals_in_check_order(file_world, fields):
    w = file_world
    cases = [
        ("empty todir", dict(fields, todir="", name="", session="x"), b"J",
         200, error(-40002, "Invalid param 'todir'")),
        ("empty name", dict(fields, name="", session="x"), b"J",
         200, error(-40002, "Invalid param 'name'")),
        ("bad session", dict(fields, session="nope"), b"J",
         200, error(-40001, "Invalid session 'nope'")),
        ("refused todir, no file", dict(fields, todir="\\etc\\"), None,
         400, error(-40003, "Permission denied")),
        ("another member's safebox", dict(fields, todir="safebox\\u2\\"), b"J",
         400, error(-40003, "Permission denied")),
        ("no file", fields, None, 400, error(-40000, "Parse form file error")),
        ("name with a backslash", dict(fields, name="a\\b.jpg"), b"J",
         200, error(-40002, "Invalid param 'name'")),
        ("name with CR", dict(fields, name="a\rb.jpg"), b"J",
         200, error(-40002, "Invalid param 'name'")),
    ]
    for what, form, data, status, answer in cases:
        assert upload(w, form, data) == (status, answer), what
    assert not (w.store / "thumb" / "etc").exists()
    assert not (w.store / "thumb" / "safebox" / "u2" / ".tb_x.jpg.jpg").exists()


def test_only_under_v1(file_world, fields):
    status, _ = upload(file_world, fields, base="/quorrelapi")
    assert status == 404


# ---- Bounds ----

ROUTE = "/quorrelapi/v1/file/uploadthumb"
BOUNDARY = "thumb0123456789"
LIMIT = 16 * MiB
TOO_LARGE = error(-40000, "Thumb file too large: more than 16777216 bytes")
DISK_FULL = error(-42025, "Disk available space not enough")
OK = (200, {"result": True, "data": {}})


def thumb_fields(fields):
    return [field(BOUNDARY, k, v) for k, v in fields.items()]


def spilled(w):
    """The server's spill folder: parts of the forms it reads."""
    return w.root.workdir / "tmp"


def leftovers(w, folder):
    """Spill files and partial thumbnails a request left."""
    found = [p for p in spilled(w).rglob("*") if p.is_file()] if spilled(w).exists() else []
    return found + list(folder.glob(".tb_part_*"))


@pytest.fixture
def old_thumb(file_world, fields):
    """The thumbnail of fields, stored before each case: a refused upload must keep it."""
    w = file_world
    thumb = w.store / "thumb" / "backup" / "u1" / "图片" / ".tb_x.jpg.jpg"
    assert upload(w, fields, b"OLD") == OK
    yield thumb
    thumb.unlink(missing_ok=True)


def test_a_thumbnail_past_the_limit_is_refused_and_leaves_nothing(file_world, fields, old_thumb):
    """Before: a 300 MiB "thumbnail" of a signed-in member was spilled whole, then copied into
    the tree and answered true."""
    w = file_world
    for size, chunked in [(LIMIT + 1, False), (LIMIT + 1, True), (300 * MiB, True)]:
        parts = thumb_fields(fields) + file_part(BOUNDARY, size)
        with PeakWatch(spilled(w)) as spill:
            assert post_form(w.root.port, ROUTE, BOUNDARY, parts, chunked) == \
                (400, TOO_LARGE), (size, chunked)
        assert spill.peak <= LIMIT, (size, chunked)
        wait_until(lambda: not leftovers(w, old_thumb.parent), 10, "no part of the refused one")
        assert old_thumb.read_bytes() == b"OLD", (size, chunked)
    for chunked in (False, True):
        parts = thumb_fields(fields) + file_part(BOUNDARY, LIMIT)
        assert post_form(w.root.port, ROUTE, BOUNDARY, parts, chunked) == OK
        assert old_thumb.stat().st_size == LIMIT
    assert not leftovers(w, old_thumb.parent)


def test_a_form_of_too_many_parts_is_refused_as_such(file_world, fields, old_thumb):
    """The fields, 998 small values and a 1 MiB file: 1,002 parts, two past the bound. Before:
    "Thumb file too large", which the thumbnail is not."""
    w = file_world
    parts = thumb_fields(fields) + [field(BOUNDARY, f"v{i}", "x") for i in range(998)]
    parts += file_part(BOUNDARY, MiB)
    assert post_form(w.root.port, ROUTE, BOUNDARY, parts) == \
        (400, error(-40000, "Too many form parts: more than 1000"))
    assert old_thumb.read_bytes() == b"OLD"
    wait_until(lambda: not leftovers(w, old_thumb.parent), 10, "no part of the refused one")


def test_parts_the_route_does_not_read_are_not_kept(file_world, fields, old_thumb):
    """Four 100 MiB file parts of other fields, a 10 kB thumbnail and a second "file" part:
    before, all but the thumbnail were spilled (355 MiB held in the work folder before the
    answer); now they are read and dropped, and the first "file" part is the thumbnail."""
    w = file_world
    parts = thumb_fields(fields)
    for i in range(4):
        parts += file_part(BOUNDARY, 100 * MiB, name=f"extra{i}")
    parts += file_part(BOUNDARY, 10000, byte=b"t") + file_part(BOUNDARY, 9 * MiB)
    with PeakWatch(spilled(w)) as spill:
        assert post_form(w.root.port, ROUTE, BOUNDARY, parts) == OK
    assert spill.peak == 0, f"{spill.peak >> 20} MiB spilled"
    assert old_thumb.read_bytes() == b"t" * 10000
    assert not leftovers(w, old_thumb.parent)


@pytest.fixture
def small_tree(file_world):
    """The thumbnail tree on a 64 MiB tmpfs of its own (needs root) with 4 MiB free."""
    tree = file_world.store / "thumb"
    tree.mkdir(exist_ok=True)
    if os.geteuid() != 0 or subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", str(tree)],
            capture_output=True).returncode != 0:
        pytest.skip("mounting a small tmpfs needs root")
    try:
        st = os.statvfs(tree)
        with open(tree / "filler", "wb") as out:
            out.write(b"\0" * (st.f_bavail * st.f_frsize - 4 * MiB))
        yield tree
    finally:
        subprocess.run(["umount", "-l", str(tree)], check=False)


def test_a_thumbnail_the_disk_has_no_room_for_is_refused(file_world, fields, small_tree):
    """Before: no look at the free space; the old thumbnail was removed, the copy failed half
    way ("No space left on device") and the member was left with none."""
    w = file_world
    thumb = small_tree / "backup" / "u1" / "图片" / ".tb_x.jpg.jpg"
    assert upload(w, fields, b"OLD") == OK
    parts = thumb_fields(fields) + file_part(BOUNDARY, 8 * MiB)
    assert post_form(w.root.port, ROUTE, BOUNDARY, parts) == (400, DISK_FULL)
    assert thumb.read_bytes() == b"OLD"
    assert not leftovers(w, thumb.parent)
    parts = thumb_fields(fields) + file_part(BOUNDARY, MiB)
    assert post_form(w.root.port, ROUTE, BOUNDARY, parts) == OK
    assert thumb.stat().st_size == MiB
