"""Opening a safebox file from the main window (main_widget_live_qtest) against the real brevane
over the file world, with user A's session: the server decrypts a copy into the program's private
folder, its events close the progress tip, and the copy opens."""

import uuid

from conftest import BUILD_DIR, REPO
from desktop_fixture import run_desktop
from file_fixture import file_world  # noqa: F401  (the module's world)
from safebox_oracle import openssl_enc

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
