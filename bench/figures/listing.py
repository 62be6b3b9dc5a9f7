"""One 200-entry page, sorted by name, of a folder of 100,000 files through the "list" method
over HTTP, against `ls -U` of the same folder piped to `sort`."""

import os
import shlex
import shutil
import subprocess

from benchlib import BenchError
from figures.pairs import alternate, timed

NAME = "listing"
TOOLS = ["ls", "sort"]
PAGE = 200


def make_folder(folder, count):
    """`count` one-byte files with mixed-case Latin and Chinese names in a shuffled order, so
    that the name keys do real work."""
    folder.mkdir(parents=True)
    for i in range(count):
        stem = "照片_" if i % 7 == 0 else "IMG_" if i % 3 == 0 else "img_"
        name = f"{stem}{(i * 7919) % count}_{i}{'.jpg' if i % 2 else '.MP4'}"
        fd = os.open(folder / name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o640)
        try:
            os.write(fd, b"x")
        finally:
            os.close(fd)


def run(b):
    count = 10_000 if b.quick else 100_000
    folder = b.device_dir(b.phone_uuid) / "bench-list"
    vpath = f"backup\\{b.phone_uuid}\\bench-list"
    params = {"path": vpath, "order": "name_asc", "page": 0, "num": PAGE}
    # The reference sorts bytes; the server sorts by a folded GB18030 key, which costs more.
    reference = f"LC_ALL=C ls -U {shlex.quote(str(folder))} | LC_ALL=C sort > /dev/null"
    try:
        make_folder(folder, count)

        def page():
            answer = b.post("file", "list", params, b.phone)
            data = answer.get("data") or {}
            if answer.get("result") is not True or len(data.get("files", [])) != PAGE \
                    or data.get("total") != count:
                raise BenchError(f"list answered {str(answer)[:300]}")

        def ls_sort():
            res = subprocess.run(["sh", "-c", reference], capture_output=True, text=True)
            if res.returncode != 0:
                raise BenchError(f"{reference} failed: {res.stderr.strip()}")

        ours, ref = alternate(b, lambda: timed(page) * 1000, lambda: timed(ls_sort) * 1000)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return [{
        "figure": f"list: {PAGE}-entry page by name of {count:,} files",
        "unit": "ms",
        "ours": ours,
        "ref": ref,
        "higher_is_better": False,
        "goal": ">= 1.0",
        "note": "ref: LC_ALL=C ls -U DIR | sort (process starts included); "
                "ours: one HTTP request and its JSON answer",
    }]
