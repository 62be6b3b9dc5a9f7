"""The desktop's update frame with the real update library: a 1 MiB package from the stand-in
update host, its progress on the current download thread (update_download_live_qtest)."""

import json
import os
import subprocess

import pytest

from conftest import BUILD_DIR, REPO, check_sanitizers
from update_host_fixture import PACKAGE_MD5, Host

PROGRAM = BUILD_DIR / "desktop" / "foundation" / "update_download_live_qtest"


@pytest.fixture
def host(tmp_path):
    h = Host(tmp_path / "host")
    yield h
    h.stop()


def test_download_progress_reaches_the_download_thread(host, tmp_path):
    for path in (PROGRAM, BUILD_DIR / "libSkelder.so"):
        if not path.exists():
            pytest.fail(f"{path} is not built", pytrace=False)
    host.answer_list([{"version": "1.0.0.7", "appid": "a", "url": host.url("/pkg.bin"),
                       "md5": PACKAGE_MD5}])
    cache = tmp_path / "cache"
    cache.mkdir(mode=0o700)
    (tmp_path / "registry").mkdir()
    settings = tmp_path / "settings.json"
    settings.write_text(json.dumps({
        "registry_root": str(tmp_path / "registry"),
        "updater": {"host": f"127.0.0.1:{host.https}", "ca_file": str(host.ca_file),
                    "dmi_dir": str(tmp_path / "dmi")}}))
    settings.chmod(0o600)
    params = {"appid": "a", "version": "1.0.0.5", "channel": "rc2",
              "configaddr": host.url("/pc-client-update/a.json")}
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env.update(BREVANE_SETTINGS=str(settings), XDG_CACHE_HOME=str(cache),
               BREVANE_BUILD_DIR=str(BUILD_DIR), QT_QPA_PLATFORM="offscreen",
               TESSALY_TEST_SKELDER_PARAMS=json.dumps(params),
               LSAN_OPTIONS=f"suppressions={REPO / 'tests' / 'desktop' / 'lsan.supp'}")
    res = subprocess.run([str(PROGRAM)], capture_output=True, env=env, timeout=300)
    out = res.stdout.decode("utf-8", "replace") + res.stderr.decode("utf-8", "replace")
    check_sanitizers(out, PROGRAM.name)
    assert res.returncode == 0, out
    assert len(host.package_requests()) == 1
