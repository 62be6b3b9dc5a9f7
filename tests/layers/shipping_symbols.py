#!/usr/bin/env python3
"""Fails when a shipping program or library carries test scaffolding.

Two checks on each file (static libraries member by member):
- the symbols, read with `nm -C`: every one whose name holds one of the scaffolding names (the
  tests' call recorders and message box responders, the window's old stand-in recorder, the
  notice window's read counter, the routing watcher's old state and change hooks, the tests'
  change source and the file views' old process-wide toast, file dialog, USB and menu setters);
- the source files its code came from, read from the debug information's line tables (DWARF 5's
  .debug_line_str, with `readelf`): every file named like a test helper, whatever its symbols
  are called (a name part "test", "testing", "fake", "stub", "mock" and the like, as in
  testing.cpp, file_testing.h or smbios_test_util.cpp).
Exits 1 when either finds anything, 2 when a file is missing, unreadable or without line tables
(a program not built, or built without debug information, is no proof).

usage: shipping_symbols.py [--nm NM] [--readelf READELF] FILE...
"""

import re
import subprocess
import sys

SCAFFOLDING = re.compile(
    r"StubRecorder|CallRecorder|MessageBoxResponder|TestResponder|answerMessageBoxes"
    r"|noticeReads|SetStateForTest|FireForTest|ManualChangeSource"
    r"|setToastFunction|setFileDialogFunction|setUsbDriveFunction|setMenuRunner")

# A source file named like a test helper: one of these words as a part of its name between "_",
# "-" or "." (test_service.cpp, file_testing.h, view_test_support.h, gtest.h).
TEST_FILE = re.compile(
    r"(?:^|[_.-])(?:tests?|testing|qtest|xtest|gtest|gmock|fakes?|stubs?|mocks?)"
    r"(?:[_.-][^/]*)?\.(?:c|cc|cpp|cxx|h|hh|hpp|hxx|inl|ipp)$")


def symbols(nm, path):
    done = subprocess.run([nm, "-C", path], capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise OSError(done.stderr.strip() or f"{nm} failed on {path}")
    # "address type name", or "type name" for an undefined one.
    for line in done.stdout.splitlines():
        parts = line.split(maxsplit=2 if line[:1].strip() else 1)
        if len(parts) >= 2:
            yield parts[-1]


def source_files(readelf, path):
    """The names in the line tables' string section of every member of path."""
    done = subprocess.run([readelf, "--wide", "--string-dump=.debug_line_str", path],
                          capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise OSError(done.stderr.strip() or f"{readelf} failed on {path}")
    # "  [  offset]  text" lines; a member without the section only warns on stderr.
    names = [line.split("]", 1)[1].strip() for line in done.stdout.splitlines()
             if line.lstrip().startswith("[") and "]" in line]
    if not names:
        raise OSError("no line tables (built without debug information?)")
    return names


def main(argv):
    nm, readelf = "nm", "readelf"
    while len(argv) >= 2 and argv[0] in ("--nm", "--readelf"):
        if argv[0] == "--nm":
            nm = argv[1]
        else:
            readelf = argv[1]
        argv = argv[2:]
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    found = 0
    for path in argv:
        try:
            names = sorted({name for name in symbols(nm, path) if SCAFFOLDING.search(name)})
            files = sorted({name for name in source_files(readelf, path)
                            if TEST_FILE.search(name.rsplit("/", 1)[-1])})
        except OSError as error:
            print(f"{path}: cannot read symbols: {error}", file=sys.stderr)
            return 2
        for name in names:
            print(f"{path}: {name}")
        for name in files:
            print(f"{path}: code from the test helper {name}")
        found += len(names) + len(files)
    if found:
        print(f"{found} finding(s) of test scaffolding in shipping files", file=sys.stderr)
        return 1
    print(f"no test scaffolding in {len(argv)} file(s)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
