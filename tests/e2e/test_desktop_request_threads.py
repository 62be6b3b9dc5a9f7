"""The desktop's server request threads (request_threads_live_qtest) against the real brevane
over the file world, with user A's session. The program runs the threads named here one after
another and prints, per thread, its signals, the helper calls it made and its debug lines; the
expected values are read here from the disk and the databases."""

import json
import os
import shutil
import subprocess
import uuid

import pytest
import requests

from conftest import BUILD_DIR, REPO, check_sanitizers, free_port, wait_until
from file_fixture import file_world  # noqa: F401  (the module's world)
from safebox_oracle import openssl_enc, pattern
from test_sys_info import serve_sys

PROGRAM = BUILD_DIR / "desktop" / "foundation" / "request_threads_live_qtest"


class Desk:
    """A private cache folder and the program, run against one server with one session."""

    def __init__(self, tmp_path, port, session):
        self.port, self.session = port, session
        self.home = tmp_path / "home"
        self.home.mkdir(mode=0o700)
        self.safebox = self.home / "Tessaly" / "safebox"

    def run(self, *threads, session=None):
        """Each thread is (class, args) or (class, args, docfilter); one report per thread."""
        if not PROGRAM.exists():
            pytest.fail(f"{PROGRAM} is not built", pytrace=False)
        jobs = [{"class": t[0], "args": list(t[1]), "docfilter": t[2] if len(t) > 2 else "docall"}
                 for t in threads]
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CACHE_HOME=str(self.home),
                   LSAN_OPTIONS=f"suppressions={REPO / 'tests' / 'desktop' / 'lsan.supp'}",
                   TESSALY_TEST_SERVER_PORT=str(self.port),
                   TESSALY_TEST_SESSION=session or self.session,
                   TESSALY_TEST_THREADS=json.dumps(jobs))
        res = subprocess.run([str(PROGRAM)], capture_output=True, env=env, timeout=600)
        out = res.stdout.decode("utf-8", "replace") + res.stderr.decode("utf-8", "replace")
        check_sanitizers(out, PROGRAM.name)
        assert res.returncode == 0, out
        reports = [json.loads(line) for line in res.stdout.decode().splitlines()
                   if line.startswith("{")]
        assert len(reports) == len(threads), out
        return reports

    def one(self, cls, *args, docfilter="docall", session=None):
        return self.run((cls, args, docfilter), session=session)[0]


def params(report):
    (call,) = report["calls"]
    return json.loads(call["body"])["params"]


def finished(report):
    assert report["error"] == [], report
    (args,) = report["result"]
    return args


def failed(report):
    assert report["result"] == [], report
    (args,) = report["error"]
    return tuple(args)


@pytest.fixture
def desk(file_world, tmp_path):
    return Desk(tmp_path, file_world.root.port, file_world.users["A"].token)


@pytest.fixture
def folder(file_world):
    made = file_world.share / ("rt-" + uuid.uuid4().hex[:8])
    made.mkdir()
    yield made
    shutil.rmtree(made, ignore_errors=True)


def stat_of(path):
    st = path.stat()
    return float(st.st_size), float(int(st.st_mtime))


def test_share_root_and_folder_listing(desk, file_world, folder):
    w = file_world
    w.make_file(w.share / "a.jpg", b"0123456789", mtime=1600000000)
    try:
        root = desk.one("FileInfoListThread", 1, "", "share/", "all", "none", 0, 200)
        assert "path" not in params(root)
        shares, maxpage = finished(root)
        assert maxpage == 1
        assert {"share/S/"} <= {s["showpath"] for s in shares}

        listing = desk.one("FileInfoListThread", 1, str(w.share), "share/S", "all", "name_asc",
                           0, 200)
        assert params(listing)["path"] == str(w.share)
        entries, _ = finished(listing)
        (a,) = [e for e in entries if e["name"] == "a.jpg"]
        assert a["path"] == f"{w.share}/a.jpg"
        assert a["showpath"] == "share/S/a.jpg"
        assert (a["size"], a["showtime"]) == stat_of(w.share / "a.jpg")
    finally:
        (w.share / "a.jpg").unlink()


