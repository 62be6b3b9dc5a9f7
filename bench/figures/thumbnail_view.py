"""The icon view over a backup folder of 2,000 uncached 800 x 600 JPEG photos (each at most
102,400 bytes, so brevane serves them as themselves): seconds from the listing reaching the view
until every thumbnail on screen is painted, with the loaders taking the rows on screen first,
against the same view whose queue the benchmark sets to want every row in listing order, as the
loaders took them before. Both keep the product's 50 ms pause after each thumbnail."""

import json
import os
import shutil
import subprocess

from benchlib import BenchError
from figures.pairs import alternate, helper
from figures.thumbnails import make_photos

NAME = "thumbnail_view"
TOOLS = ["ffmpeg"]
TARGETS = ["bench_thumbnail_view"]
COUNT = 2000


def run(b):
    program = helper(b, "bench_thumbnail_view")
    folder = b.device_dir(b.phone_uuid) / "bench-view"
    work = b.tmp / "thumbnail_view"
    home = work / "home"
    folder.mkdir(parents=True)
    work.mkdir()
    env = dict(os.environ, XDG_CACHE_HOME=str(home), BENCH_SESSION=b.phone,
               BENCH_SERVER_PORT=b.url.rsplit(":", 1)[1], ASAN_OPTIONS="detect_leaks=0",
               QT_QPA_PLATFORM="offscreen")
    requests = {}

    def painted(order, start):
        # Every run starts from an empty cache, as a folder opened for the first time.
        shutil.rmtree(home, ignore_errors=True)
        (home / "Tessaly").mkdir(mode=0o700, parents=True)
        res = subprocess.run([str(program), str(records_file), order, start], capture_output=True,
                             text=True, env=env)
        if res.returncode != 0:
            raise BenchError(f"bench_thumbnail_view {order} {start} failed: "
                             f"{res.stderr.strip()[:300]}")
        out = json.loads(res.stdout)
        requests.setdefault((order, start), []).append(out["requests"])
        return out["seconds"]

    try:
        photos = make_photos(folder, COUNT)
        records = [{"name": p.name, "path": f"backup/{b.phone_uuid}/bench-view/{p.name}",
                    "size": float(p.stat().st_size), "showtime": 1600000000.0 + i}
                   for i, p in enumerate(photos)]
        records_file = work / "records.json"
        records_file.write_text(json.dumps(records))
        top, top_ref = alternate(b, lambda: painted("screen", "top"),
                                 lambda: painted("listing", "top"))
        middle, middle_ref = alternate(b, lambda: painted("screen", "middle"),
                                       lambda: painted("listing", "middle"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)

    def asked(order, start):
        values = requests[(order, start)]
        return f"{min(values)}–{max(values)}"

    note = ("ref: every row queued in listing order, as before; thumbnails asked until painted: "
            "ours {}, ref {}")
    return [
        {"figure": f"icon view, {COUNT:,} photos: every thumbnail on screen painted, as opened",
         "unit": "s", "ours": top, "ref": top_ref, "higher_is_better": False,
         "note": note.format(asked("screen", "top"), asked("listing", "top"))},
        {"figure": f"icon view, {COUNT:,} photos: the same after a jump to the middle",
         "unit": "s", "ours": middle, "ref": middle_ref, "higher_is_better": False,
         "note": note.format(asked("screen", "middle"), asked("listing", "middle"))},
    ]
