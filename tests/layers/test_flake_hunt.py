"""scripts/flake-hunt over a planted CTest folder whose tests are registered as
gtest_discover_tests registers them (one test per case, the program with --gtest_filter, a
working folder and an ENVIRONMENT): a run of a test is one case in one process, a run with
--programs is the whole program in one process, started as CTest starts its cases, so that a
case leaving state behind fails the case after it."""

import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

TOP = Path(__file__).resolve().parents[2]
HUNT = TOP / "scripts" / "flake-hunt"

# A stand-in for a GoogleTest program: runs the cases its filter names, in order, in one process.
# Leak.Sets gives a process-wide stop that it never takes back; Leak.Reads fails once it is given.
PROGRAM = """\
#!{python}
import json, os, sys
CASES = {cases!r}
flt = next((a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--gtest_filter=")), "*")
cases = [c for c in CASES if flt in ("*", c)]
with open(os.environ["RUNS_LOG"], "a") as log:
    log.write(json.dumps({{"cases": cases, "cwd": os.getcwd(), "home": os.environ["HOME"],
                          "shuffle": os.environ.get("GTEST_SHUFFLE")}}) + "\\n")
stopped = failed = False
for case in cases:
    print("[ RUN      ] " + case, flush=True)
    if case == "Leak.Sets":
        stopped = True
    if case == "Crash.Dies":
        os._exit(134)
    ok = not (case == "Leak.Reads" and stopped)
    failed |= not ok
    print(("[       OK ] " if ok else "[  FAILED  ] ") + case + " (0 ms)", flush=True)
sys.exit(1 if failed else 0)
"""


@pytest.fixture
def build(tmp_path):
    """A CTest folder with leak_test (Leak.Sets, Leak.Reads), crash_test (Crash.Dies, after
    Crash.Fine) and a test that is no GoogleTest case."""
    build, work = tmp_path / "build", tmp_path / "work"
    build.mkdir()
    work.mkdir()
    lines = []
    for program, cases in {"leak_test": ["Leak.Sets", "Leak.Reads"],
                           "crash_test": ["Crash.Fine", "Crash.Dies"]}.items():
        path = build / program
        path.write_text(PROGRAM.format(python=sys.executable, cases=cases))
        path.chmod(0o755)
        log = tmp_path / f"{program}.runs"
        for case in cases:
            lines.append(f"add_test([=[{case}]=] {path} [==[--gtest_filter={case}]==] "
                         "--gtest_also_run_disabled_tests)")
            lines.append(f"set_tests_properties([=[{case}]=] PROPERTIES WORKING_DIRECTORY {work} "
                         f"ENVIRONMENT [==[RUNS_LOG={log}]==])")
    lines.append("add_test(plain true)")
    (build / "CTestTestfile.cmake").write_text("\n".join(lines) + "\n")
    return build


def hunt(build, *args):
    env = dict(os.environ, GTEST_SHUFFLE="1")
    return subprocess.run([HUNT, "--build", build, "--keep", build / "kept", "-n", "2", "-j", "2",
                           "--load", "0", *args], capture_output=True, text=True, env=env)


def runs(build, program):
    return [json.loads(line)
            for line in (build.parent / f"{program}.runs").read_text().splitlines()]


def test_a_whole_program_run_shows_what_one_case_leaves_for_the_next(build):
    per_case = hunt(build, r"^Leak\.")
    assert per_case.returncode == 0, per_case.stdout + per_case.stderr
    assert sorted(r["cases"] for r in runs(build, "leak_test")) == \
        [["Leak.Reads"]] * 2 + [["Leak.Sets"]] * 2
    (build.parent / "leak_test.runs").unlink()

    whole = hunt(build, "--programs", "leak")
    assert whole.returncode == 1, whole.stdout + whole.stderr
    assert "flake-hunt: 1 program(s) (2 cases) x 2 runs" in whole.stdout
    assert "leak_test: 2 of 2 failed" in whole.stdout
    assert "failed cases: Leak.Reads" in whole.stdout
    assert sorted(p.name for p in (build / "kept").iterdir()) == \
        ["leak_test.0.log", "leak_test.1.log"]
    whole_runs = runs(build, "leak_test")
    # One process a run, every case in the program's order, started as CTest starts a case;
    # no shuffle reaches it, and each run has a HOME of its own.
    assert [r["cases"] for r in whole_runs] == [["Leak.Sets", "Leak.Reads"]] * 2
    assert {r["cwd"] for r in whole_runs} == {str(build.parent / "work")}
    assert {r["shuffle"] for r in whole_runs} == {None}
    homes = {r["home"] for r in whole_runs}
    assert len(homes) == 2 and os.environ.get("HOME") not in homes


def test_a_program_that_dies_names_the_case_it_died_in(build):
    res = hunt(build, "--programs", "^crash_test$")
    assert res.returncode == 1
    assert "crash_test #0: FAIL" in res.stdout
    assert "failed cases: Crash.Dies (died in it)" in res.stdout


@pytest.mark.parametrize("pattern", ["nothing", "plain"])
def test_a_pattern_that_selects_no_googletest_program_is_refused(build, pattern):
    res = hunt(build, "--programs", pattern)
    assert res.returncode != 0
    assert f"no GoogleTest program matches '{pattern}'" in res.stderr