def test_backup_root_lists_one_folder_per_client(desk, file_world):
    report, empty = desk.run(("FileInfoListThread",
                              (0, ["android", "ios"], "backup/", "backup/", "all", "none", 0, 200)),
                             ("FileInfoListThread",
                              (0, [], "backup/", "backup/", "all", "none", 0, 200)))
    assert params(report)["client"] == ["android", "ios"] and "path" not in params(report)
    assert params(empty)["client"] == []
    entries, _ = finished(report)
    display = {row[0] for row in file_world.sql(file_world.backup_db,
                                                "SELECT display_name FROM tb_clients")}
    assert sorted(e["showpath"] for e in entries) == sorted(f"backup/{d}/" for d in display)
    assert all(e["isdir"] for e in entries)


def test_pages_of_a_large_folder(desk, folder):
    for i in range(250):
        (folder / f"f{i:03}.txt").write_bytes(b"x")
    entries, maxpage = finished(desk.one("FileInfoListThread", 1, str(folder),
                                         f"share/{folder.name}", "all", "name_asc", 2, 100))
    assert (len(entries), maxpage) == (50, 3)
    assert entries[0]["name"] == "f200.txt"


def test_category_request_and_document_filter(desk):
    both = desk.run(("FileDBThread", ([0], "all", "docall", "name_asc", 0, 100), "docall"),
                    ("FileDBThread", ([0], "all", "docall", "name_asc", 0, 100), "pdf"))
    sent = [params(r) for r in both]
    assert sent[0]["ftype"] == ["doc", "xls", "txt", "pdf", "ppt"]
    assert sent[1]["ftype"] == "pdf"
    for p in sent:
        assert p["area"] == [0] and "uuid" not in p
    for r in both:
        finished(r)


TODIR = "backup\\u1\\其它\\"


def upload(w, name, data):
    """As F on u1, without a "cttime" field; the server takes the shot time from the file."""
    form = dict(session=w.users["F"].token, name=name, size=str(len(data)), todir=TODIR)
    res = w.http.post(f"{w.base_url}/quorrelapi/v1/file/upload", data=form,
                      files={"file": (name, data, "application/octet-stream")}, timeout=120)
    assert res.status_code == 200 and res.json()["result"] is True, res.text


def test_pictures_show_their_shot_time(desk, file_world, tmp_path):
    w = file_world
    tag = "rt" + uuid.uuid4().hex[:6]
    plain, shot = tmp_path / "plain.jpg", tmp_path / "shot.jpg"
    subprocess.run(["ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=64x48", "-frames:v", "1", str(plain)], check=True, timeout=120)
    shutil.copy(plain, shot)
    subprocess.run(["exiftool", "-q", "-overwrite_original",
                    "-DateTimeOriginal=2020:05:01 12:00:00", str(shot)], check=True, timeout=120)
    names = {f"{tag}-shot.jpg": shot, f"{tag}-plain.jpg": plain}
    try:
        for name, path in names.items():
            upload(w, name, path.read_bytes())
        entries, _ = finished(desk.one("FileDBThread", [0], "all", "pic", "sttime_desc", 0, 100))
        for name in names:
            (e,) = [e for e in entries if e["name"] == name]
            sttime, cttime = w.sql(w.backup_db, "SELECT sttime, cttime FROM tb_backup_files "
                                   "WHERE path = ?", (TODIR + name,))[0]
            assert (e["sttime"], e["cttime"]) == (sttime, cttime)
            assert e["showtime"] == (sttime if sttime >= 1 else cttime), name
        assert w.sql(w.backup_db, "SELECT sttime FROM tb_backup_files WHERE path = ?",
                     (TODIR + f"{tag}-plain.jpg",))[0][0] == 0
    finally:
        for name in names:
            (w.backup("u1") / "其它" / name).unlink(missing_ok=True)
            w.sql(w.backup_db, "DELETE FROM tb_backup_files WHERE path = ?", (TODIR + name,))


def test_search_goes_without_version_and_pages(desk):
    report = desk.one("SearchFileInfoListThread", "a", ["android", "ios"], "", "all", "all",
                      "none")
    (call,) = report["calls"]
    assert call["url"].endswith("/quorrelapi/file")
    p = params(report)
    assert p["num"] == 200 and p["client"] == ["android", "ios"]
    assert not {"page", "area", "uuid"} & set(p)
    entries, _ = finished(report)
    assert all(e["showtime"] == e["modtime"] for e in entries)
    assert params(desk.one("SearchFileInfoListThread", "a", [], "", "", "all", "none"))[
        "client"] == []


