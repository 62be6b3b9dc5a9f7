"""A newcomer's journey from outside, as a person: scripts/run on a fresh root under an X server of
its own, driven by real input events (xdotool) and read from screenshots: sign in, set the PIN,
keep the backup folder, skip the guide; a phone uploads photos with the README's curl lines and
their thumbnails show in the icon view; after Ctrl-C and the end of the access tokens, scripts/run
again (without --port) opens the main window with the photos, without the sign-in window. A
system tray (trayer) holds the program's icon: the window closed to it comes back by a click on
the icon and by the icon's menu (打开面板), and the menu's 退出 ends the program.

The clicks aim at places of the sign-in window (660 x 450) and the main window (1040 x 690) at
the X server's 96 DPI, relative to the window."""

import json
import os
import shutil
import subprocess
import time

import pytest

from test_scripts_run import (BUILD_DIR, Run, desktop_running, free_port, readme_phone_block,
                              skip_unless_uploads_fit, start_xvfb, wait_for)

TITLE = "^VarnekTessaly"  # a pattern: the title is "VarnekTessaly(服务端)"
SIGN_IN_SIZE, MAIN_SIZE = (660, 450), (1040, 690)
CLOSE_BUTTON = (1019, 28)  # the main window's title bar
BLUE_BUTTON = (74, 129, 253)  # the sign-in pages' and message boxes' main buttons
PHOTOS = {"red.jpg": (255, 0, 0), "blue.jpg": (0, 0, 255), "lime.jpg": (0, 255, 0)}
WAIT = 120  # seconds; a sanitizer build of the program on a busy machine
START = 300  # seconds; scripts/run checks the packages and the build first


class Screen:
    def __init__(self, display):
        self.env = dict(os.environ, DISPLAY=display)

    def tool(self, *args):
        return subprocess.run(args, env=self.env, capture_output=True, text=True,
                              timeout=60).stdout

    def windows(self):
        """{(width, height): (window id, x, y)} of the visible windows titled TITLE."""
        found = {}
        for wid in self.tool("xdotool", "search", "--onlyvisible", "--name", TITLE).split():
            shape = dict(line.split("=", 1) for line in
                         self.tool("xdotool", "getwindowgeometry", "--shell", wid).split())
            if "WIDTH" in shape:
                found[(int(shape["WIDTH"]), int(shape["HEIGHT"]))] = (
                    wid, int(shape["X"]), int(shape["Y"]))
        return found

    def window(self, size, timeout=WAIT):
        got = {}
        assert wait_for(lambda: got.update(self.windows()) or size in got, timeout), \
            f"no window of {size}: {self.windows()}"
        return got[size]

    def program_windows(self):
        """[(width, height, x, y)] of the program's visible windows of any title (menus and
        message boxes too), the tray icon's excepted."""
        found = []
        for wid in self.tool("xdotool", "search", "--onlyvisible", "--class", "Tessaly").split():
            shape = dict(line.split("=", 1) for line in
                         self.tool("xdotool", "getwindowgeometry", "--shell", wid).split())
            if "WIDTH" in shape and not self.in_tray(int(shape["X"]), int(shape["Y"])):
                found.append((int(shape["WIDTH"]), int(shape["HEIGHT"]), int(shape["X"]),
                              int(shape["Y"])))
        return found

    def tray(self):
        """(x, y, width, height) of the system tray's panel, or None."""
        for wid in self.tool("xdotool", "search", "--class", "trayer").split():
            if self.tool("xdotool", "getwindowname", wid).strip() != "panel":
                continue
            shape = dict(line.split("=", 1) for line in
                         self.tool("xdotool", "getwindowgeometry", "--shell", wid).split())
            return int(shape["X"]), int(shape["Y"]), int(shape["WIDTH"]), int(shape["HEIGHT"])
        return None

    def in_tray(self, x, y):
        tray = self.tray()
        return tray is not None and tray[0] <= x < tray[0] + tray[2] and \
            tray[1] <= y < tray[1] + tray[3]

    def tray_icons(self):
        """How many icons the tray holds (its panel widens by one icon each)."""
        return len(self.tool("xdotool", "search", "--onlyvisible", "--class", "Tessaly").split()) - \
            len(self.program_windows())

    def click_tray(self, button):
        """A click on the tray's one icon, in the middle of its panel."""
        x, y, width, height = self.tray()
        self.tool("xdotool", "mousemove", "--sync", str(x + width // 2), str(y + height // 2),
                  "click", str(button))

    def click(self, window, x, y):
        self.tool("xdotool", "mousemove", "--sync", str(window[1] + x), str(window[2] + y),
                  "click", "1")

    def type(self, text):
        self.tool("xdotool", "type", "--delay", "100", text)

    def shot(self):
        """The screen as (width, rows of RGB bytes)."""
        ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"],
                             env=self.env, capture_output=True, timeout=60).stdout
        parts = ppm.split(maxsplit=4)
        width, height = int(parts[1]), int(parts[2])
        return width, parts[4][-width * height * 3:]

    def save(self, path):
        """A screenshot for the one who reads a failure."""
        subprocess.run(["import", "-window", "root", str(path)], env=self.env, timeout=60)
        print(f"screenshot: {path}")

    def pixel(self, window, x, y):
        width, data = self.shot()
        at = ((window[2] + y) * width + window[1] + x) * 3
        return tuple(data[at:at + 3])

    def shows(self, window, x, y, colour, tolerance=40):
        return close(self.pixel(window, x, y), colour, tolerance)

    def colours_in(self, window, size, colours):
        """Which of `colours` cover at least a 20 x 20 patch's worth of pixels in the window."""
        width, data = self.shot()
        counts = dict.fromkeys(colours, 0)
        for row in range(window[2], window[2] + size[1], 2):
            line = data[(row * width + window[1]) * 3:(row * width + window[1] + size[0]) * 3]
            for i in range(0, len(line), 6):
                pixel = tuple(line[i:i + 3])
                for colour in colours:
                    if close(pixel, colour, 30):
                        counts[colour] += 1
        return {c for c, n in counts.items() if n >= 100}


