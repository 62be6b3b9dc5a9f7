"""bench/run's refusals and clean-up, and how its table judges a ratio: it must not print ratios
against a missing reference tool, and must leave no server or scratch folder behind when stopped."""

import os
import signal
import subprocess
import sys
import time

import pytest

from conftest import BUILD_DIR, REPO, wait_until

RUN = REPO / "bench" / "run"
sys.path.insert(0, str(REPO / "bench"))
import benchlib  # noqa: E402

def path_without(tmp_path, missing):
    """A PATH folder holding every program of /usr/bin and /usr/sbin but the missing ones."""
    folder = tmp_path / "bin"
    folder.mkdir()
    for parent in ("/usr/sbin", "/usr/bin"):
        for name in os.listdir(parent):
            if name not in missing and not (folder / name).exists():
                (folder / name).symlink_to(os.path.join(parent, name))
    return str(folder)


@pytest.mark.parametrize("missing", [["wrk"], ["openssl", "sqlite3"], ["sort"]])
def test_a_missing_reference_tool_stops_it_before_anything_runs(tmp_path, missing):
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    env = dict(os.environ, PATH=path_without(tmp_path, missing))
    res = subprocess.run([sys.executable, str(RUN), "--quick", "--build", str(BUILD_DIR),
                          "--tmp", str(scratch)], capture_output=True, text=True, env=env,
                         timeout=60)
    assert res.returncode == 2, res.stderr
    (line,) = [ln for ln in res.stderr.splitlines() if "missing tool(s): " in ln]
    named = line.split("missing tool(s): ")[1].split(" — ")[0].split(", ")
    assert named == missing
    assert "ratio" not in res.stdout
    assert list(scratch.iterdir()) == []


def bench_processes(marker):
    """Pids whose command line or working folder lies under marker."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            cmdline = open(f"/proc/{pid}/cmdline", "rb").read().decode(errors="replace")
            cwd = os.readlink(f"/proc/{pid}/cwd")
        except OSError:
            continue
        if marker in cmdline or cwd.startswith(marker):
            found.append(int(pid))
    return found


def test_sigterm_mid_run_stops_every_server_and_removes_the_scratch_folder(tmp_path):
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    err = tmp_path / "stderr"
    with open(err, "wb") as out:
        proc = subprocess.Popen([sys.executable, str(RUN), "--quick", "--only", "json_rps",
                                 "--build", str(BUILD_DIR), "--tmp", str(scratch)],
                                stdout=subprocess.DEVNULL, stderr=out)
    try:
        wait_until(lambda: b"json_rps ..." in err.read_bytes() or proc.poll() is not None, 120,
                   "bench/run to start its figures")
        assert proc.poll() is None, err.read_text()
        (folder,) = scratch.iterdir()
        assert bench_processes(str(folder)), "brevane, nginx and the cloud run in the scratch"
        time.sleep(0.5)  # inside a wrk run
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(timeout=60) == 2
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert "stopping the servers" in err.read_text()
    assert list(scratch.iterdir()) == []
    assert bench_processes(str(folder)) == []


def row(ours, ref, higher, goal):
    return {"figure": "f", "unit": "u", "ours": ours, "ref": ref, "higher_is_better": higher,
            "goal": goal, "note": ""}


@pytest.mark.parametrize("r,want_ratio,want_met", [
    # Throughputs: ours/reference of the medians; the outlier does not move the median.
    (row([90, 91, 89, 10, 90], [100] * 5, True, ">= 0.9"), 0.9, True),
    (row([79, 80, 81], [100, 100, 100], True, ">= 0.8"), 0.8, True),
    (row([70], [100], True, ">= 0.8"), 0.7, False),
    # Times: reference/ours, so > 1 is still ours being better; "<= kx" bounds ours/reference.
    (row([30.0], [10.0], False, "<= 2x"), 1 / 3, False),
    (row([15.0], [10.0], False, "<= 2x"), 2 / 3, True),
    (row([15.0], [10.0], False, "<= 1.5x"), 2 / 3, True),
    (row([5.0], [10.0], False, ">= 1.0"), 2.0, True),
    # No reference or no goal: nothing to judge.
    (row([1.0], None, False, ""), None, None),
    (row([1.0], [2.0], True, ""), 0.5, None),
])
def test_ratio_is_oriented_so_that_above_one_is_better(r, want_ratio, want_met):
    got = benchlib.ratio(r)
    assert got == pytest.approx(want_ratio) if want_ratio is not None else got is None
    assert benchlib.goal_met(r) is want_met


@pytest.mark.parametrize("avail_gib,need_gib,refused", [
    (30, 5, None),              # 25% stays free
    (24, 5, "refuses uploads"),  # 19% would stay: brevane would answer its uploads 400
    (4, 5, "needs 5.0 GiB"),
])
def test_scratch_space_keeps_the_servers_free_share(tmp_path, monkeypatch, avail_gib,
                                                     need_gib, refused):
    class Fs:
        f_frsize = 4096
        f_blocks = (100 << 30) // 4096
        f_bavail = (avail_gib << 30) // 4096

    monkeypatch.setattr(benchlib.os, "statvfs", lambda path: Fs())
    b = benchlib.Bench(BUILD_DIR, 5, False)
    b.tmp = tmp_path
    if refused is None:
        b.check_space(need_gib << 30, "the figure")
    else:
        with pytest.raises(benchlib.BenchError, match=refused):
            b.check_space(need_gib << 30, "the figure")


@pytest.mark.parametrize("before,kept", [
    (None, ""),
    ("# Benchmarks\n\nold table\n\n## Notes\n\n- old note\n", ""),
    ("# Benchmarks\n\nold table\n\n## Notes\n\n- old note\n\n### Other program\n\nits rows\n\n"
     "## 2026-01-01: a dated section\n\nits text\n",
     "### Other program\n\nits rows\n\n## 2026-01-01: a dated section\n\nits text\n"),
])
def test_write_md_replaces_the_latest_table_and_keeps_the_dated_sections(tmp_path, before, kept):
    run = benchlib.import_path("bench_run", RUN)
    md = tmp_path / "BENCHMARKS.md"
    if before is not None:
        md.write_text(before)
    report = {"date": "2026-12-16 12:00 UTC", "command": "bench/run", "runs": 5, "quick": False,
              "load": "1.0 / 1.0", "notes": ["new note"],
              "machine": {"cpu": "cpu", "cores": 8, "ram_gib": 8, "kernel": "k", "disk": "d",
                          "nginx_workers": 8},
              "rows": [row([2.0], [1.0], True, ">= 1.0")]}
    run.write_md(md, report)
    text = md.read_text()
    assert "old table" not in text and "old note" not in text
    assert "- new note" in text and "2026-12-16 12:00 UTC" in text
    assert text.endswith(kept)
    if kept:
        assert text.index("- new note") < text.index(kept)
