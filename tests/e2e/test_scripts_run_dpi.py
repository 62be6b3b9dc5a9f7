"""The main window on a person's screens, from outside: scripts/run under an X server of 96 DPI and
under one of 192 DPI (a 4K laptop at 200 %), signed in by real clicks (xdotool) at places of the
sign-in window times the screen's scale, the guide skipped; then the main window's texts are
found in a screenshot of each and measured. At 192 DPI the program sizes itself at 2.0, and every
text the 96 DPI window shows must be 1.45 to 2.3 times as high at the same place of the 2.0
window: a point size also multiplied by the scale is drawn four times as high, a pixel size left
unscaled as high as at 1.0.

Text lines are found without knowing the widgets: light pixels (the windows' texts are light on
dark surfaces) smeared sideways until a line's glyphs are one blob, each blob's box a line."""

import re
import shutil
import subprocess

import pytest

from test_scripts_run import BUILD_DIR, Run, free_port, start_xvfb, wait_for
from test_scripts_run_journey import (BLUE_BUTTON, MAIN_SIZE, SIGN_IN_SIZE, START, WAIT,
                                      Screen, close)

MIN_GROWTH, MAX_GROWTH = 1.45, 2.3
PAGE = (39, 38, 41)  # the sign-in window's ground
OUT = BUILD_DIR / "tour" / "real-screen"  # the two screenshots, beside the tour's PNGs
# Blobs of this many 1.0 pixels high are text lines; wider than high, and not the window's
# edges.
LINE_HEIGHTS = range(6, 31)


def scaled(size, k):
    return int(size[0] * k), int(size[1] * k)


def text_lines(path, k):
    """Boxes (x, y, w, h) of the text lines in the picture at `path` of a window at scale `k`:
    blobs of light pixels smeared sideways, at least three times as wide as high once the smear
    is taken off (an icon is no text line)."""
    smear = int(7 * k)
    res = subprocess.run(
        ["convert", str(path), "-colorspace", "Gray", "-threshold", "38%",
         "-morphology", "Dilate", f"Rectangle:{smear}x1",
         "-define", "connected-components:verbose=true",
         "-define", "connected-components:exclude-header=true",
         "-connected-components", "8", "null:"],
        capture_output=True, text=True, timeout=120)
    assert res.returncode == 0, res.stderr
    boxes = []
    for line in res.stdout.splitlines():
        # "  12: 84x9+40+201 81.5,205.0 620 gray(255)"
        m = re.match(r"\s*\d+: (\d+)x(\d+)\+(\d+)\+(\d+) \S+ \d+ (\S+)", line)
        if not m or m.group(5) not in ("gray(255)", "srgb(255,255,255)", "white"):
            continue
        w, h, x, y = map(int, m.groups()[:4])
        if int(h / k) in LINE_HEIGHTS and w - smear >= 3 * h:
            boxes.append((x, y, w, h))
    return boxes


def match(line, lines_at_2, width_at_2):
    """The 2.0 line at the place of the 1.0 `line` doubled, or None: its middle at most 60 px
    above or below the doubled middle and a tenth of the window's width beside it (not every
    gap of the window grows with the scale: the title bar's right group keeps fixed margins),
    1.3 to 2.6 times as wide; of those, the nearest."""
    x, y, w, h = (2 * v for v in line)
    best, best_off = None, None
    for other in lines_at_2:
        ox, oy, ow, oh = other
        down = abs(oy + oh / 2 - (y + h / 2))
        side = abs(ox + ow / 2 - (x + w / 2))
        if down > 60 or side > width_at_2 / 10 or not 1.3 <= 2 * ow / w <= 2.6:
            continue
        if best is None or down + side < best_off:
            best, best_off = other, down + side
    return best


def colour_box(screen, window, area, colour, tolerance=30):
    """The box (x0, y0, x1, y1) of the pixels close to `colour` inside `area` (x0, y0, x1, y1 in
    the window's coordinates), or None."""
    width, data = screen.shot()
    found = None
    for y in range(area[1], area[3]):
        row = (window[2] + y) * width
        for x in range(area[0], area[2]):
            at = (row + window[1] + x) * 3
            if close(tuple(data[at:at + 3]), colour, tolerance):
                found = (x, y, x, y) if found is None else (
                    min(found[0], x), min(found[1], y), max(found[2], x), max(found[3], y))
    return found


def centre(box):
    return (box[0] + box[2]) // 2, (box[1] + box[3]) // 2