def test_backup_root_and_no_move(desk, file_world):
    report = desk.one("BakUpDirThread", "", "dir")
    assert params(report) == {"cmd": "dir"}
    assert finished(report) == [f"{file_world.store}/", ""]
    assert failed(desk.one("BakPathStatusThread")) == (-40004, "Task not found")


def test_client_list_marks_removed_clients(desk, file_world):
    w = file_world
    w.sql(w.backup_db, "UPDATE tb_clients SET is_delete = 1 WHERE uuid = 'u3'")
    try:
        (clients,) = finished(desk.one("BakUserListThread"))
    finally:
        w.sql(w.backup_db, "UPDATE tb_clients SET is_delete = 0 WHERE uuid = 'u3'")
    assert clients[0] == {"uuid": "all", "client": "", "display_name": "所有设备", "udelete": 0}
    by_uuid = {c["uuid"]: c for c in clients[1:]}
    assert by_uuid["u3"]["display_name"] == "Fay-u3 已注销" and by_uuid["u3"]["udelete"] == 1
    assert by_uuid["u1"]["display_name"] == "Fay-u1" and by_uuid["u1"]["udelete"] == 0
    # Newest first: the seed made u1, u3, u2 in that order.
    assert [c["uuid"] for c in clients[1:]] == ["u2", "u3", "u1"]


def test_share_add_twice_missing_and_remove(desk, folder):
    add = ("OperateShareListThread", ("add", [str(folder)], ""))
    first, second, missing, remove = desk.run(
        add, add, ("OperateShareListThread", ("add", [str(folder / "none")], "")),
        ("OperateShareListThread", ("del", [str(folder)], "")))
    assert finished(first) == [True] and finished(second) == [True]
    assert failed(missing) == (-40004, "Share file not found")
    assert finished(remove) == [True]


def test_dir_attributes_rename_and_missing(desk, folder):
    for name in ("a", "b", "c"):
        (folder / "sub").mkdir(exist_ok=True)
        (folder / name).write_bytes(b"0123456789")
    attrs, missing, clash, free = desk.run(
        ("GetDirAttributes", (str(folder),)), ("GetDirAttributes", (str(folder / "gone"),)),
        ("RenameThread", (str(folder / "a"), "b")), ("RenameThread", (str(folder / "a"), "d")))
    assert finished(attrs) == [30.0, 1, 3]
    assert failed(missing) == (-40004, "File not found")
    assert failed(clash) == (-40005, "Targe file name is exist")
    assert finished(free) == []
    assert not (folder / "a").exists() and (folder / "d").read_bytes() == b"0123456789"


def test_delete_removes_files_and_rows(desk, file_world):
    w = file_world
    tag = "rt" + uuid.uuid4().hex[:6]
    names = [f"{tag}-1.txt", f"{tag}-2.txt"]
    for name in names:
        upload(w, name, b"remove me")
    paths = [TODIR + name for name in names]
    assert finished(desk.one("DelBackupFile", paths)) == []
    for name, path in zip(names, paths):
        assert not (w.backup("u1") / "其它" / name).exists()
        assert w.sql(w.backup_db, "SELECT count(*) FROM tb_backup_files WHERE path = ?",
                     (path,))[0][0] == 0


def test_safebox_file_opens_into_the_private_folder(desk, file_world):
    w = file_world
    name = "rt-" + uuid.uuid4().hex[:8] + ".bin"
    plain = pattern(300000, 3)
    w.make_file(w.safebox("u1") / name, openssl_enc(w.safebox_passwords["u1"], plain))
    desk.safebox.parent.mkdir(mode=0o700)  # the product folder: private, or refused
    desk.safebox.mkdir(mode=0o700)
    try:
        report = desk.one("OpenSafeBoxFile", f"safebox\\u1\\{name}", str(desk.safebox))
        (pid,) = finished(report)
        assert pid.startswith("dec.")
        copy = desk.safebox / name
        wait_until(lambda: copy.exists() and copy.read_bytes() == plain, 60, "the plain copy")
        refused = desk.one("OpenSafeBoxFile", "backup\\u1\\x.txt", str(desk.safebox))
        assert failed(refused) == (-40000, "Only decrypt safebox file")

        cleared, again = desk.run(("ClearTempThread", ()), ("ClearTempThread", ()))
        assert not desk.safebox.exists() and (desk.home / "Tessaly").is_dir()
        assert cleared["result"] == [[]] and again["result"] == [[]]
    finally:
        (w.safebox("u1") / name).unlink()


