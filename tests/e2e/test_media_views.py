"""The indexed media views of POST /file against the real brevane: "searchdb", "listdb",
"timeline" and "albums" over rows seeded into the backup index, with files on disk where the
listing checks them. The server runs with TZ America/Sao_Paulo (UTC-3)."""

import os
import shutil

import pytest

from file_fixture import file_world  # noqa: F401  (the module's world)

INJECTION = "x' OR 1=1 --"
TYPES = {".jpg": "pic", ".png": "pic", ".mp3": "audio", ".mp4": "video", ".txt": "txt"}
INT64_MAX = 2**63 - 1
INT64_MIN = -2**63


class Index:
    """Rows of tb_backup_files, and their files under the backup root when asked."""

    def __init__(self, world):
        self.w = world
        self.paths = []

    def disk(self, path):
        return self.w.store / path.replace("\\", "/")

    def add(self, name, folder="backup\\u1\\DCIM", on_disk=True, data=b"x", **cols):
        folder = folder.rstrip("\\") + "\\"
        path = folder + name
        ext = os.path.splitext(name)[1].lower()
        row = {"uid": "1002", "uuid": folder.split("\\")[1], "client": "android", "path": path,
               "dir": folder, "name": name, "gbk_name": name.lower(),
               "type": TYPES.get(ext, "file"), "size": len(data), "hidden": 0, "area": 0,
               "cttime": 0, "sttime": 0, "duration": 0, "album_name": "", "gbk_album": "",
               "artist": "", "gbk_artist": ""}
        if folder.startswith("safebox\\"):
            row["area"] = 2
        row.update(cols)
        for tag in ("album", "artist"):
            src = "album_name" if tag == "album" else "artist"
            if f"gbk_{tag}" not in cols and row[src] != "#":
                row[f"gbk_{tag}"] = row[src].lower()
            elif row[src] == "#":
                row[f"gbk_{tag}"] = "#"
        keys = ", ".join(row)
        marks = ", ".join("?" for _ in row)
        self.w.sql(self.w.backup_db, f"INSERT INTO tb_backup_files ({keys}) VALUES ({marks})",
                   tuple(row.values()))
        if on_disk:
            self.w.make_file(self.disk(path), data)
            self.paths.append(self.disk(path))
        return self.w.sql(self.w.backup_db, "SELECT id FROM tb_backup_files WHERE path = ?",
                          (path,))[0][0]

    def count(self):
        return self.w.sql(self.w.backup_db, "SELECT count(*) FROM tb_backup_files")[0][0]

    def clear(self):
        self.w.sql(self.w.backup_db, "DELETE FROM tb_backup_files")
        for path in self.paths:
            if path.is_symlink() or path.is_file():
                path.unlink()
            elif path.is_dir():
                shutil.rmtree(path)


@pytest.fixture
def index(file_world):
    idx = Index(file_world)
    yield idx
    idx.clear()


def data(w, user, method, **params):
    answer = w.call(user, method, params)
    assert answer["result"] is True, answer
    return answer["data"]


def names(w, user, method, **params):
    return [f["name"] for f in data(w, user, method, **params)["files"]]


def error(w, user, method, **params):
    answer = w.call(user, method, params)
    assert answer["result"] is False, answer
    return answer["error"]["code"], answer["error"]["msg"]


# ---- searchdb ----

def test_search_pattern_matches_whole_or_any_word(file_world, index):
    w = file_world
    for name in ("beach 2019.jpg", "beach.jpg", "x2019.png", "other.jpg"):
        index.add(name)
    assert sorted(names(w, "F", "searchdb", pattern="beach 2019")) == \
        ["beach 2019.jpg", "beach.jpg", "x2019.png"]
    assert len(names(w, "F", "searchdb", pattern="   ")) == 4


def test_search_type_filters(file_world, index):
    w = file_world
    index.add("Sub", type="dir", on_disk=False)
    for name in ("a.jpg", "b.mp4", "c.mp3"):
        index.add(name)
    cases = [("file", ["a.jpg", "b.mp4", "c.mp3"]), (["pic", "video"], ["a.jpg", "b.mp4"]),
             ("all", ["Sub", "a.jpg", "b.mp4", "c.mp3"]), ("pic", ["a.jpg"])]
    for ftype, expect in cases:
        assert sorted(names(w, "F", "searchdb", ftype=ftype)) == expect, ftype