def signed_in_main_window(screen, k):
    """Signs in on the sign-in window at scale `k`, keeps the proposed backup folder and skips
    the guide; returns the main window. The controls are found by their colours: not every
    margin of the sign-in window grows with the scale."""
    w, h = scaled(SIGN_IN_SIZE, k)
    sign_in = screen.window((w, h), START)
    foot_left, foot_right = (0, h * 4 // 5, w // 2, h), (w * 3 // 4, h * 4 // 5, w, h)
    # The agreement's links are blue; its box is the first thing on their row.
    assert wait_for(lambda: colour_box(screen, sign_in, foot_left, BLUE_BUTTON), WAIT), \
        "the agreement's links"
    link = colour_box(screen, sign_in, foot_left, BLUE_BUTTON)
    row = centre(link)[1]
    width, data = screen.shot()
    pixel = lambda x: tuple(data[((sign_in[2] + row) * width + sign_in[1] + x) * 3:][:3])  # noqa
    box_x = next(x for x in range(3, link[0]) if not close(pixel(x), PAGE, 12))
    screen.click(sign_in, box_x + int(6 * k), row)
    assert wait_for(lambda: colour_box(screen, sign_in, foot_right, BLUE_BUTTON), WAIT), \
        "登录使用 turns blue"
    screen.click(sign_in, *centre(colour_box(screen, sign_in, foot_right, BLUE_BUTTON)))
    # The setup page has no links at its foot; its "完成" is blue at the foot's right.
    assert wait_for(lambda: not colour_box(screen, sign_in, foot_left, BLUE_BUTTON), WAIT), \
        "the setup page"
    assert wait_for(lambda: colour_box(screen, sign_in, foot_right, BLUE_BUTTON), WAIT), "完成"
    screen.click(sign_in, *centre(colour_box(screen, sign_in, foot_right, BLUE_BUTTON)))
    assert wait_for(lambda: scaled(MAIN_SIZE, k) in screen.windows(), WAIT), screen.windows()
    mw, mh = scaled(MAIN_SIZE, k)
    main = screen.window((mw, mh))
    # The guide's card lies 100 px (at every scale) from the window's right edge, 90 px down;
    # "下一页" and "跳过" at their places in it.
    card = (mw - int(440 * k) - 100, int(90 * k))
    following = (card[0] + int(170 * k), card[1] + int(240 * k))
    assert wait_for(lambda: screen.shows(main, *following, BLUE_BUTTON), WAIT), "下一页"
    screen.click(main, card[0] + int(316 * k), card[1] + int(258 * k))  # 跳过
    assert wait_for(lambda: not screen.shows(main, *following, BLUE_BUTTON), WAIT)
    return main


def window_shot(screen, window, size, path):
    subprocess.run(["import", "-window", "root", "-crop",
                    f"{size[0]}x{size[1]}+{window[1]}+{window[2]}", "+repage", str(path)],
                   env=screen.env, check=True, timeout=60)
    return path


def test_the_main_window_texts_grow_with_a_192_dpi_screen(tmp_path):
    if not (BUILD_DIR / "build.ninja").exists():
        pytest.skip(f"{BUILD_DIR} is not a configured build folder")
    for tool in ("xdotool", "import", "convert", "Xvfb"):
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} is not installed")
    shots = {}
    # The 96 DPI run first: it is the one that builds, if anything is left to build.
    for dpi, screen_size in ((96, "1280x800x24"), (192, "2560x1600x24")):
        k = dpi / 96
        xvfb, display = start_xvfb(screen_size, dpi)
        screen = Screen(display)
        run = None
        folder = tmp_path / str(dpi)
        (folder / "home").mkdir(parents=True)  # run_env's HOME: the backup folder goes inside
        try:
            run = Run(folder, folder / "run", free_port(), "run", display=display)
            main = signed_in_main_window(screen, k)
            # The left column's disk line comes with the first measure of the backup folder.
            size = scaled(MAIN_SIZE, k)
            OUT.mkdir(parents=True, exist_ok=True)
            shots[dpi] = window_shot(screen, main, size, OUT / f"main_{dpi}.png")
        except AssertionError:
            screen.save(tmp_path / f"failed_{dpi}.png")
            raise
        finally:
            if run is not None:
                run.close()
            xvfb.kill()
            xvfb.wait()

    at1, at2 = text_lines(shots[96], 1), text_lines(shots[192], 2)
    figures, faults, places = [], [], set()
    for line in at1:
        twin = match(line, at2, 2 * MAIN_SIZE[0])
        if twin is None:
            continue
        growth = twin[3] / line[3]
        figures.append(f"{line[3]} -> {twin[3]} px at {line[0]},{line[1]} ({growth:.2f})")
        if not MIN_GROWTH <= growth <= MAX_GROWTH:
            faults.append(figures[-1])
        # The two texts a doubled font showed first: the title bar's account name and the left
        # column's disk line.
        if line[1] < 55 and line[0] > 600:
            places.add("account name")
        if line[1] > 600 and line[0] < 165:
            places.add("disk line")
    print("\n".join(figures))
    assert not faults, faults
    assert len(figures) >= 6, (at1, at2)
    assert places == {"account name", "disk line"}, figures