def test_generic_request_reads_the_server_record(desk, file_world):
    url = f"http://127.0.0.1:{file_world.root.port}/quorrelapi/v1/sys"
    body = json.dumps({"method": "server", "session": desk.session})
    plain = desk.one("HttpThread", url, body, 10, True, False)
    null = desk.one("HttpThread", url, body, 10, True, True)
    direct = file_world.post("sys", {"method": "server"}, user="A").json()
    assert json.loads(plain["reply"]) == direct
    assert (plain["curlcode"], plain["httpcode"], plain["hfinished"]) == (0, 200, 1)
    assert (null["reply"], null["curlcode"], null["httpcode"], null["hfinished"]) == \
        ("untouched", 0, 200, 1)


EVERY_THREAD = [
    ("FileInfoListThread", (1, "", "share/", "all", "none", 0, 200)),
    ("FileDBThread", ([0], "all", "pic", "sttime_desc", 0, 100)),
    ("SearchFileInfoListThread", ("a", [], "", "", "all", "none")),
    ("BakUpDirThread", ("", "dir")),
    ("BakPathStatusThread", ()),
    ("ReBakPathMoveThread", ()),
    ("BakUserListThread", ()),
    ("OperateShareListThread", ("del", ["/nowhere"], "")),
    ("FileAttributesThread", ("/nowhere",)),
    ("GetDirAttributes", ("/nowhere",)),
    ("RenameThread", ("/nowhere", "x")),
    ("DelBackupFile", (["/nowhere"],)),
    ("OpenSafeBoxFile", ("safebox\\u1\\x", "/tmp")),
]


def test_refused_token_stays_out_of_the_debug_log(desk, file_world):
    """A token the cloud issued but brevane never took in "access": each thread reports the
    server's message with the token, and no debug line holds it."""
    a = file_world.users["A"]
    token = file_world.cloud.token(a.uid, admin=a.admin, client=a.client,
                                   user={"uuid": a.uuid, "nickname": a.nickname})
    for report in desk.run(*EVERY_THREAD, session=token):
        assert failed(report) == (-40001, f"Invalid session '{token}'"), report["class"]
        assert report["tokentimeout"] == 1
        assert report["debug"], report["class"]
        assert not any(token in line for line in report["debug"]), report["class"]


def test_closed_port_reports_network_failure(file_world, tmp_path):
    desk = Desk(tmp_path, free_port(), "s")
    for report in desk.run(*EVERY_THREAD):
        code, msg = failed(report)
        assert code == 7, report
        assert msg == ("Couldn't connect to server" if report["class"] == "OpenSafeBoxFile"
                       else "网络连接失败")


def test_move_of_the_root_gates_the_listing(brevane, brevane_root, cloud, tmp_path):
    """A brevane of its own: the move pauses 50 ms after each of its 60 folders."""
    server, _ = serve_sys(brevane, brevane_root)
    try:
        session = cloud.token("1", admin=1, client="server")
        res = requests.post(f"http://127.0.0.1:{brevane_root.port}/quorrelapi/v1/user",
                            json={"method": "access", "params": {"token": session}}, timeout=30)
        assert res.json()["result"] is True, res.text
        desk = Desk(tmp_path, brevane_root.port, session)
        store, new, later = tmp_path / "store", tmp_path / "new", tmp_path / "later"
        assert finished(desk.one("BakUpDirThread", str(store), "dir")) == [f"{store}/", ""]
        for i in range(60):
            (store / "thumb" / f"d{i}").mkdir(parents=True)
        started, status, listing = desk.run(
            ("BakUpDirThread", (str(new), "chdir")), ("BakPathStatusThread", ()),
            ("FileInfoListThread", (0, "backup/", "backup/", "all", "none", 0, 200)))
        assert finished(started)[0] == f"{new}/"
        assert finished(status)[0] in (0, 1)
        assert failed(listing) == (-40120, "Is modifing backup root dir")
        assert listing["bakpathmodifying"] == 1
        wait_until(lambda: desk.one("BakPathStatusThread")["error"], 60, "the move ends")
        assert finished(desk.one("BakUpDirThread", str(later), "setdir")) == \
            [f"{new}/", f"{later}/"]
    finally:
        assert server.stop() == 0
