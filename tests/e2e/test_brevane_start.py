"""brevane's help, its start-up banner and stop, and the settings it refuses to start with."""

import json
import os
import re
import signal

import pytest

from conftest import LOG_LINE

SENTINEL = "K3Y-SENTINEL"

USAGE = (
    "brevane v1.0.0.5\n"
    "\n"
    "Usage:\n"
    "\tbrevane [options]\n"
    "Options: \n"
    "\t<status>             Brevane Service Status\n"
    "\t<install>            Install Brevane Service\n"
    "\t<uninstall|remove>   Uninstall Brevane Service\n"
    "\t<start|run>          Start Brevane Service\n"
    "\t<stop>               Stop Brevane Service\n"
)

BANNER = [
    "++++++++++++++++++ brevane +++++++++++++++++",
    "++ Brand:    Varnek",
    "++ Version:  v1.0.0.5",
    "++ BuildAt:  2021-01-29",
    "++++++++++++++++++++++++++++++++++++++++++++",
]


def with_secret(settings):
    settings["cloud"] = {"release": {"appid": "app-1", "appkey": SENTINEL}}
    return settings


@pytest.mark.parametrize("flag", ["-h", "--help"])
def test_help_prints_usage(brevane, flag):
    res = brevane.run(flag)
    assert res.returncode == 0
    assert res.stdout == USAGE
    assert res.stderr == ""


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_start_logs_banner_then_stops_on_signal(brevane_root, brevane, sig):
    with_secret(brevane_root.settings)
    server = brevane.start()
    server.wait_for_log("Brevane workdir:")
    assert server.stop(sig) == 0

    root = brevane_root.path
    out = server.stdout()
    assert out.startswith(f"### Read registry as brevane workdir: {root}\n")
    assert out.endswith("### Stop brevane service !\n")

    log_file = brevane_root.log_file
    assert os.stat(log_file).st_mode & 0o7777 == 0o640
    assert os.stat(log_file.parent).st_mode & 0o7777 == 0o750
    lines = server.log().split("\n")
    # The banner is one message that begins with a line end: an empty first line, its five
    # lines, the empty line its own last line end leaves, then the next message.
    assert re.match(LOG_LINE + "$", lines[0]), lines[0]
    assert " [I] " in lines[0]
    assert lines[1:6] == BANNER
    assert lines[6] == ""
    assert re.match(LOG_LINE + re.escape(f"Brevane workdir: {root}/brevane") + "$", lines[7]), \
        lines[7]
    for line in lines[8:]:
        assert line == "" or re.match(LOG_LINE, line), line

    for text in (out, server.stderr(), server.log()):
        assert SENTINEL not in text


def settings_text(root, **changes):
    settings = with_secret(dict(root.settings))
    settings.update(changes)
    return json.dumps(settings, indent=2)


def refuse_mode_0644(root):
    root.write_settings(settings_text(root), mode=0o644)
    return None, [str(root.settings_file), "mode 0644"]


def refuse_other_owner(root):
    if os.geteuid() != 0:
        pytest.skip("needs root to give the file to another user")
    root.write_settings(settings_text(root))
    os.chown(root.settings_file, 65534, 65534)
    return None, [str(root.settings_file), "owned by uid 65534"]


def refuse_truncated_json(root):
    text = ('{\n  "listen": "127.0.0.1:1",\n'
            f'  "cloud": {{"release": {{"appkey": "{SENTINEL}"}}}},\n'
            '  "token_prefix": "ab')
    root.write_settings(text)
    return None, [str(root.settings_file), "bad JSON at line 4"]


def refuse_misspelt_key(root):
    settings = with_secret(dict(root.settings))
    settings["lisen"] = settings.pop("listen")
    root.write_settings(json.dumps(settings))
    return None, [str(root.settings_file), 'unknown key "lisen"']


def refuse_listen_number(root):
    root.write_settings(settings_text(root, listen=80))
    return None, [str(root.settings_file), '"listen"']


def refuse_missing_file(root):
    missing = root.path / "nothere.json"
    return root.env(BREVANE_SETTINGS=str(missing)), [str(missing), "No such file"]


def refuse_symlink(root):
    real = root.path / "real-settings.json"
    real.write_text(settings_text(root))
    os.chmod(real, 0o600)
    root.settings_file.symlink_to(real)
    return None, [str(root.settings_file), "not a regular file"]


@pytest.mark.parametrize("prepare", [
    refuse_mode_0644, refuse_other_owner, refuse_truncated_json, refuse_misspelt_key,
    refuse_listen_number, refuse_missing_file, refuse_symlink,
], ids=lambda f: f.__name__)
def test_bad_settings_stop_the_start(brevane_root, brevane, prepare):
    brevane_root.set_workdir()
    env, names = prepare(brevane_root)
    res = brevane.run(env=env, timeout=30)
    assert res.returncode == 1
    output = res.stdout + res.stderr
    for name in names:
        assert name in output
    assert SENTINEL not in output
    assert not brevane_root.workdir.exists()


def test_a_work_folder_reached_through_a_linked_folder(brevane_root, brevane, tmp_path):
    """A link above the work folder is the owner's choice: the server starts and keeps its
    database where the link leads. A link inside the work folder stays refused."""
    linked = tmp_path / "lnk"
    linked.symlink_to(brevane_root.path, target_is_directory=True)
    brevane_root.write_settings()
    brevane_root.set_workdir(str(linked))
    server = brevane.start(write_settings=False, set_workdir=False)
    server.wait_for_log("Brevane listening on http")
    assert server.stop(signal.SIGTERM) == 0
    assert (brevane_root.workdir / "db" / "pellory_varnek_v1.db").is_file()
    assert f"Brevane workdir: {brevane_root.workdir}\n" in server.log()

    db = brevane_root.workdir / "db"
    elsewhere = tmp_path / "elsewhere"
    db.rename(elsewhere)
    db.symlink_to(elsewhere, target_is_directory=True)
    before = sorted(p.name for p in elsewhere.iterdir())
    logged = len(server.log())
    server = brevane.start(write_settings=False, set_workdir=False)
    assert server.proc.wait(timeout=60) == 1
    assert "Brevane listening on http" not in server.log()[logged:]
    assert "unable to open database file" in server.log()[logged:]
    assert sorted(p.name for p in elsewhere.iterdir()) == before
