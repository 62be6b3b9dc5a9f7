"""Symlinks inside the backup, safebox and thumbnail areas against the real brevane: a folder link
in the middle of a path leads nowhere. Every path-taking method is refused, nothing outside the
backup root changes, and no outside byte reaches a reply."""

import os
import uuid as uuidlib

import pytest

from file_fixture import file_world  # noqa: F401  (the module's world)

AREAS = {
    "backup": ("backup\\u1", lambda w: w.backup("u1")),
    "safebox": ("safebox\\u1", lambda w: w.safebox("u1")),
    "thumb": ("thumb\\backup\\u1", lambda w: w.thumb("backup", "u1")),
}


class Scene:
    """A folder outside the root holding a secret, a link to it in one area, and a plain folder
    in u1's backup for the jobs that copy or move."""

    def __init__(self, w, area):
        tag = uuidlib.uuid4().hex[:8]
        self.secret = b"OUTSIDE-" + tag.encode() * 4
        self.outside = w.base / ("outside-" + tag)
        w.make_file(self.outside / "secret.txt", self.secret)
        w.make_file(self.outside / "sub" / "inner.txt", self.secret)
        wire, disk_of = AREAS[area]
        self.link_disk = disk_of(w) / ("lnk-" + tag)
        self.link_disk.parent.mkdir(parents=True, exist_ok=True)
        os.symlink(self.outside, self.link_disk)
        self.v = f"{wire}\\lnk-{tag}"
        self.plain_disk = w.backup("u1") / ("plain-" + tag)
        w.make_file(self.plain_disk / "p.txt", b"plain")
        self.plain = f"backup\\u1\\plain-{tag}"

    def snapshot(self):
        out = {}
        for folder, dirs, files in os.walk(self.outside):
            rel = os.path.relpath(folder, self.outside)
            out[rel] = sorted(dirs)
            for f in files:
                with open(os.path.join(folder, f), "rb") as fh:
                    out[os.path.join(rel, f)] = fh.read()
        return out

    def close(self):
        self.link_disk.unlink(missing_ok=True)
        for root in (self.outside, self.plain_disk):
            for folder, dirs, files in os.walk(root, topdown=False):
                for f in files:
                    os.unlink(os.path.join(folder, f))
                for d in dirs:
                    os.rmdir(os.path.join(folder, d))
            os.rmdir(root)


def manage(w, cmd, **params):
    res = w.post("file", {"method": "manage", "params": dict(params, cmd=cmd)}, user="F")
    return res.json().get("result") is False, res.content


def decrypt(w, s):
    params = {"path": s.v + "\\secret.txt", "to_dir": str(w.share).replace("/", "\\")}
    res = w.post("file", {"method": "decrypt", "params": params}, user="F")
    return res.json().get("result") is False, res.content


def listing(w, s, sub=""):
    res = w.post("file", {"method": "list", "params": {"path": s.v + sub}}, user="F")
    return res.json()["data"]["files"] == [], res.content


def get(w, route, path, **params):
    res = w.http.get(f"{w.base_url}/quorrelapi/v1/file/{route}",
                     params=dict(params, session=w.users["F"].token, path=path), timeout=30)
    return res.status_code != 200, res.content


def upload(w, s):
    fields = dict(session=w.users["F"].token, name="new.txt", size="5", todir=s.v + "\\")
    res = w.http.post(f"{w.base_url}/quorrelapi/v1/file/upload", data=fields,
                      files={"file": ("blob", b"hello")}, timeout=30)
    return res.json().get("result") is False, res.content


METHODS = {
    "list": lambda w, s: listing(w, s),
    "list-below": lambda w, s: listing(w, s, "\\sub"),
    "download": lambda w, s: get(w, "download", s.v + "\\secret.txt"),
    "open": lambda w, s: get(w, "download", s.v + "\\secret.txt", action="open"),
    "thumbnail": lambda w, s: get(w, "thumbnail", s.v + "\\secret.txt"),
    "upload": upload,
    "rename": lambda w, s: manage(w, "rename", path=s.v + "\\secret.txt", newname="x.txt"),
    "mkdir": lambda w, s: manage(w, "mkdir", path=s.v + "\\made"),
    "delete": lambda w, s: manage(w, "delete", path=[s.v + "\\secret.txt"]),
    # clean_dir skips a path it may not reach and still answers success: the snapshot judges.
    "clean": lambda w, s: (True, manage(w, "clean_dir", path=s.v + "\\sub")[1]),
    "copy-out": lambda w, s: manage(w, "copy", path=[s.v + "\\secret.txt"], todir=s.plain),
    "copy-in": lambda w, s: manage(w, "copy", path=[s.plain + "\\p.txt"], todir=s.v),
    "move-out": lambda w, s: manage(w, "move", path=[s.v + "\\sub"], todir=s.plain),
    "move-in": lambda w, s: manage(w, "move", path=[s.plain + "\\p.txt"], todir=s.v),
    "attributes": lambda w, s: manage(w, "attributes", path=s.v + "\\secret.txt"),
    "decrypt": decrypt,
}


@pytest.mark.parametrize("method", sorted(METHODS))
@pytest.mark.parametrize("area", sorted(AREAS))
def test_a_link_inside_an_area_leads_nowhere(file_world, area, method):
    w = file_world
    s = Scene(w, area)
    try:
        before = s.snapshot()
        refused, body = METHODS[method](w, s)
        assert refused, body[:300]
        assert s.secret not in body
        assert b"inner.txt" not in body  # no name from outside (some answers echo the path)
        assert s.snapshot() == before
        assert (s.plain_disk / "p.txt").read_bytes() == b"plain"
        assert sorted(os.listdir(s.plain_disk)) == ["p.txt"]
        assert not any(n.startswith("secret") for n in os.listdir(w.share))
    finally:
        s.close()


def test_a_linked_thumbnail_folder_is_not_served(file_world):
    w = file_world
    tag = uuidlib.uuid4().hex[:8]
    outside = w.base / ("thumbs-" + tag)
    secret = b"OUTSIDE-THUMB-" + tag.encode()
    w.make_file(outside / ".tb_pic.jpg.jpg", secret)
    folder = w.backup("u1") / ("pics-" + tag)
    w.make_file(folder / "pic.jpg", b"\xff\xd8\xff\xe0 not much of a picture")
    link = w.thumb("backup", "u1") / ("pics-" + tag)
    link.parent.mkdir(parents=True, exist_ok=True)
    os.symlink(outside, link)
    try:
        res = w.http.get(f"{w.base_url}/quorrelapi/v1/file/thumbnail",
                         params={"session": w.users["F"].token,
                                 "path": f"backup\\u1\\pics-{tag}\\pic.jpg"}, timeout=30)
        assert secret not in res.content
    finally:
        link.unlink()
        (outside / ".tb_pic.jpg.jpg").unlink()
        outside.rmdir()
        (folder / "pic.jpg").unlink()
        folder.rmdir()