def test_search_scope_client_and_area(file_world, index):
    w = file_world
    index.add("a.jpg")
    index.add("ios.jpg", client="ios")
    index.add("pc.jpg", client="pc")
    index.add("box.jpg", folder="safebox\\u1\\DCIM")
    assert sorted(names(w, "F", "searchdb")) == ["a.jpg", "ios.jpg"]
    assert data(w, "F", "searchdb", client="")["total"] == 0
    assert names(w, "F", "searchdb", client=["pc"]) == ["pc.jpg"]
    assert names(w, "F", "searchdb", area=2) == ["box.jpg"]


def test_search_bounds_exclusive_and_only_numbers(file_world, index):
    w = file_world
    for t in (1000, 1001, 1999, 2000):
        index.add(f"t{t}.jpg", cttime=t, data=b"x" * (t - 990))
    assert sorted(names(w, "F", "searchdb", pdate1=1000, pdate2=2000)) == ["t1001.jpg",
                                                                          "t1999.jpg"]
    assert len(names(w, "F", "searchdb", pdate1="1000", pdate2="2000")) == 4
    # sizes 10, 11, 1009, 1010
    assert sorted(names(w, "F", "searchdb", psize1=10, psize2=1010)) == ["t1001.jpg",
                                                                        "t1999.jpg"]


def test_search_orders_by_stored_name(file_world, index):
    w = file_world
    for name in ("b", "B", "a"):
        index.add(name)
    assert names(w, "F", "searchdb", order="name_asc") == ["B", "a", "b"]
    assert names(w, "F", "searchdb", order="name_desc") == ["b", "a", "B"]


def test_search_path_is_folder_and_below(file_world, index):
    w = file_world
    index.add("in.jpg", folder="backup\\u1\\DCIM")
    index.add("deep.jpg", folder="backup\\u1\\DCIM\\Camera")
    index.add("beside.jpg", folder="backup\\u1\\DCIM2")
    assert sorted(names(w, "F", "searchdb", path="backup\\u1\\DCIM")) == ["deep.jpg", "in.jpg"]


def test_search_pages(file_world, index):
    w = file_world
    for i in range(5):
        index.add(f"p{i}.jpg", cttime=100 + i)
    page = data(w, "F", "searchdb", order="cttime_asc", page=1, num=2)
    assert [f["name"] for f in page["files"]] == ["p2.jpg", "p3.jpg"]
    assert (page["total"], page["page"], page["pages"]) == (5, 1, 3)
    neg = data(w, "F", "searchdb", order="cttime_asc", page=-1, num=2)
    assert [f["name"] for f in neg["files"]] == ["p0.jpg", "p1.jpg"]
    assert neg["page"] == -1
    # Every key of the stored record, the name key never.
    first = page["files"][0]
    assert "gbk_name" not in first and first["path"] == "backup\\u1\\DCIM\\p2.jpg"


# ---- listdb ----

def test_list_album_and_duration_orders(file_world, index):
    w = file_world
    index.add("1.mp3", album_name="B", duration=30)
    index.add("2.mp3", album_name="a", duration=-1)
    index.add("3.mp3", album_name="", duration=10)
    index.add("4.mp3", album_name="#", duration=20)
    assert names(w, "F", "listdb", order="album_asc") == ["2.mp3", "1.mp3", "3.mp3", "4.mp3"]
    assert names(w, "F", "listdb", order="album_desc") == ["1.mp3", "2.mp3", "3.mp3", "4.mp3"]
    assert names(w, "F", "listdb", order="duration_asc") == ["3.mp3", "4.mp3", "1.mp3", "2.mp3"]
    assert names(w, "F", "listdb", order="duration_desc") == ["1.mp3", "4.mp3", "3.mp3", "2.mp3"]
    assert names(w, "F", "listdb", album_name="unknown") == ["4.mp3"]


