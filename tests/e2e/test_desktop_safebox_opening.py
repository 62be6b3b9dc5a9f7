"""Opening a safebox file from the main window (main_widget_live_qtest) against the real brevane
over the file world, with user A's session: the server decrypts a copy into the program's private
folder, its events close the progress tip, and the copy opens; a large one opened as a person
does, through the safebox's password and a double-click."""

import hashlib
import json
import shutil
import threading
import uuid

from browser_fixture import SAFEBOX_PASSWORD, give_the_phone_a_safebox_pin
from conftest import BUILD_DIR, REPO, wait_until
from desktop_fixture import run_desktop
from file_fixture import file_world, store_room  # noqa: F401  (the module's world)
from safebox_oracle import openssl_enc, pattern
from ws_client import Closed, WsClient

LIVE = BUILD_DIR / "desktop" / "shell" / "main_widget_live_qtest"


def test_copy_opens_beside_a_link_of_its_name(file_world):
    w = file_world
    name = "so-" + uuid.uuid4().hex[:8] + ".txt"
    plain = b"the plain text of a safebox file"
    w.make_file(w.safebox("u1") / name, openssl_enc(w.safebox_passwords["u1"], plain))
    env = w.root.env(QT_QPA_PLATFORM="offscreen",
                     LSAN_OPTIONS=f"suppressions={REPO / 'tests' / 'desktop' / 'lsan.supp'}",
                     TESSALY_TEST_HOST="127.0.0.1", TESSALY_TEST_PORT=str(w.root.port),
                     TESSALY_TEST_SESSION=w.users["A"].token,
                     TESSALY_TEST_IPAPI="https://127.0.0.1:1/",
                     TESSALY_TEST_SAFEBOX_PATH=f"safebox\\u1\\{name}",
                     TESSALY_TEST_SAFEBOX_NAME=name, TESSALY_TEST_SAFEBOX_PLAIN=plain.decode())
    try:
        res = run_desktop(LIVE, "safeboxCopyOpensBesideALink", env=env)
        assert res.returncode == 0, res.output
    finally:
        (w.safebox("u1") / name).unlink()


# Each MiB of it is one progress event; a reading program was dropped by the server amid them.
LARGE_MIB = 128


def test_a_large_file_opens_by_double_click(file_world):
    """A person enters the phone's safebox with its password and double-clicks a large file while
    another client of the account decrypts it too: the tip closes at the job's end and the whole
    copy opens. Before, the server dropped the program's event channel amid the progress, and the
    tip waited for an end that never came."""
    w = file_world
    give_the_phone_a_safebox_pin(w)
    name = "large-" + uuid.uuid4().hex[:8] + ".bin"
    with store_room(w, (LARGE_MIB + 32) << 20):
        plain = pattern(LARGE_MIB << 20, 31)
        w.make_file(w.safebox("u1") / name, openssl_enc(w.safebox_passwords["u1"], plain))
        env = w.root.env(
            QT_QPA_PLATFORM="offscreen",
            LSAN_OPTIONS=f"suppressions={REPO / 'tests' / 'desktop' / 'lsan.supp'}",
            TESSALY_TEST_HOST="127.0.0.1", TESSALY_TEST_PORT=str(w.root.port),
            TESSALY_TEST_SESSION=w.users["A"].token,
            TESSALY_TEST_IPAPI=f"https://127.0.0.1:{w.cloud.port}/quorrelserver/api/",
            TESSALY_TEST_SAFEBOX_UUID="u1", TESSALY_TEST_SAFEBOX_PASSWORD=SAFEBOX_PASSWORD,
            TESSALY_TEST_SAFEBOX_NAME=name, TESSALY_TEST_SAFEBOX_SIZE=str(len(plain)),
            TESSALY_TEST_SAFEBOX_SHA256=hashlib.sha256(plain).hexdigest())
        del plain
        scratch = w.share / ("so-" + uuid.uuid4().hex[:8])
        scratch.mkdir()
        # Another client of the same account decrypts the file three times meanwhile, as soon
        # as the program's job runs: the program's channel carries all four jobs' progress.
        path = f"safebox\\u1\\{name}"
        others = []
        ws = WsClient(w.root.port)
        assert ws.open(f"/quorrelapi/v1/event/ws/sub?session={w.users['A'].token}").status == 101

        def meanwhile():
            try:
                while True:
                    e = json.loads(ws.recv_text(120))
                    if e["action"] == "decrypt" and \
                            e["content"]["path"].replace("/", "\\").endswith("\\" + name):
                        break
                for i in range(3):
                    (scratch / str(i)).mkdir()
                    others.append(w.call("A", "decrypt", {"path": path,
                                                          "to_dir": w.wire(scratch / str(i))}))
            except (Closed, OSError) as e:
                others.append(repr(e))

        load = threading.Thread(target=meanwhile)
        load.start()
        try:
            res = run_desktop(LIVE, "largeSafeboxFileOpensByDoubleClick", env=env)
            assert res.returncode == 0, res.output
            load.join(60)
            assert [a.get("result") if isinstance(a, dict) else a for a in others] == [True] * 3
        finally:
            ws.close()
            load.join(10)
            # The other jobs end before their source goes.
            wait_until(lambda: not list(scratch.rglob(".brevane-*.part")), 120, "the other jobs")
            shutil.rmtree(scratch, ignore_errors=True)
            (w.safebox("u1") / name).unlink()
