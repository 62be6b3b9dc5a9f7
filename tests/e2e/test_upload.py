"""Uploads and the operation history against the real brevane: a download of an indexed backup
file is recorded and browsed through the "operation" methods of the file route."""

import re

from file_fixture import file_world  # noqa: F401  (the module's world)


def op(w, user, cmd, **params):
    return w.call(user, "operation", dict(params, cmd=cmd))


def test_download_is_recorded_and_browsed(file_world):
    w = file_world
    f = w.users["F"]
    path = w.make_file(w.backup("u1") / "h.txt", b"history")
    wire = "backup\\u1\\h.txt"
    w.sql(w.backup_db, "DELETE FROM tb_file_operations")
    w.sql(w.backup_db,
          "INSERT INTO tb_backup_files (uid, uuid, client, path, dir, name, type, size) "
          "VALUES (?, ?, 'android', ?, 'backup\\u1\\', 'h.txt', 'doc', 7)",
          (f.uid, "u1", wire))
    try:
        url = f"{w.base_url}/quorrelapi/v1/file/download"
        # Without "action" nothing is recorded.
        got = w.http.get(url, params={"session": f.token, "path": wire}, timeout=30)
        assert got.status_code == 200 and got.content == b"history"
        assert op(w, "F", "date")["data"] == []

        got = w.http.get(url, params={"session": f.token, "path": wire, "action": "open",
                                      "client": "android"}, timeout=30)
        assert got.status_code == 200
        dates = op(w, "F", "date")["data"]
        assert len(dates) == 1 and re.fullmatch(r"\d{4}-\d\d-\d\d", dates[0])
        groups = op(w, "F", "group", date=dates[0])["data"]
        assert len(groups) == 1
        tag = groups[0]["tag"]
        assert re.fullmatch(r"open_android_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}", tag), tag
        assert groups[0]["ftype"] == "file" and groups[0]["uid"] == f.uid

        page = op(w, "F", "file", tag=tag, page=-1)["data"]
        assert (page["total"], page["page"], page["pages"]) == (1, -1, 1)
        assert page["files"][0]["path"] == wire

        assert op(w, "F", "remove", tag="") == {"result": True, "data": {}}
        assert op(w, "F", "clean") == {"result": True, "data": {}}
        assert op(w, "F", "date")["data"] == []
    finally:
        w.sql(w.backup_db, "DELETE FROM tb_backup_files WHERE path = ?", (wire,))
        w.sql(w.backup_db, "DELETE FROM tb_file_operations")
        path.unlink()