def test_list_ranges_inclusive_and_folder(file_world, index):
    w = file_world
    for t in (10, 20, 30, 40):
        index.add(f"s{t}.jpg", sttime=t)
    index.add("deep.jpg", folder="backup\\u1\\DCIM\\Camera", sttime=99)
    index.add("beside.jpg", folder="backup\\u1\\DCIM2", sttime=99)
    assert names(w, "F", "listdb", sttime_start=20, sttime_end=30) == ["s20.jpg", "s30.jpg"]
    assert names(w, "F", "listdb", sttime_start="20", sttime_end="30") == ["s20.jpg", "s30.jpg"]
    assert sorted(names(w, "F", "listdb", dir="backup\\u1\\DCIM", sttime_start=99)) == \
        ["deep.jpg"]


def test_list_bad_order_is_id_order_and_harmless(file_world, index):
    w = file_world
    for name in ("c.jpg", "a.jpg", "b.jpg"):
        index.add(name)
    assert names(w, "F", "listdb", order="x; DROP TABLE tb_backup_files") == \
        ["c.jpg", "a.jpg", "b.jpg"]
    assert index.count() == 3


def test_list_time_ties_page_in_id_order(file_world, index):
    """Equal times keep the rows' id order, so pages of a newest-first list neither repeat nor
    skip a row."""
    w = file_world
    for name, t in (("a.jpg", 300), ("b.jpg", 200), ("c.jpg", 200), ("d.jpg", 200),
                    ("e.jpg", 100), ("f.jpg", 200)):
        index.add(name, cttime=t)
    whole = ["a.jpg", "b.jpg", "c.jpg", "d.jpg", "f.jpg", "e.jpg"]
    assert names(w, "F", "listdb", ftype="pic", order="time_desc") == whole
    pages = [names(w, "F", "listdb", ftype="pic", order="time_desc", page=p, num=2)
             for p in range(3)]
    assert pages == [whole[0:2], whole[2:4], whole[4:6]]


def ten_with_three_gone(index):
    """Ten indexed pictures; the files of v1, v4 and v7 deleted from disk."""
    for i in range(10):
        index.add(f"v{i}.jpg")
    for i in (1, 4, 7):
        index.disk(f"backup\\u1\\DCIM\\v{i}.jpg").unlink()


def test_list_drops_vanished_rows(file_world, index):
    w = file_world
    ten_with_three_gone(index)
    page = data(w, "F", "listdb", page=0, num=10)
    assert len(page["files"]) == 7 and page["total"] == 10
    assert index.count() == 7
    assert w.sql(w.backup_db, "SELECT count(*) FROM tb_backup_files WHERE name IN "
                 "('v1.jpg', 'v4.jpg', 'v7.jpg')") == [(0,)]


def test_list_reports_present_size_and_never_follows_links(file_world, index):
    w = file_world
    index.add("grown.jpg", data=b"x" * 5)
    index.disk("backup\\u1\\DCIM\\grown.jpg").write_bytes(b"x" * 500)
    target = index.disk("backup\\u1\\DCIM\\big.bin")
    w.make_file(target, b"y" * 4000)
    index.paths.append(target)
    index.add("link.jpg", on_disk=False, size=7)
    link = index.disk("backup\\u1\\DCIM\\link.jpg")
    link.symlink_to(target)
    index.paths.append(link)
    index.add("dangling.jpg", on_disk=False, size=8)
    dangling = index.disk("backup\\u1\\DCIM\\dangling.jpg")
    dangling.symlink_to(w.store / "nowhere")
    index.paths.append(dangling)
    index.add("Sub", type="dir", on_disk=False, size=0)
    (index.disk("backup\\u1\\DCIM\\Sub")).mkdir()
    index.paths.append(index.disk("backup\\u1\\DCIM\\Sub"))
    files = {f["name"]: f["size"] for f in data(w, "F", "listdb")["files"]}
    assert files == {"grown.jpg": 500, "link.jpg": 7, "dangling.jpg": 8, "Sub": 0}


def test_list_ftype_number_lists_every_type(file_world, index):
    w = file_world
    index.add("a.jpg")
    index.add("b.mp3")
    assert names(w, "F", "listdb", ftype=5) == ["a.jpg", "b.mp3"]
    assert names(w, "F", "listdb", ftype=["audio"]) == ["b.mp3"]


