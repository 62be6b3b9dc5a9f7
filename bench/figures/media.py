"""A media-view page ("listdb") and the timeline over 100,000 indexed rows, over HTTP, against the
very same SQL in the sqlite3 shell on the same database file."""

import contextlib
import json
import shutil
import sqlite3
import subprocess
import time

from benchlib import PHONE_UID, BenchError
from figures.pairs import alternate, helper, timed

NAME = "media"
TOOLS = ["sqlite3"]
TARGETS = ["bench_media_sql"]
DEVICE = "bench-media-"  # uuid prefix of the seeded rows, so that only they are removed
DEVICES = 20
REPS = 20  # passes of the statements per shell

# Mixed kinds over 20 devices, shooting times spread over ten years, a few hundred albums.
FILL = """
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < :rows)
INSERT INTO tb_backup_files (uid, uuid, client, path, dir, name, gbk_name, type, size, duration,
  cttime, modtime, uptime, sttime, album_name, gbk_album, artist, gbk_artist, area)
SELECT :uid, dev, CASE WHEN i % 4 = 0 THEN 'ios' ELSE 'android' END,
  'backup\\' || dev || '\\DCIM\\' || name, 'backup\\' || dev || '\\DCIM\\', name, lower(name),
  kind, 1000 + i % 5000000, CASE WHEN kind IN ('audio', 'video') THEN i % 600 ELSE 0 END,
  1420070400 + (i * 7919) % 315360000, 1420070400 + (i * 7919) % 315360000, 1735689600,
  1420070400 + (i * 104729) % 315360000,
  CASE WHEN kind = 'audio' THEN 'Album ' || (i % 400) ELSE '' END,
  CASE WHEN kind = 'audio' THEN 'album ' || (i % 400) ELSE '' END,
  CASE WHEN kind = 'audio' THEN 'Singer ' || (i % 90) ELSE '' END,
  CASE WHEN kind = 'audio' THEN 'singer ' || (i % 90) ELSE '' END, 0
FROM (SELECT i, :prefix || (i % :devices) AS dev,
        CASE WHEN i % 10 < 6 THEN 'pic' WHEN i % 10 < 8 THEN 'video' WHEN i % 10 < 9 THEN 'audio'
             ELSE 'doc' END AS kind,
        'F' || i || CASE WHEN i % 10 < 6 THEN '.jpg' WHEN i % 10 < 8 THEN '.mp4'
                         WHEN i % 10 < 9 THEN '.mp3' ELSE '.pdf' END AS name
      FROM n)
"""

CASES = [
    ("media view: listdb page of 50 pictures, newest first", "listdb",
     {"ftype": "pic", "order": "time_desc", "page": 0, "num": 50}),
    ("media view: timeline by month", "timeline", {"step": "month"}),
]


def statements(b, method, params):
    """The statements the server runs for the request, values written in."""
    program = helper(b, "bench_media_sql")
    res = subprocess.run([str(program), str(b.backup_db), method, json.dumps(params), "server"],
                         capture_output=True, text=True)
    if res.returncode != 0:
        raise BenchError(f"{program.name} failed: {res.stderr.strip()}")
    return json.loads(res.stdout)


@contextlib.contextmanager
def backup_index(b):
    """The backup database, committed and closed at the end."""
    with contextlib.closing(sqlite3.connect(b.backup_db)) as db, db:
        yield db


def make_page_files(b, select):
    """listdb drops the rows whose files are gone, so the rows of the page get their files."""
    with backup_index(b) as db:
        cur = db.execute(select)
        col = [d[0] for d in cur.description].index("path")
        for row in cur:
            f = b.backup_root.joinpath(*row[col].split("\\"))
            f.parent.mkdir(parents=True, exist_ok=True)
            f.write_bytes(b"x")


def shell_pass(b, stmts, reps=REPS):
    """ms of one pass of the statements in the sqlite3 shell: one shell runs them `reps` times
    (rows to /dev/null), an empty shell's time (start, open) is taken off, the rest is divided
    by `reps`. The shell's own `.timer` only shows whole milliseconds."""
    def shell(script):
        t0 = time.perf_counter()
        res = subprocess.run(["sqlite3", "-batch", str(b.backup_db)], input=script,
                             capture_output=True, text=True)
        elapsed = time.perf_counter() - t0
        if res.returncode != 0 or res.stderr or res.stdout:
            raise BenchError(f"sqlite3 shell: {(res.stderr or res.stdout)[:300]}")
        return elapsed

    # The server may be writing the index (a pass after the copy figure): wait for its lock as
    # the server's own handles do, instead of failing at once.
    head = ".timeout 5000\n.output /dev/null\n"
    full = shell(head + "".join(s.rstrip().rstrip(";") + ";\n" for s in stmts) * reps)
    return max(full - shell(head), 0) / reps * 1000


def seed(b, rows):
    with backup_index(b) as db:
        db.execute(FILL, {"rows": rows, "uid": PHONE_UID, "prefix": DEVICE, "devices": DEVICES})


def clean(b):
    with backup_index(b) as db:
        db.execute("DELETE FROM tb_backup_files WHERE uuid LIKE ?", (DEVICE + "%",))
    for d in (b.backup_root / "backup").glob(DEVICE + "*"):
        shutil.rmtree(d, ignore_errors=True)


def run(b):
    rows = 10_000 if b.quick else 100_000
    out = []
    try:
        seed(b, rows)
        for figure, method, params in CASES:
            stmts = statements(b, method, params)
            if method == "listdb":
                make_page_files(b, stmts[-1])

            def view():
                answer = b.post("file", method, params, b.owner)
                data = answer.get("data")
                if answer.get("result") is not True or not data or \
                        (method == "listdb" and len(data.get("files", [])) != params["num"]):
                    raise BenchError(f"{method} answered {str(answer)[:300]}")

            def views():
                for _ in range(REPS):
                    view()

            # The same number of passes on both sides: one request swings with the vCPU the
            # server's worker lands on, as one shell pass does with the shell's.
            ours, ref = alternate(b, lambda: timed(views) * 1000 / REPS,
                                  lambda: shell_pass(b, stmts))
            out.append({
                "figure": f"{figure} ({rows:,} rows)",
                "unit": "ms",
                "ours": ours,
                "ref": ref,
                "higher_is_better": False,
                "goal": "<= 1.1x",
                "note": f"ours: {REPS} requests one after another, divided by {REPS}; ref: the "
                        f"same {len(stmts)} statement(s) run {REPS} times in one sqlite3 shell, "
                        f"minus an empty shell's time, divided by {REPS}; rows to /dev/null",
            })
    finally:
        clean(b)
    return out
