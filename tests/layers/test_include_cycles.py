"""The include-cycle checker on small trees planted in a temporary folder."""

import subprocess
import sys
from pathlib import Path

import pytest

CHECKER = Path(__file__).with_name("include_cycles.py")


def plant(root, files):
    """files: {path: [included paths]}; a folder named with a trailing "/" gets a CMakeLists.txt."""
    for path, includes in files.items():
        target = root / path
        if path.endswith("/"):
            target.mkdir(parents=True, exist_ok=True)
            (target / "CMakeLists.txt").write_text("")
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text("".join(f'#include "{i}"\n' for i in includes) + "int x;\n")


def check(root, *tops):
    return subprocess.run([sys.executable, str(CHECKER), str(root), *tops],
                          capture_output=True, text=True, timeout=60)


# The server's own layering in small: base at the bottom, model above it.
LAYERED = {
    "server/base/": [], "server/base/error.h": ["nothing/generated.h"],
    "server/model/": [], "server/model/records.h": ["server/base/error.h"],
    "server/model/records.cpp": ["server/model/records.h", "server/model/detail/rows.h"],
    "server/model/detail/rows.h": ["server/base/error.h"],
    "server/model/sub/": [], "server/model/sub/one.cpp": ["server/model/records.h"],
}

# The desktop's layers in small: the shell's settings page shows the update flow's state.
DESKTOP = {
    "desktop/widgets/": [], "desktop/widgets/kit.h": [],
    "desktop/browser/": [], "desktop/browser/view.h": ["desktop/widgets/kit.h"],
    "desktop/shell/": [], "desktop/shell/main.cpp": ["desktop/browser/view.h"],
    "desktop/shell/update/": [], "desktop/shell/update/flow.h": ["desktop/widgets/kit.h"],
    "desktop/shell/settings/": [], "desktop/shell/settings/about.h": [],
    "desktop/shell/settings/about.cpp": ["desktop/shell/update/flow.h"],
}

CASES = [
    ("one way", {}, []),
    ("base includes model", {"server/base/error.cpp": ["server/model/records.h"]},
     ["server/base", "server/model"]),
    # A helper in detail/ belongs to the folder above it.
    ("detail helper includes model", {"server/base/detail/x.h": ["server/model/records.h"]},
     ["server/base", "server/model"]),
    # A folder with its own CMakeLists.txt is a folder of its own, even inside another.
    ("nested folder both ways", {"server/model/records_test.cpp": ["server/model/sub/one.cpp"]},
     ["server/model", "server/model/sub"]),
    ("three folders round", {"server/http/": [], "server/http/engine.h": ["server/model/records.h"],
                             "server/base/json.h": ["server/http/engine.h"]},
     ["server/base", "server/http", "server/model"]),
    # Build folders hold copies and generated files, never sources of the tree.
    ("build folder ignored", {"build-x/server/base/e.h": ["server/model/records.h"]}, []),
    # Two shell subfolders: a test beside one of them that includes the other closes a cycle;
    # the same test in the shell folder above both does not.
    ("desktop test in a subfolder", {**DESKTOP, "desktop/shell/update/live_qtest.cpp":
                                     ["desktop/shell/settings/about.h"]},
     ["desktop/shell/settings", "desktop/shell/update"]),
    ("desktop test in the shell", {**DESKTOP, "desktop/shell/live_qtest.cpp":
                                   ["desktop/shell/settings/about.h",
                                    "desktop/shell/update/flow.h"]},
     []),
    ("desktop widgets include the browser", {**DESKTOP, "desktop/widgets/kit.cpp":
                                             ["desktop/browser/view.h"]},
     ["desktop/browser", "desktop/widgets"]),
]


@pytest.mark.parametrize("name,extra,cycle", CASES, ids=[c[0] for c in CASES])
def test_cycles_between_folders(tmp_path, name, extra, cycle):
    plant(tmp_path, {**LAYERED, **extra})
    result = check(tmp_path)
    assert result.returncode == (1 if cycle else 0), result.stdout + result.stderr
    if cycle:
        assert f"include cycle between {', '.join(cycle)}:" in result.stdout
    else:
        assert result.stdout == ""


DESKTOP_LAYERS = ["--layers", "desktop/shell>desktop/browser>desktop/widgets"]
SIGNIN = {"desktop/shell/signin/": [], "desktop/shell/signin/login.h": []}
UP = {"desktop/widgets/kit.cpp": ["desktop/shell/signin/login.h"]}

LAYER_CASES = [
    # No include comes back, so only the layers see it.
    ("widgets include a shell subfolder", UP, DESKTOP_LAYERS,
     "include up the layers: desktop/widgets -> desktop/shell/signin  (desktop/widgets/kit.cpp:1)"),
    ("the same without layers", UP, [], None),
    # Subfolders of one layer are one layer: one way between them is fine.
    ("shell subfolders one way",
     {"desktop/shell/signin/login.cpp": ["desktop/shell/update/flow.h"]}, DESKTOP_LAYERS, None),
    ("a folder outside the chain", {"tools/": [], "tools/t.cpp": ["desktop/shell/signin/login.h"],
                                    "desktop/browser/b.cpp": ["tools/t.cpp"]},
     DESKTOP_LAYERS, None),
]


@pytest.mark.parametrize("name,extra,layers,breach", LAYER_CASES,
                         ids=[c[0] for c in LAYER_CASES])
def test_includes_up_the_layers(tmp_path, name, extra, layers, breach):
    plant(tmp_path, {**DESKTOP, **SIGNIN, **extra})
    result = check(tmp_path, *layers)
    assert result.returncode == (1 if breach else 0), result.stdout + result.stderr
    assert result.stdout.splitlines() == ([breach] if breach else [])


def test_names_the_include_line_of_each_step(tmp_path):
    plant(tmp_path, {**LAYERED, "server/base/error.cpp": ["server/base/error.h",
                                                          "server/model/records.h"]})
    lines = check(tmp_path).stdout.splitlines()
    assert "  server/base -> server/model  (server/base/error.cpp:2)" in lines
    assert "  server/model -> server/base  (server/model/records.h:1)" in lines


def test_only_the_named_folders_are_read(tmp_path):
    plant(tmp_path, {**LAYERED, "desktop/": [], "desktop/a.h": ["server/model/records.h"],
                     "server/model/ui.cpp": ["desktop/a.h"]})
    assert check(tmp_path).returncode == 1
    # The desktop's side of the cycle is not read, so only one direction is seen.
    assert check(tmp_path, "server").returncode == 0


@pytest.mark.parametrize("args", [[], ["--layers", "a>b"], [".", "--layers"]])
def test_usage_without_a_root(tmp_path, args):
    result = subprocess.run([sys.executable, str(CHECKER), *args], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 2
    assert "usage:" in result.stderr
