"""The resource-name checker on small library folders planted in a temporary folder."""

import subprocess
import sys
from pathlib import Path

import pytest

CHECKER = Path(__file__).with_name("resource_names.py")

KIT_MANIFEST = "# prefix alias source width height\n/appupdate AppUpdate/close.png close.svg 20 20\n/ appIcon.ico appicon.ico 0 0\n"


def qrc(prefix, *entries):
    files = "".join(f'<file alias="{a}">{f}</file>' if a else f"<file>{f}</file>" for a, f in entries)
    return f'<RCC><qresource prefix="{prefix}">{files}</qresource></RCC>\n'


def plant(root, files):
    for path, text in files.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text)


def check(root, *tops):
    return subprocess.run([sys.executable, str(CHECKER), str(root), *tops],
                          capture_output=True, text=True, timeout=60)


# Each case: the second library's files beside the kit's manifest, and the names reported twice.
CASES = {
    "manifest repeats a picture": (
        {"desktop/update/resources/manifest.txt": "/appupdate AppUpdate/close.png close.svg 16 16\n"},
        [":/appupdate/AppUpdate/close.png"]),
    "qrc alias repeats a picture": (
        {"desktop/signin/signin.qrc": qrc("/appupdate/", ("AppUpdate/close.png", "x.svg"))},
        [":/appupdate/AppUpdate/close.png"]),
    "qrc file without alias at the root": (
        {"desktop/signin/signin.qrc": qrc("/", (None, "appIcon.ico"))},
        [":/appIcon.ico"]),
    "same alias under another prefix": (
        {"desktop/update/resources/manifest.txt": "/login AppUpdate/close.png close.svg 16 16\n"},
        []),
    "comments and blank lines only": (
        {"desktop/update/resources/manifest.txt": "# /appupdate AppUpdate/close.png\n\n"},
        []),
}


@pytest.mark.parametrize("files, twice", CASES.values(), ids=CASES.keys())
def test_names_defined_by_two_libraries(tmp_path, files, twice):
    plant(tmp_path, {"desktop/widgets/resources/manifest.txt": KIT_MANIFEST, **files})
    run = check(tmp_path, "desktop")
    reported = [line.split(" defined ")[0] for line in run.stdout.splitlines()]
    assert reported == twice
    assert run.returncode == (1 if twice else 0)
    for line in run.stdout.splitlines():
        assert "desktop/widgets/resources/manifest.txt" in line


def test_only_the_named_folders_count(tmp_path):
    plant(tmp_path, {"desktop/widgets/resources/manifest.txt": KIT_MANIFEST,
                     "uninstaller/resources/manifest.txt": KIT_MANIFEST})
    assert check(tmp_path, "desktop").returncode == 0
    assert check(tmp_path, "desktop", "uninstaller").returncode == 1
