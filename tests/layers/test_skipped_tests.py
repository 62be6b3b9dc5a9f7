"""scripts/skipped-tests and scripts/failed-tests over a real CTest run with the flags of
scripts/test: every skip is listed with its reason, whether CTest did not run the test or pytest
or Qt Test skipped a case inside a test that passed, even past a long output; every failed test
gets the few lines that say why, however long its output."""

import subprocess
import textwrap
from pathlib import Path

import pytest

TOP = Path(__file__).resolve().parents[2]
SKIPPED = TOP / "scripts" / "skipped-tests"
FAILED = TOP / "scripts" / "failed-tests"
FLAGS = ["--test-output-size-passed", "4194304", "--test-output-size-failed", "4194304",
         "--test-output-truncation", "middle"]


@pytest.fixture
def run(tmp_path):
    """Runs a CTest project of the given tests ({name: shell text}); the script's output."""
    def go(tests, skip_code=None, script=SKIPPED):
        src, build = tmp_path / "src", tmp_path / "build"
        src.mkdir()
        lines = ["cmake_minimum_required(VERSION 3.16)", "project(t NONE)", "enable_testing()"]
        for name, text in tests.items():
            (src / f"{name}.sh").write_text(text)
            lines.append(f"add_test(NAME {name} COMMAND sh {src / (name + '.sh')})")
        if skip_code:
            lines.append(f"set_tests_properties({skip_code} PROPERTIES SKIP_RETURN_CODE 77)")
        (src / "CMakeLists.txt").write_text("\n".join(lines) + "\n")
        subprocess.run(["cmake", "-S", src, "-B", build], check=True, capture_output=True)
        junit = build / "junit.xml"
        subprocess.run(["ctest", "--output-junit", junit, *FLAGS], cwd=build, capture_output=True)
        return subprocess.run([script, junit], check=True, capture_output=True,
                              text=True).stdout
    return go


def test_every_kind_of_skip_is_listed_with_its_reason(run):
    noise = "i=0; while [ $i -lt 20000 ]; do echo PASS   : T::case$i; i=$((i+1)); done\n"
    out = run({
        "py": "echo '1 passed, 1 skipped'\necho 'SKIPPED [1] test_a.py:9: needs root'\n",
        "qt": noise + "echo 'SKIP   : T::mount() no mount namespaces here'\n" + noise,
        "notrun": "exit 77\n",
        "clean": "echo 'all passed'\n",
        "broken": "echo 'SKIPPED [1] test_b.py:3: ignored: the test failed'\nexit 1\n",
    }, skip_code="notrun")
    assert out.splitlines()[1:] == textwrap.dedent("""\
        Skipped: 4
          py: test_a.py:9: needs root
          qt: T::mount() no mount namespaces here
          notrun: did not run: SKIP_RETURN_CODE=77
          broken: test_b.py:3: ignored: the test failed""").splitlines()


def test_nothing_skipped_says_so(run):
    assert run({"clean": "echo ok\n"}).split() == ["Skipped:", "0"]


def test_a_failed_test_shows_why_past_its_noise(run):
    noise = "i=0; while [ $i -lt 20000 ]; do echo 'save configure.'; i=$((i+1)); done\n"
    out = run({
        "qt": noise + "echo 'FAIL!  : T::dpi() Compared values are not the same'\n"
              "echo '   Loc: [t.cpp(42)]'\n" + noise + "exit 1\n",
        "py": "echo 'E   AssertionError: no start'\necho 'FAILED test_a.py::test_b'\nexit 1\n",
        "quiet": "echo one\necho two\nexit 3\n",
        "clean": "echo 'FAIL!  : only a word in a passing test'\n",
    }, script=FAILED)
    assert out.splitlines()[1:] == textwrap.dedent("""\
        Failed: 3
          qt:
            FAIL!  : T::dpi() Compared values are not the same
               Loc: [t.cpp(42)]
          py:
            E   AssertionError: no start
            FAILED test_a.py::test_b
          quiet:
            one
            two""").splitlines()


def test_nothing_failed_prints_nothing(run):
    assert run({"clean": "echo ok\n"}, script=FAILED) == ""
