"""立即安装 in the update offer of the desktop program that scripts/run started, as a person does
it: an X server of its own and real clicks (xdotool). A first run signs in (the demo owner, no
PIN, the proposed backup folder); the next run's program opens the main window with the stored
tokens and offers the stand-in update host's package. 立即安装 starts the package and the program
quits; the run says in one line that it quit to install an update, and its server serves on."""

import json
import os
import shutil

import pytest

from desktop_fixture import LSAN_SUPP
from test_scripts_run import (BUILD_DIR, Run, desktop_running, free_port, listens, run_env,
                              start_xvfb, wait_for)
from test_scripts_run_journey import (MAIN_SIZE, START, WAIT, Screen, blue_button,
                                      reach_the_setup_page)
from update_host_fixture import Host

OFFER_SIZE = (402, 302)  # the update dialog at 96 DPI
SAID = "scripts/run: the desktop program quit to install an update; the server runs on"


def sign_in_once(tmp_path, screen, root, port, display):
    """The first run: agree, sign in, keep the proposed folder; the main window opens."""
    run = Run(tmp_path, root, port, "first", display=display)
    try:
        sign_in = reach_the_setup_page(screen)
        screen.click(sign_in, 581, 416)
        screen.window(MAIN_SIZE)
    except AssertionError:
        screen.save(tmp_path / "first.png")
        raise
    finally:
        run.close()


def offer_an_update(tmp_path, host, root):
    """The root's settings name the update host, which lists a package: a script that writes
    its arguments to a file."""
    args_file = tmp_path / "args.txt"
    script = (f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{args_file}'\nexit 0\n"
              + "#" * 2000 + "\n").encode()
    md5 = host.serve("tessaly-pkg.exe", script)
    host.write_tessaly_list([host.entry("1.0.0.6", "tessaly-pkg.exe", md5)])
    path = root / "brevane-settings.json"
    settings = json.loads(path.read_text())
    settings["updater"] = {"host": f"127.0.0.1:{host.https}", "ca_file": str(host.ca_file),
                           "dmi_dir": str(tmp_path / "dmi")}
    path.write_text(json.dumps(settings))
    return args_file


def test_install_now_ends_the_program_and_the_run_says_why(tmp_path):
    if not (BUILD_DIR / "build.ninja").exists():
        pytest.skip(f"{BUILD_DIR} is not a configured build folder")
    for tool in ("xdotool", "import", "Xvfb"):
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} is not installed")
    host = Host(tmp_path / "host")
    xvfb, display = start_xvfb()
    try:
        screen = Screen(display)
        root, port = tmp_path / "run", free_port()
        (tmp_path / "home").mkdir()
        sign_in_once(tmp_path, screen, root, port, display)
        args_file = offer_an_update(tmp_path, host, root)

        # The desktop program's leak checker knows the libraries' own allocations kept until
        # exit: its exit status is what the run reads.
        env = dict(run_env(tmp_path, display), LSAN_OPTIONS=f"suppressions={LSAN_SUPP}")
        run = Run(tmp_path, root, port, "again", give_port=False, env=env)
        try:
            offers = []
            assert wait_for(lambda: offers.extend(
                w for w in screen.program_windows() if (w[0], w[1]) == OFFER_SIZE) or offers,
                START), f"no update offer: {screen.program_windows()}\n{run.output}"
            x, y = blue_button(screen, offers[0])  # 立即安装
            screen.tool("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")
            assert wait_for(lambda: SAID in run.output, WAIT), run.output
            assert wait_for(args_file.exists, WAIT), run.output
            lines = [line for line in run.output.splitlines()
                     if line.startswith("scripts/run: the desktop program")]
            assert len(lines) == 1 and lines[0].startswith(SAID), lines
            assert "stopping the server" not in run.output
            assert not desktop_running(root)
            assert run.proc.poll() is None and listens(port), run.output
        except AssertionError:
            screen.save(tmp_path / "again.png")
            raise
        finally:
            run.close()
    finally:
        xvfb.kill()
        xvfb.wait()
        host.stop()
