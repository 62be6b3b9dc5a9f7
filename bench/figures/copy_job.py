"""A copy job of 2 GiB in 2,000 files (started over HTTP, its end seen by polling the task route)
against a copy of the same tree on the same disk that does what the job must: each file flushed to
disk before the next starts, and the job's pauses. `cp -r` with one sync at the end is shown beside
it for information: it lets the kernel write everything back at once, which the job may not."""

import os
import shlex
import shutil
import subprocess
import time

from pathlib import Path

from benchlib import MiB, BenchError, make_file
from figures.pairs import alternate, timed

NAME = "copy_job"
TOOLS = ["cp", "sync"]
POLL = 0.02  # seconds between looks at the task route
FOLDER_PAUSE = 0.05  # the job pauses after each folder it makes
ENTRY_PAUSE = 0.02  # and after each top-level entry
PIECE = 10 * MiB  # the job's copy piece


def flushed_copy(src, dst):
    """Copies the tree src to the new folder dst as the job does: folders made (pausing after
    each), each file's bytes moved in the kernel (copy_file_range, 10 MiB at a time) and flushed
    to disk (fsync) before the next file starts, then the top entry's pause."""
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        target = dst / Path(folder).relative_to(src)
        target.mkdir(parents=True, exist_ok=True)
        time.sleep(FOLDER_PAUSE)
        for name in sorted(files):
            fin = os.open(os.path.join(folder, name), os.O_RDONLY)
            try:
                fout = os.open(target / name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o640)
                try:
                    while os.copy_file_range(fin, fout, PIECE) > 0:
                        pass
                    os.fsync(fout)
                finally:
                    os.close(fout)
            finally:
                os.close(fin)
    time.sleep(ENTRY_PAUSE)


def make_tree(src, folders, files, size):
    for f in range(folders):
        d = src / f"d{f:02d}"
        d.mkdir(parents=True)
        first = make_file(d / "f0000.bin", size)
        for i in range(1, files):
            shutil.copyfile(first, d / f"f{i:04d}.bin")


def tasks(b):
    answer = b.post("file/task", "list", {"types": ["cp"]}, b.phone)
    if answer.get("result") is not True:
        raise BenchError(f"file/task list answered {str(answer)[:300]}")
    return answer["data"]


def copy_job(b, src_v, dst_v, count):
    answer = b.post("file", "manage", {"cmd": "copy", "path": [src_v], "todir": dst_v}, b.phone)
    if answer.get("result") is not True:
        raise BenchError(f"manage copy answered {str(answer)[:300]}")
    pid = answer["data"]["id"]
    deadline = time.monotonic() + 1800
    while time.monotonic() < deadline:
        task = next((t for t in tasks(b) if t["pid"] == pid), None)
        if task is not None and task["state"] not in (0, 1):
            if task["state"] != 4 or task["count"] != count:
                raise BenchError(f"copy job ended as {str(task)[:300]}")
            b.post("file/task", "manage", {"cmd": "delete", "pid": pid}, b.phone)
            return
        time.sleep(POLL)
    raise BenchError(f"copy job {pid} did not end")


def run(b):
    folders, files, size = (8, 125, 256 * 1024) if b.quick else (10, 200, MiB)
    count, total = folders * files, folders * files * size
    b.check_space(3 * total + 256 * MiB, "the copy figure")
    base = b.device_dir(b.phone_uuid) / "bench-copy"
    src, job_dst, ref_dst, cp_dst = base / "src", base / "job", base / "ref", base / "cp"
    src_v = f"backup\\{b.phone_uuid}\\bench-copy\\src"
    job_v = f"backup\\{b.phone_uuid}\\bench-copy\\job"

    def clear():
        for d in (job_dst, ref_dst, cp_dst):
            shutil.rmtree(d, ignore_errors=True)
            d.mkdir()
        subprocess.run(["sync"], check=True)

    def cp_r():
        # One sync at the end, so that cp's data reaches the disk too.
        cmd = f"cp -r {shlex.quote(str(src))} {shlex.quote(str(cp_dst))} && sync"
        res = subprocess.run(["sh", "-c", cmd], capture_output=True, text=True)
        if res.returncode != 0:
            raise BenchError(f"cp -r failed: {res.stderr.strip()}")

    try:
        make_tree(src, folders, files, size)
        ours, ref, cp = alternate(
            b, lambda: total / MiB / timed(lambda: copy_job(b, src_v, job_v, count), clear),
            lambda: total / MiB / timed(lambda: flushed_copy(src, ref_dst / src.name), clear),
            lambda: total / MiB / timed(cp_r, clear))
    finally:
        shutil.rmtree(base, ignore_errors=True)
    figure = f"copy job: {total / MiB:,.0f} MiB in {count:,} files"
    pauses = (folders + 1) * FOLDER_PAUSE + ENTRY_PAUSE
    return [{
        "figure": figure,
        "unit": "MiB/s",
        "ours": ours,
        "ref": ref,
        "higher_is_better": True,
        "goal": ">= 0.9",
        "note": f"ref: the same tree copied file by file (copy_file_range), each file fsynced "
                f"before the next, with the job's pauses ({FOLDER_PAUSE * 1000:.0f} ms per "
                f"folder made, {ENTRY_PAUSE * 1000:.0f} ms per top entry: {pauses:.2f} s "
                f"here), same disk; ours' end seen by polling file/task every "
                f"{POLL * 1000:.0f} ms",
    }, {
        "figure": f"{figure}, against cp -r",
        "unit": "MiB/s",
        "ours": ours,
        "ref": cp,
        "higher_is_better": True,
        "goal": None,
        "note": "information only: cp -r + one sync at the end, same disk; the kernel writes "
                "everything back at once, where the job flushes each file before the next",
    }]
