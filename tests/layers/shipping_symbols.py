#!/usr/bin/env python3
"""Fails when a shipping program or library carries test scaffolding.

Reads the symbols of each file with `nm -C` (static libraries member by member) and reports every
symbol whose name holds one of the scaffolding names: the tests' call recorders and message box
responders, the window's old stand-in recorder, the notice window's read counter, the routing
watcher's old state and change hooks, the tests' change source and the file views' old
process-wide toast, file dialog, USB and menu setters. Exits 1 when there is any, 2
when a file is missing or unreadable (a program not built is no proof).

usage: shipping_symbols.py [--nm NM] FILE...
"""

import re
import subprocess
import sys

SCAFFOLDING = re.compile(
    r"StubRecorder|CallRecorder|MessageBoxResponder|TestResponder|answerMessageBoxes"
    r"|noticeReads|SetStateForTest|FireForTest|ManualChangeSource"
    r"|setToastFunction|setFileDialogFunction|setUsbDriveFunction|setMenuRunner")


def symbols(nm, path):
    done = subprocess.run([nm, "-C", path], capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise OSError(done.stderr.strip() or f"{nm} failed on {path}")
    # "address type name", or "type name" for an undefined one.
    for line in done.stdout.splitlines():
        parts = line.split(maxsplit=2 if line[:1].strip() else 1)
        if len(parts) >= 2:
            yield parts[-1]


def main(argv):
    nm = "nm"
    if len(argv) >= 2 and argv[0] == "--nm":
        nm, argv = argv[1], argv[2:]
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    found = 0
    for path in argv:
        try:
            names = sorted({name for name in symbols(nm, path) if SCAFFOLDING.search(name)})
        except OSError as error:
            print(f"{path}: cannot read symbols: {error}", file=sys.stderr)
            return 2
        for name in names:
            print(f"{path}: {name}")
        found += len(names)
    if found:
        print(f"{found} test scaffolding symbol(s) in shipping files", file=sys.stderr)
        return 1
    print(f"no test scaffolding in {len(argv)} file(s)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