def start_tray(display):
    """trayer, a freedesktop system tray, on `display`; it holds the icons of the programs
    started after it at the screen's top right."""
    tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                             "request", "--height", "32", "--SetDockType", "true"],
                            env=dict(os.environ, DISPLAY=display), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    screen = Screen(display)
    assert wait_for(lambda: screen.tray() is not None, WAIT), "trayer shows no panel"
    return tray


def blue_button(screen, box):
    """The middle of the blue button in the bottom third of a program window (width, height, x,
    y); a message box's icon above it is blue too."""
    width, data = screen.shot()
    spots = [(x, y) for y in range(box[3] + box[1] * 2 // 3, box[3] + box[1], 2)
             for x in range(box[2], box[2] + box[0], 2)
             if close(tuple(data[(y * width + x) * 3:(y * width + x) * 3 + 3]), BLUE_BUTTON, 30)]
    assert spots, f"no blue button in {box}"
    xs, ys = [x for x, _ in spots], [y for _, y in spots]
    return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


def close_to_tray(screen, main, note):
    """The title bar's close button; with `note`, the one-time message box that says the
    program stays in the tray is confirmed first."""
    screen.click(main, *CLOSE_BUTTON)
    if note:
        box = []
        assert wait_for(lambda: box.extend(w for w in screen.program_windows()
                                           if (w[0], w[1]) != MAIN_SIZE) or box, WAIT), \
            "no note about the tray"
        x, y = blue_button(screen, box[0])
        screen.tool("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")
    assert wait_for(lambda: not screen.program_windows(), WAIT), screen.program_windows()


def menu_entry(screen, entry):
    """The tray icon's menu by a right click, then its entry `entry` (0 打开面板, 1 退出)."""
    screen.click_tray(3)
    menus = []
    assert wait_for(lambda: menus.extend(w for w in screen.program_windows()
                                         if (w[0], w[1]) != MAIN_SIZE) or menus, WAIT), \
        "no menu at the tray icon"
    width, height, x, y = menus[0]
    screen.tool("xdotool", "mousemove", "--sync", str(x + width // 2),
                str(y + height * (2 * entry + 1) // 4), "click", "1")


def close(pixel, colour, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def reach_the_setup_page(screen):
    """The sign-in window: agree, sign in as the demo owner, wait for the setup page (its
    "完成" button is blue). Returns the window."""
    sign_in = screen.window(SIGN_IN_SIZE, START)
    screen.click(sign_in, 49, 406)
    screen.click(sign_in, 568, 406)
    assert wait_for(lambda: screen.shows(sign_in, 552, 410, BLUE_BUTTON), WAIT)
    return sign_in


def make_photos(folder):
    folder.mkdir()
    for name, colour in PHOTOS.items():
        hex_colour = "0x%02X%02X%02X" % colour
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                        f"color=c={hex_colour}:size=320x240", "-frames:v", "1",
                        str(folder / name)], check=True, timeout=60)


def show_the_pictures(screen, main):
    """Clicks the left column's 图片 and waits for the three photos' colours in the icon view."""
    screen.click(main, 76, 201)
    want = set(PHOTOS.values())
    assert wait_for(lambda: screen.colours_in(main, MAIN_SIZE, want) == want, WAIT), \
        screen.colours_in(main, MAIN_SIZE, want)


def end_access_tokens(state_file):
    """Moves the end of every access token in the stand-in cloud's state file into the past."""
    state = json.loads(state_file.read_text())
    assert state["tokens"], "the first run left no access token"
    for key in state["tokens"]:
        state["expiry"][key] = int(time.time()) - 1
    state_file.write_text(json.dumps(state))


def test_a_newcomer_signs_in_sees_the_phone_photos_and_comes_back(tmp_path):
    if not (BUILD_DIR / "build.ninja").exists():
        pytest.skip(f"{BUILD_DIR} is not a configured build folder")
    for tool in ("xdotool", "import", "ffmpeg", "Xvfb"):
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} is not installed")
    skip_unless_uploads_fit(tmp_path)
    if shutil.which("trayer") is None:
        pytest.skip("trayer is not installed")
    xvfb, display = start_xvfb()
    tray = None
    try:
        screen = Screen(display)
        root, port = tmp_path / "run", free_port()
        photos = tmp_path / "photos"
        make_photos(photos)
        home = tmp_path / "home"  # run_env's HOME: the proposed backup folder goes inside
        home.mkdir()
        run = Run(tmp_path, root, port, "first", display=display)
        try:
            sign_in = reach_the_setup_page(screen)
            # The PIN: switch on, six digits, "确定", then the message box's "确认".
            screen.click(sign_in, 60, 175)
            assert wait_for(lambda: screen.shows(sign_in, 45, 175, BLUE_BUTTON), WAIT)
            screen.type("123456")
            screen.click(sign_in, 353, 228)
            assert wait_for(lambda: screen.shows(sign_in, 450, 240, BLUE_BUTTON), WAIT)
            screen.click(sign_in, 479, 240)
            assert wait_for(lambda: not screen.shows(sign_in, 450, 240, BLUE_BUTTON), WAIT)
            # The backup folder as proposed; "完成" opens the main window and its guide.
            screen.click(sign_in, 581, 416)
            main = screen.window(MAIN_SIZE)
            assert wait_for(lambda: SIGN_IN_SIZE not in screen.windows(), WAIT)
            assert wait_for(lambda: screen.shows(main, 670, 330, BLUE_BUTTON), WAIT)  # "下一页"
            screen.click(main, 816, 348)  # "跳过"
            assert wait_for(lambda: not screen.shows(main, 670, 330, BLUE_BUTTON), WAIT)
            assert (home / "Tessaly").is_dir()

            # A phone of the demo owner uploads its photos with the README's lines.
            res = subprocess.run(["bash", "-euo", "pipefail", "-c", readme_phone_block()],
                                 cwd=photos, env=dict(os.environ, DIR=str(root), PORT=str(port)),
                                 capture_output=True, text=True, timeout=120)
            assert res.returncode == 0, res.stdout + res.stderr
            answers = [json.loads(line) for line in res.stdout.splitlines() if line]
            assert all(a["result"] is True for a in answers), res.stdout
            show_the_pictures(screen, main)
        except AssertionError:
            screen.save(tmp_path / "failed.png")
            raise
        finally:
            run.close()

        # Hours later: the access tokens have ended; the stored refresh token gets a new pair.
        end_access_tokens(root / "cloud" / "state.json")
        # A system tray from now on (it also moves the program's first windows, which the
        # clicks above are placed for). README's step 4, without --port: the first run's port is
        # kept.
        tray = start_tray(display)
        again = Run(tmp_path, root, port, "again", display=display, give_port=False)
        try:
            deadline = time.monotonic() + START
            while MAIN_SIZE not in screen.windows():
                assert SIGN_IN_SIZE not in screen.windows(), "the sign-in window opened again"
                assert time.monotonic() < deadline, again.output
                time.sleep(0.2)
            main = screen.window(MAIN_SIZE)
            assert SIGN_IN_SIZE not in screen.windows()
            show_the_pictures(screen, main)

            # The tray: closed to it (the first time with its note), the window comes back by a
            # click on the icon, then by the icon's menu; 退出 ends the program and its icon.
            assert screen.tray_icons() == 1
            close_to_tray(screen, main, note=True)
            screen.click_tray(1)
            main = screen.window(MAIN_SIZE)
            close_to_tray(screen, main, note=False)
            menu_entry(screen, 0)
            main = screen.window(MAIN_SIZE)
            menu_entry(screen, 1)
            assert wait_for(lambda: not desktop_running(root), WAIT), "退出 left the program"
            assert not screen.program_windows() and screen.tray_icons() == 0
        except AssertionError:
            screen.save(tmp_path / "failed.png")
            raise
        finally:
            again.close()
    finally:
        if tray is not None:
            tray.kill()
            tray.wait()
        xvfb.kill()
        xvfb.wait()