# ---- timeline ----

def test_timeline_periods_in_server_time(file_world, index):
    w = file_world
    index.add("new.jpg", sttime=1609470000, cttime=100)     # 2021-01-01 00:00 local
    index.add("old.jpg", sttime=1609469999, cttime=200)     # 2020-12-31 23:59:59 local
    index.add("song.mp3", sttime=1609470000)

    def periods(**params):
        return [(g["time"], g["count"]) for g in data(w, "F", "timeline", **params)]

    assert periods(step="month") == [("2021-01", 1), ("2020-12", 1)]
    assert periods(step="week") == [("2021-01-01", 1), ("2020-12-31", 1)]
    assert periods() == [("2021", 1), ("2020", 1)]
    assert periods(order="cttime") == [("1969", 2)]
    assert periods(ftype="audio") == [("2021", 1)]
    group = data(w, "F", "timeline", step="month")[0]
    assert list(group) == ["time", "path", "count"]
    assert group["path"] == "backup\\u1\\DCIM\\new.jpg"
    assert error(w, "F", "timeline", order="uptime") == (-40002, "Invalid param 'order'")


def test_timeline_months_skip_empty_ones_and_count_ties(file_world, index):
    w = file_world
    jan, mar = 1610000000, 1615000000      # 2021-01-07 and 2021-03-06, local
    for i, t in enumerate((jan, mar, jan, jan + 3600, mar)):
        index.add(f"m{i}.jpg", sttime=t)
    assert [(g["time"], g["count"]) for g in data(w, "F", "timeline", step="month")] == \
        [("2021-03", 2), ("2021-01", 3)]


def test_timeline_empty(file_world, index):
    assert data(file_world, "F", "timeline") == []


# ---- albums ----

def test_album_groups(file_world, index):
    w = file_world
    index.add("1.mp3", album_name="B", artist="Zed", on_disk=False)
    index.add("2.mp3", album_name="a", artist="#", on_disk=False)
    index.add("3.mp3", album_name="a", artist="amy", on_disk=False)
    index.add("4.mp3", album_name="#", artist="Bob", on_disk=False)
    index.add("5.mp3", album_name="", artist="", on_disk=False)
    albums = data(w, "F", "albums", stype="album_name")
    assert [(g["album_name"], g["count"]) for g in albums] == [("a", 2), ("B", 1), ("#", 1)]
    assert list(albums[0]) == ["album_name", "artist", "count"]
    artists = [g["artist"] for g in data(w, "F", "albums")]
    assert artists == ["amy", "Bob", "Zed", "#"]
    assert error(w, "F", "albums", stype="x") == (-40002, "Invalid param 'stype'")


def test_album_count_above_16_bits(file_world, index):
    w = file_world
    w.sql(w.backup_db, """
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000)
        INSERT INTO tb_backup_files (uid, uuid, client, path, dir, name, gbk_name, type,
                                     album_name, gbk_album, artist, gbk_artist, area)
        SELECT '1002', 'u1', 'android', 'backup\\u1\\M\\' || i || '.mp3', 'backup\\u1\\M\\',
               i || '.mp3', i || '.mp3', 'audio', 'Big', 'big', 'Ann', 'ann', 0 FROM n""")
    albums = data(w, "F", "albums", stype="album_name")
    assert [(g["album_name"], g["count"]) for g in albums] == [("Big", 40000)]


# ---- Access and errors ----

def test_safebox_area_shows_own_boxes_only(file_world, index):
    w = file_world
    for uuid in ("u1", "u2", "u3"):
        index.add(f"{uuid}.jpg", folder=f"safebox\\{uuid}\\DCIM", uid="1003" if uuid == "u2"
                  else "1002", sttime=1609470000)
    for method in ("searchdb", "listdb"):
        assert sorted(names(w, "F", method, area=2)) == ["u1.jpg", "u3.jpg"], method
        assert names(w, "F", method, area=2, uuid="u2") == [], method
        assert sorted(names(w, "A", method, area=2)) == ["u1.jpg", "u2.jpg", "u3.jpg"], method
        assert names(w, "G", method, area=2) == ["u2.jpg"], method
    assert [g["count"] for g in data(w, "F", "timeline", area=2)] == [2]
    assert [g["count"] for g in data(w, "A", "timeline", area=2)] == [3]


