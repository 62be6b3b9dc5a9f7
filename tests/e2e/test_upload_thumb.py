"""Client thumbnails (POST file/uploadthumb) against the real brevane: refusals in their check
order, the stored file, and the thumbnail download that serves it."""

import os

import pytest

from file_fixture import file_world  # noqa: F401  (the module's world)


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
