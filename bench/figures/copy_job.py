"""A copy job of 2 GiB in 2,000 files (started over HTTP, its end seen by polling the task route)
against `cp -r` of the same tree on the same disk."""

import shlex
import shutil
import subprocess
import time

from benchlib import MiB, BenchError, make_file
from figures.pairs import alternate, timed

NAME = "copy_job"
TOOLS = ["cp", "sync"]
POLL = 0.02  # seconds between looks at the task route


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
    src, job_dst, cp_dst = base / "src", base / "job", base / "cp"
    src_v = f"backup\\{b.phone_uuid}\\bench-copy\\src"
    job_v = f"backup\\{b.phone_uuid}\\bench-copy\\job"

    def clear():
        for d in (job_dst, cp_dst):
            shutil.rmtree(d, ignore_errors=True)
            d.mkdir()
        subprocess.run(["sync"], check=True)

    def cp_r():
        # The job flushes each file it writes: cp's data reaches the disk too.
        cmd = f"cp -r {shlex.quote(str(src))} {shlex.quote(str(cp_dst))} && sync"
        res = subprocess.run(["sh", "-c", cmd], capture_output=True, text=True)
        if res.returncode != 0:
            raise BenchError(f"cp -r failed: {res.stderr.strip()}")

    try:
        make_tree(src, folders, files, size)
        ours, ref = alternate(
            b, lambda: total / MiB / timed(lambda: copy_job(b, src_v, job_v, count), clear),
            lambda: total / MiB / timed(cp_r, clear))
    finally:
        shutil.rmtree(base, ignore_errors=True)
    return [{
        "figure": f"copy job: {total / MiB:,.0f} MiB in {count:,} files",
        "unit": "MiB/s",
        "ours": ours,
        "ref": ref,
        "higher_is_better": True,
        "goal": ">= 0.8",
        "note": f"ref: cp -r + one sync, same disk; the job flushes each file before the next "
                f"and pauses 50 ms per folder made ({(folders + 1) * 0.05:.2f} s here) and 20 ms "
                f"per top entry; end seen by polling file/task every {POLL * 1000:.0f} ms",
    }]