def test_texts_are_data(file_world, index):
    w = file_world
    index.add("a.jpg", album_name="Al", artist="Ar")
    index.add("b.mp3", album_name="Al", artist="Ar")
    for param in ("pattern", "ftype", "client", "uuid", "path"):
        assert data(w, "F", "searchdb", **{param: INJECTION})["total"] == 0, param
    for param in ("ftype", "client", "uuid", "dir", "album_name", "artist"):
        assert data(w, "F", "listdb", **{param: INJECTION})["total"] == 0, param
    for param in ("ftype", "client", "uuid"):
        assert data(w, "F", "timeline", **{param: INJECTION}) == [], param
    for param in ("client", "uuid"):
        assert data(w, "F", "albums", **{param: INJECTION}) == [], param
    assert len(data(w, "F", "albums")) == 1
    assert data(w, "F", "timeline", step=INJECTION)[0]["count"] == 1
    assert index.count() == 2


def test_bad_session(file_world):
    w = file_world
    for method in ("searchdb", "listdb", "timeline", "albums"):
        res = w.post("file", {"method": method, "session": "nope"})
        assert res.json()["error"]["code"] == -40001, method


def test_paging_extremes(file_world, index):
    w = file_world
    index.add("a.jpg")
    for method in ("searchdb", "listdb"):
        for page, num in ((INT64_MAX, INT64_MAX), (INT64_MAX, 2), (INT64_MIN, -1),
                          (2, INT64_MAX), (-1, INT64_MIN)):
            got = data(w, "F", method, page=page, num=num)
            assert got["total"] == 1 and got["page"] == page, (method, page, num)
            assert got["pages"] == 1, (method, page, num)


def test_long_pattern_cut_inside_a_character(file_world, index):
    w = file_world
    index.add("e" * 200 + ".jpg")
    pattern = "e" * 254 + "é" * 400
    assert names(w, "F", "searchdb", pattern=pattern) == []
    assert names(w, "F", "searchdb", pattern="e" * 100 + " " + "é" * 400) == \
        ["e" * 200 + ".jpg"]


def test_no_backup_root(file_world):
    w = file_world
    row = w.sql(w.config_db, "SELECT uid, value, create_at FROM tb_confs "
                "WHERE key = 'backup_root_dir'")[0]
    w.sql(w.config_db, "DELETE FROM tb_confs WHERE key = 'backup_root_dir'")
    try:
        w.restart()
        for method in ("searchdb", "listdb", "timeline", "albums"):
            assert error(w, "F", method) == (-40013, "Open database error"), method
    finally:
        w.sql(w.config_db, "INSERT INTO tb_confs (uid, key, value, create_at, update_at) "
              "VALUES (?, 'backup_root_dir', ?, ?, 0)", row)
        w.restart()


def test_rows_stay_while_a_root_move_is_unfinished(file_world, index):
    w = file_world
    ten_with_three_gone(index)
    w.sql(w.config_db, "INSERT INTO system_tasks (tid, name, type, uid, times, status, progress) "
          "VALUES ('mv1', 'ModifyBackupRootDir', 'sys_ch_backup_dir', '1001', 1, 1, 40)")
    w.sql(w.config_db, "INSERT INTO modify_backup_dir_infos (tid, src_path, dest_path, size, "
          "length, total, count) VALUES ('mv1', ?, '\\elsewhere\\', 100, 40, 4, 2)",
          (w.store_wire,))
    try:
        w.restart()
        page = data(w, "F", "listdb", page=0, num=10)
        assert len(page["files"]) == 7 and page["total"] == 10
        assert index.count() == 10
    finally:
        w.sql(w.config_db, "DELETE FROM system_tasks WHERE tid = 'mv1'")
        w.sql(w.config_db, "DELETE FROM modify_backup_dir_infos WHERE tid = 'mv1'")
        w.restart()
