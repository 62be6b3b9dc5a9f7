"""The shipping-symbols check on small programs compiled in a temporary folder."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

CHECKER = Path(__file__).with_name("shipping_symbols.py")
COMPILER = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")

pytestmark = pytest.mark.skipif(COMPILER is None, reason="no C++ compiler on this machine")

CLEAN = "int work(int v) { return v * 2; }\nint main() { return work(0); }\n"


def build(tmp_path, name, source, archive=False, file=None, debug=True):
    """A program (or static library) of one source, saved as `file` (default name.cpp)."""
    source_path = tmp_path / (file or f"{name}.cpp")
    source_path.write_text(source)
    obj = tmp_path / f"{name}.o"
    flags = ["-gdwarf-5"] if debug else ["-g0"]
    subprocess.run([COMPILER, "-c", "-O0", *flags, "-o", str(obj), str(source_path)],
                   check=True, timeout=120)
    if archive:
        lib = tmp_path / f"lib{name}.a"
        subprocess.run(["ar", "rcs", str(lib), str(obj)], check=True, timeout=60)
        return lib
    program = tmp_path / name
    subprocess.run([COMPILER, "-o", str(program), str(obj)], check=True, timeout=120)
    return program


def check(*files):
    return subprocess.run([sys.executable, str(CHECKER), *map(str, files)],
                          capture_output=True, text=True, timeout=120)


# Each case: a program's source and the scaffolding name the check must report.
CASES = {
    "recorder class in a namespace": (
        "namespace ui { struct StubRecorder { void record(int); };\n"
        "void StubRecorder::record(int) {} }\nint main() { ui::StubRecorder r; r.record(1); }\n",
        "ui::StubRecorder::record(int)"),
    "http call recorder": (
        "struct HttpCallRecorder { HttpCallRecorder(); };\nHttpCallRecorder::HttpCallRecorder() {}\n"
        "int main() { HttpCallRecorder r; }\n",
        "HttpCallRecorder::HttpCallRecorder()"),
    "static test responder setter": (
        "struct Box { static void setTestResponder(int); };\nvoid Box::setTestResponder(int) {}\n"
        "int main() { Box::setTestResponder(1); }\n",
        "Box::setTestResponder(int)"),
    "hook of a watcher for tests": (
        "namespace net { struct Watcher { void SetStateForTest(bool); void FireForTest(int); };\n"
        "void Watcher::SetStateForTest(bool) {}\nvoid Watcher::FireForTest(int) {} }\n"
        "int main() { net::Watcher w; w.SetStateForTest(true); w.FireForTest(1); }\n",
        "net::Watcher::FireForTest(int)"),
    "process-wide read counter": (
        "namespace { int g_noticeReads = 0; }\n"
        "int main() { return ++g_noticeReads; }\n",
        "g_noticeReads"),
}


@pytest.mark.parametrize("case", CASES)
def test_scaffolding_in_a_program_fails(tmp_path, case):
    source, name = CASES[case]
    done = check(build(tmp_path, "clean", CLEAN), build(tmp_path, "dirty", source))
    assert done.returncode == 1, done.stdout + done.stderr
    assert name in done.stdout
    assert "clean:" not in done.stdout


def test_scaffolding_in_a_static_library_fails(tmp_path):
    source, name = CASES["http call recorder"]
    done = check(build(tmp_path, "dirty", source, archive=True))
    assert done.returncode == 1, done.stdout + done.stderr
    assert name in done.stdout


def test_clean_programs_pass(tmp_path):
    done = check(build(tmp_path, "clean", CLEAN), build(tmp_path, "clean2", CLEAN, archive=True))
    assert done.returncode == 0, done.stdout + done.stderr


def test_a_missing_program_fails(tmp_path):
    done = check(build(tmp_path, "clean", CLEAN), tmp_path / "not-built")
    assert done.returncode == 2
    assert "not-built" in done.stderr


# Code from a file named like a test helper fails whatever its symbols are called; names that
# only hold the letters pass.
def helper_named(stdout, file):
    return any(line.split("code from the test helper ")[-1].rsplit("/", 1)[-1] == file
               for line in stdout.splitlines() if "code from the test helper " in line)


HELPER = "int helper_value() { return 7; }\nint main() { return helper_value(); }\n"


@pytest.mark.parametrize("file,refused", [
    ("testing.cpp", True),
    ("widget_testing.cpp", True),
    ("view_test_support.cpp", True),
    ("test_service.cpp", True),
    ("smbios_test_util.cpp", True),
    ("fake_host.cpp", True),
    ("latest.cpp", False),
    ("attestation.cpp", False),
    ("contest_entry.cpp", False),
])
def test_code_from_a_test_helper_file_fails(tmp_path, file, refused):
    done = check(build(tmp_path, "prog", HELPER, file=file))
    assert done.returncode == (1 if refused else 0), done.stdout + done.stderr
    assert helper_named(done.stdout, file) == refused


def test_a_helper_header_compiled_into_a_library_fails(tmp_path):
    (tmp_path / "request_testing.h").write_text("inline int fake_request() { return 3; }\n")
    lib = build(tmp_path, "product", '#include "request_testing.h"\n'
                "int serve() { return fake_request(); }\n", archive=True)
    done = check(lib)
    assert done.returncode == 1, done.stdout + done.stderr
    assert helper_named(done.stdout, "request_testing.h")


def test_a_file_without_line_tables_is_no_proof(tmp_path):
    done = check(build(tmp_path, "bare", CLEAN, debug=False))
    assert done.returncode == 2
    assert "no line tables" in done.stderr
