"""The desktop's thumbnail loaders over 1,000 uncached 800 x 600 JPEG photos (each at most
102,400 bytes, so brevane serves them as themselves) in a backup client folder, against a plain
C++ loop over the same files on disk (imread, INTER_AREA resize into 200 x 170, PNG)."""

import json
import os
import shutil
import subprocess

from benchlib import BenchError
from figures.pairs import alternate, helper

NAME = "thumbnails"
TOOLS = ["ffmpeg"]
TARGETS = ["bench_thumbnails"]
MAX_SERVED = 102400
PAUSED = 100  # photos of the figure with the 50 ms pauses, which cost 5 s per 100


def make_photos(folder, count):
    # Noise keeps JPEG sizes near a camera's at this quality, under the served limit.
    res = subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc2=s=800x600:r=25", "-frames:v", str(count), "-vf",
                          "noise=alls=12:allf=t", "-q:v", "6", str(folder / "p%04d.jpg")],
                         capture_output=True, text=True)
    if res.returncode != 0:
        raise BenchError(f"ffmpeg failed: {res.stderr.strip()}")
    photos = sorted(folder.glob("p*.jpg"))
    if len(photos) != count or any(p.stat().st_size > MAX_SERVED for p in photos):
        raise BenchError("the photos are missing or larger than brevane serves")
    return photos


def run(b):
    count = 100 if b.quick else 1000
    program = helper(b, "bench_thumbnails")
    folder = b.device_dir(b.phone_uuid) / "bench-thumbs"
    work = b.tmp / "thumbnails"
    home, plain_out = work / "home", work / "plain"
    folder.mkdir(parents=True)
    work.mkdir()
    # Leak checks belong to the tests; a sanitizer build given by --build only gets timed.
    env = dict(os.environ, XDG_CACHE_HOME=str(home), BENCH_SESSION=b.phone,
               BENCH_SERVER_PORT=b.url.rsplit(":", 1)[1], ASAN_OPTIONS="detect_leaks=0")

    def call(*args):
        res = subprocess.run([str(program), *map(str, args)], capture_output=True, text=True,
                             env=env)
        if res.returncode != 0:
            raise BenchError(f"bench_thumbnails {args[0]} failed: {res.stderr.strip()[:300]}")
        return json.loads(res.stdout)

    def fresh(path):
        shutil.rmtree(path, ignore_errors=True)
        path.mkdir(mode=0o700, parents=True)

    def loader(kind, records_file, pause, total):
        fresh(home / "Tessaly")
        out = call(kind, records_file, pause)
        if out["count"] != total:
            raise BenchError(f"{kind} finished {out['count']} of {total}")
        return total / out["seconds"]

    def plain(list_file, total):
        fresh(plain_out)
        return total / call("plain", list_file, plain_out)["seconds"]

    def cached_pass():
        out = call("icons", records_file, 50)
        if out["requests"] != 0:
            raise BenchError(f"the cached pass made {out['requests']} requests")
        return out["seconds"]

    try:
        photos = make_photos(folder, count)
        records = [{"name": p.name, "path": f"backup/{b.phone_uuid}/bench-thumbs/{p.name}",
                    "size": float(p.stat().st_size), "showtime": 1600000000.0 + i}
                   for i, p in enumerate(photos)]
        records_file, paused_file = work / "records.json", work / "paused.json"
        list_file, paused_list = work / "list.txt", work / "paused.txt"
        records_file.write_text(json.dumps(records))
        paused_file.write_text(json.dumps(records[:PAUSED]))
        list_file.write_text("\n".join(map(str, photos)))
        paused_list.write_text("\n".join(map(str, photos[:PAUSED])))

        timeline, icons, ref = alternate(
            b, lambda: loader("timeline", records_file, 0, count),
            lambda: loader("icons", records_file, 0, count), lambda: plain(list_file, count))
        paused, paused_ref = alternate(
            b, lambda: loader("timeline", paused_file, 50, PAUSED),
            lambda: plain(paused_list, PAUSED))
        # One filling pass for the cached figure.
        fresh(home / "Tessaly")
        call("icons", records_file, 0)
        cached, plain_seconds = alternate(
            b, cached_pass, lambda: count / plain(list_file, count))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
    note = "ref: plain imread / resize / imwrite loop over the same files on disk"
    return [
        {"figure": f"thumbnail thread, {count:,} photos 800x600, no pauses",
         "unit": "thumbs/s", "ours": timeline, "ref": ref, "higher_is_better": True,
         "goal": ">= 0.5", "note": note + "; addJobs to the last report, over HTTP"},
        {"figure": f"icon loader, {count:,} photos 800x600, no pauses",
         "unit": "thumbs/s", "ours": icons, "ref": ref, "higher_is_better": True,
         "goal": ">= 0.5", "note": note + "; start to the loader's deletion"},
        {"figure": f"thumbnail thread with 50 ms per job, {PAUSED} photos",
         "unit": "thumbs/s", "ours": paused, "ref": paused_ref, "higher_is_better": True,
         "note": note + "; the pause alone caps it at 20 thumbs/s"},
        {"figure": f"icon loader over {count:,} cached photos",
         "unit": "s", "ours": cached, "ref": plain_seconds, "higher_is_better": False,
         "goal": "<= 0.1x", "note": "no request made (checked); ref: the plain loop's time"},
    ]
