"""The desktop program's start when something other than a regular file stands under the name of
one of its own files in the product folder: a FIFO would block its reader for good while the
single-instance lock is held. The start goes on with defaults and the file is a regular one again."""

import os
import signal
import stat
import subprocess

import pytest

from conftest import BUILD_DIR, check_sanitizers, wait_until
from desktop_fixture import desktop  # noqa: F401  (makes the fixture visible)

TESSALY = BUILD_DIR / "Tessaly"
START_TIMEOUT = 120  # seconds; a sanitizer build on a busy machine


@pytest.mark.parametrize("name", ["configure.ini", "tokenkey"])
def test_planted_fifo_does_not_block_the_start(desktop, name):
    if not TESSALY.exists():
        pytest.fail(f"{TESSALY} is not built", pytrace=False)
    folder = desktop.product_folder
    folder.mkdir(mode=0o700, parents=True)
    planted = folder / name
    os.mkfifo(planted, 0o600)
    log = folder / "debugs" / "debug.log"
    proc = subprocess.Popen([str(TESSALY)], env=desktop.env(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        wait_until(lambda: proc.poll() is not None or (
            log.exists() and "wendrik init:" in log.read_text("utf-8", "replace")),
            START_TIMEOUT, "the start past the settings")
        assert proc.poll() is None
        assert stat.S_ISREG(os.lstat(planted).st_mode)
        assert stat.S_IMODE(os.lstat(planted).st_mode) == 0o600
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
        try:
            out, _ = proc.communicate(timeout=START_TIMEOUT)
        except subprocess.TimeoutExpired:
            # A start stuck on the FIFO: a writer frees it so that the process can end.
            fd = os.open(planted, os.O_WRONLY | os.O_NONBLOCK)
            os.close(fd)
            proc.kill()
            out, _ = proc.communicate()
    check_sanitizers(out.decode("utf-8", "replace"), "Tessaly")
    assert proc.returncode == 0
