"""Updating the desktop program: the update flow, the update dialog and the about page's check
(update_live_qtest) with the real update library, brevane signed in with the stand-in cloud,
and the stand-in update host serving the list and a package. The package is a script named by
its MD5 that writes its arguments to a file and exits; the host's record shows what was fetched.
"""

import socket

import pytest

from desktop_fixture import desktop  # noqa: F401
from update_host_fixture import Host

PROGRAM = "desktop/shell/update_live_qtest"
PROXIES = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")


@pytest.fixture
def host(tmp_path):
    h = Host(tmp_path / "host")
    yield h
    h.stop()


class World:
    """A signed-in desktop user, the update host and the test package."""

    def __init__(self, desktop, host, tmp_path):
        self.desktop, self.host = desktop, host
        self.args_file = tmp_path / "args.txt"
        self.script = (f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{self.args_file}'\nexit 0\n"
                       + "#" * 2000 + "\n").encode()
        self.updater = {"host": f"127.0.0.1:{host.https}", "ca_file": str(host.ca_file),
                        "dmi_dir": str(tmp_path / "dmi")}

    def big_script(self):
        """The same script padded to 512 KiB, so that a throttled download shows progress."""
        return self.script + (b"#" * 1023 + b"\n") * 512

    def offer(self, force=False, query="", data=None):
        md5 = self.host.serve("tessaly-pkg.exe", data or self.script)
        self.host.write_tessaly_list([self.host.entry("1.0.0.6", "tessaly-pkg.exe", md5,
                                                      force=force, query=query)])
        return md5

    def run(self, slot, **env):
        self.desktop.root.settings["updater"] = self.updater
        self.desktop.root.write_settings()
        if not self.desktop.session:
            self.desktop.sign_in()
        env.update({name: None for name in PROXIES})
        res = self.desktop.run(PROGRAM, slot, **env)
        assert res.returncode == 0, res.output
        return res

    def package(self, md5):
        return self.desktop.product_folder / "AppUpdate" / f"{md5}.exe"

    def args(self):
        return self.args_file.read_text().splitlines() if self.args_file.exists() else None

    def expected_args(self):
        return ["/sleep", f"/LOG={self.desktop.product_folder}/debugs/upgrade.txt"]


@pytest.fixture
def world(desktop, host, tmp_path):  # noqa: F811
    return World(desktop, host, tmp_path)


def test_start_up_check_downloads_offers_and_installs(world):
    md5 = world.offer()
    world.run("startupCheckInstalls")
    assert len(world.host.list_requests()) == 1
    assert len(world.host.package_requests("tessaly-pkg.exe")) == 1
    assert world.package(md5).exists()
    assert world.args() == world.expected_args()


def test_a_second_initialise_still_checks(world):
    world.host.write_tessaly_list([])
    world.run("secondInitialiseStillChecks")
    assert len(world.host.list_requests()) == 2


def test_forced_update_downloads_only_in_the_dialog(world):
    world.offer(force=True, query="?rate=262144", data=world.big_script())
    world.run("forcedUpdateShowsProgressAndInstalls")
    assert len(world.host.package_requests("tessaly-pkg.exe")) == 1
    assert world.args() == world.expected_args()


def test_about_page_downloads_and_installs(world):
    world.offer()
    world.run("settingsCheckDownloadsAndInstalls")
    assert world.args() == world.expected_args()


@pytest.mark.parametrize("network_up", ["1", "0"])
def test_about_page_corrupt_download_installs_nothing(world, network_up):
    md5 = world.offer(query="?wrong=1")
    world.run("settingsCheckWithACorruptDownload", TESSALY_TEST_NETWORK_UP=network_up)
    assert world.args() is None
    assert not world.package(md5).exists()


def test_a_package_changed_after_its_check_is_not_started(world):
    world.offer()
    world.run("aChangedPackageIsNotStarted")
    assert world.args() is None


@pytest.mark.parametrize("listhost", ["http://{h}", "{h}/x", "u@{h}"])
def test_a_list_host_that_is_not_bare_fetches_nothing(world, listhost):
    world.offer()
    world.updater["host"] = listhost.format(h=f"127.0.0.1:{world.host.https}")
    world.run("noListNoOffer")
    assert world.host.requests() == []


def test_the_hosts_certificate_needs_the_configured_ca(world):
    world.offer()
    del world.updater["ca_file"]
    world.run("noListNoOffer")
    assert world.host.list_requests() == []
    assert world.host.package_requests("tessaly-pkg.exe") == []


UP_TO_DATE = "您的VarnekTessaly(服务端)已是最新版本"
FAILED = "检测更新失败，请稍后重试。"


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Only the library's own "no update" reads up to date: a host that refuses the connection, or
# one never set (the README's run: not a bare host, so the library is never initialised), is a
# failed check, and the page says so.
@pytest.mark.parametrize("case, status", [("no update", UP_TO_DATE), ("refused", FAILED),
                                          ("not bare", FAILED)],
                         ids=["no update", "refused", "not bare"])
def test_about_page_check_says_what_it_got(world, case, status):
    world.host.write_tessaly_list([])
    if case == "refused":
        world.updater["host"] = f"127.0.0.1:{closed_port()}"
    elif case == "not bare":
        world.updater["host"] = f"http://127.0.0.1:{world.host.https}"
    world.run("aboutCheckTellsItsAnswer", TESSALY_TEST_STATUS=status)
    if case == "no update":
        assert len(world.host.list_requests()) == 1


# A host that takes the connection and never answers: the window answers during the check, the
# page closes and the program ends mid-check, without waiting for the library to give up (60 s).
def test_about_page_check_on_a_silent_host(world):
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)  # the kernel takes the connection; nobody ever reads or answers it
        world.updater["host"] = f"127.0.0.1:{silent.getsockname()[1]}"
        res = world.run("aboutCheckOnASilentHost")
    # The program's word that it left the check under way, and no sign of the library's end of
    # it: neither the program's log of its answer nor the library's own of the failed list.
    assert "workers still running at exit, not waited for: about page update check" in \
        res.output, res.output
    assert "about page check:" not in res.output, res.output
    library_log = (world.desktop.cache / "update.update_live_qtest.normal.log").read_text()
    assert any("start HTTP request:" in line and world.updater["host"] in line
               for line in library_log.splitlines()), library_log
    for gave_up in ("http request failled", "http request failed", "cfg read error!"):
        assert gave_up not in library_log, library_log
