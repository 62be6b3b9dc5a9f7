"""Tar and zip uploads (POST file/upload with "compress") against the real brevane: unpacked into
the target folder, never outside it, with links stored as plain files, within the disk reserve of
uploads, and cut short by a stop."""

import io
import os
import shutil
import tarfile
import threading
import time
import zipfile

import pytest

from file_fixture import file_world  # noqa: F401  (the module's world)

TODIR = "backup\\u1\\arch\\"


def tar_bytes(entries):
    """entries: (name, kind, data-or-link) with kind "dir", "file" or "sym"."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.PAX_FORMAT) as t:
        for name, kind, value in entries:
            info = tarfile.TarInfo(name)
            if kind == "dir":
                info.type = tarfile.DIRTYPE
                t.addfile(info)
            elif kind == "sym":
                info.type = tarfile.SYMTYPE
                info.linkname = value
                t.addfile(info)
            else:
                info.size = len(value)
                t.addfile(info, io.BytesIO(value))
    return buf.getvalue()


def zip_bytes(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name), data)
    return buf.getvalue()


def upload(w, data, compress, name="pack.bin", overwrite="0", todir=TODIR):
    fields = {"session": w.users["F"].token, "name": name, "size": str(len(data)),
              "todir": todir, "compress": compress, "overwrite": overwrite}
    res = w.http.post(f"{w.base_url}/quorrelapi/v1/file/upload", data=fields,
                      files={"file": (name, data, "application/octet-stream")}, timeout=60)
    return res.status_code, res.json()


def error(msg):
    return {"result": False, "error": {"code": -40000, "msg": msg}}


TAR_ERROR = error("Decompress tar file error")
ZIP_ERROR = error("Decompress zip file error")


@pytest.fixture
def arch(file_world):
    """The empty target folder, a folder beside it that nothing may reach, and a clean slate."""
    w = file_world
    target = w.backup("u1") / "arch"
    outside = w.base / "outside"
    for folder in (target, outside):
        folder.mkdir(parents=True, exist_ok=True)
    yield target, outside
    shutil.rmtree(target, ignore_errors=True)
    shutil.rmtree(outside, ignore_errors=True)
    (w.backup("u1") / "x.txt").unlink(missing_ok=True)
    w.sql(w.backup_db, "DELETE FROM tb_upload_files")


def uploads_left(w):
    return w.sql(w.backup_db, "SELECT name FROM tb_upload_files")


def cache_files(w):
    cache = w.store / "uploadcache"
    return [p.name for p in cache.rglob("*") if p.is_file()] if cache.exists() else []


def test_tar_and_zip_are_unpacked_without_rows(file_world, arch):
    w = file_world
    target, _ = arch
    status, answer = upload(w, tar_bytes([("a/", "dir", None), ("a/b.txt", "file", b"tar")]),
                            "tar", name="p.tar")
    assert status == 200 and answer["result"] is True, answer
    assert (target / "a" / "b.txt").read_bytes() == b"tar"

    status, answer = upload(w, zip_bytes([("z/", b""), ("z/c.txt", b"zip")]), "zip",
                            name="p.zip")
    assert status == 200 and answer["result"] is True, answer
    assert (target / "z" / "c.txt").read_bytes() == b"zip"

    assert sorted(p.name for p in target.iterdir()) == ["a", "z"]  # no archive kept
    assert cache_files(w) == []
    assert w.sql(w.backup_db, "SELECT path FROM tb_backup_files WHERE dir LIKE ?",
                 ("backup\\u1\\arch\\%",)) == []


def test_free_name_unless_overwritten(file_world, arch):
    w = file_world
    target, _ = arch
    w.make_file(target / "a" / "b.txt", b"old")
    data = tar_bytes([("a/", "dir", None), ("a/b.txt", "file", b"new")])
    assert upload(w, data, "tar")[0] == 200
    assert (target / "a" / "b.txt").read_bytes() == b"old"
    assert (target / "a" / "b_1.txt").read_bytes() == b"new"

    assert upload(w, tar_bytes([("a/b.txt", "file", b"newer")]), "tar", overwrite="1")[0] == 200
    assert (target / "a" / "b.txt").read_bytes() == b"newer"


def test_links_become_plain_files(file_world, arch):
    w = file_world
    target, _ = arch
    data = tar_bytes([("l", "sym", "/etc/passwd"), ("up", "sym", "../../..")])
    assert upload(w, data, "tar")[0] == 200
    for name in ("l", "up"):
        assert (target / name).is_file() and not (target / name).is_symlink()
        assert (target / name).read_bytes() == b""


def test_failures_keep_the_record_and_write_nothing_outside(file_world, arch):
    w = file_world
    target, outside = arch
    os.symlink(outside, target / "out")
    cases = [
        ("missing parent", tar_bytes([("a/b.txt", "file", b"x")]), "tar", TAR_ERROR),
        ("tar climbs out", tar_bytes([("../x.txt", "file", b"x")]), "tar", TAR_ERROR),
        ("zip climbs out", zip_bytes([("..\\x.txt", b"x")]), "zip", ZIP_ERROR),
        ("through a link", tar_bytes([("out/x", "file", b"x")]), "tar", TAR_ERROR),
        ("not a zip", os.urandom(3000), "zip", ZIP_ERROR),
    ]
    for what, data, compress, answer in cases:
        w.sql(w.backup_db, "DELETE FROM tb_upload_files")
        assert upload(w, data, compress, name=f"{compress}-{len(data)}") == (400, answer), what
        assert len(uploads_left(w)) == 1, what
    assert not (target / "a").exists()
    assert list(outside.iterdir()) == []
    assert not (w.backup("u1") / "x.txt").exists()


def test_compress_words_are_exact(file_world, arch):
    w = file_world
    target, _ = arch
    data = tar_bytes([("inner.txt", "file", b"x")])
    status, answer = upload(w, data, "TAR", name="kept.tar")
    assert status == 200, answer
    assert (target / "kept.tar").read_bytes() == data
    assert not (target / "inner.txt").exists()


def part_files(folder):
    return [p for p in folder.rglob(".brevane-*.part")]


def test_stop_during_an_unpack_ends_the_server_at_once(file_world, arch):
    """3,000 folders pause 100 ms each: a stop must not wait for them. Files come whole or not."""
    w = file_world
    target, _ = arch
    entries = []
    for i in range(3000):
        entries.append((f"d{i:04}/", "dir", None))
        if i < 50:
            entries.append((f"d{i:04}/f.bin", "file", bytes([i]) * 65536))
    data = tar_bytes(entries)
    answers = []

    def send():
        try:
            answers.append(upload(w, data, "tar", name="many.tar"))
        except Exception as e:  # the stop may close the connection before any answer
            answers.append(e)

    sender = threading.Thread(target=send)
    sender.start()
    try:
        deadline = time.monotonic() + 60
        while len(list(target.glob("d*/f.bin"))) < 5:
            assert time.monotonic() < deadline, "the unpacking did not start"
            time.sleep(0.05)
        # The unpacking alone would take five minutes: a stop that waited for it fails at the
        # stop's own 30 s ceiling.
        code = w.server.stop()
        w.server = None
        assert code == 0
        sender.join(timeout=30)
        assert not sender.is_alive()
        if answers and isinstance(answers[0], tuple):  # answered before the connection closed
            assert answers[0] == (400, TAR_ERROR)
        unpacked = sorted(target.glob("d*/f.bin"))
        assert 5 <= len(unpacked) < 50
        for f in unpacked:
            i = int(f.parent.name[1:])
            assert f.read_bytes() == bytes([i]) * 65536, f
        assert part_files(target) == []
        assert len(list(target.iterdir())) < 3000
    finally:
        sender.join(timeout=30)
        w.restart()


def test_zip_bomb_keeps_the_disk_reserve(file_world, arch):
    """A small zip that expands far beyond the disk stops at the uploads' 20 % reserve."""
    w = file_world
    if not w.small_fs:
        pytest.skip("mounting a small tmpfs for the store needs root (mount was refused)")
    target, _ = arch
    entry = 16 << 20
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(8):
            z.writestr(f"zero{i}.bin", bytes(entry))
    data = buf.getvalue()
    assert len(data) < 200_000

    status, answer = upload(w, data, "zip", name="bomb.zip")
    assert (status, answer) == (400, {"result": False, "error": {
        "code": -42025, "msg": "Disk available space not enough"}})
    st = os.statvfs(w.store)
    assert st.f_bavail / st.f_blocks > 0.20
    kept = sorted(target.iterdir())
    assert kept and len(kept) < 8
    assert all(p.stat().st_size == entry for p in kept)
    assert part_files(target) == []
    assert cache_files(w) == []
