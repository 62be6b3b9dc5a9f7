"""A slow cloud against the real brevane: a request that waits on the cloud holds nothing the
other devices' requests need meanwhile."""

import threading

import pytest
import requests

from clients_fixture import error, module_world

SAFEBOX = "v2/nas/client/safebox"

w = module_world("cloud-slow")


class Held:
    """One request run on a thread of its own while the cloud holds its call."""

    def __init__(self, w, endpoint, call):
        self.w = w
        self.answer = None
        w.cloud.control("/fault", {"endpoint": endpoint, "kind": "delay", "value": 120,
                                   "times": 1, "method": "POST"})
        self.thread = threading.Thread(target=self._run, args=(call,))
        self.thread.start()
        w.wait_for(lambda: endpoint in w.cloud.held(), f"the cloud to hold {endpoint}")

    def _run(self, call):
        try:
            self.answer = call()
        except requests.RequestException as e:  # the server went away meanwhile
            self.answer = e

    def release(self):
        self.w.cloud.control("/release", {})
        self.thread.join(60)
        assert not self.thread.is_alive(), "the held request did not end"
        return self.answer


def registered(w, user):
    """Registers the user's device once."""
    u = w.users[user]
    if not w.rows("SELECT 1 FROM tb_backup_clients WHERE uid = ? AND uuid = ?", (u.uid, u.uuid)):
        assert w.new(user, u.uuid)["result"] is True


def others_write_meanwhile(w, name):
    """Another device registers and uploads a file whose index row is stored."""
    registered(w, "P2")
    if not w.rows("SELECT 1 FROM tb_backup_clients WHERE uuid = 'pc-w'"):
        assert w.new("W", "pc-w")["result"] is True
    else:
        assert w.backup_call("W", "info", {"uuid": "pc-w"})["result"] is True
    res = w.upload("P2", "backup\\dev-b", name, b"held")
    assert res.json()["result"] is True, res.text
    assert w.rows("SELECT uuid FROM tb_backup_files WHERE name = ?", (name,)) == [("dev-b",)]


# Each call that waits on the cloud, what it stores once let go, and where that shows.
HELD_CALLS = {
    "safebox new": (SAFEBOX, lambda w: w.safebox_call("P1", "new"),
                    "SELECT uid FROM tb_safebox_clients WHERE uuid = 'dev-a'", [("2002",)]),
    "rename": ("v2/nas/client/info",
               lambda w: w.backup_call("P1", "update", {"uuid": "dev-a", "display_name": "Held"}),
               "SELECT display_name FROM tb_clients WHERE uuid = 'dev-a'", [("Held",)]),
}


@pytest.mark.parametrize("kind", HELD_CALLS)
def test_a_call_waiting_on_the_cloud_leaves_the_backup_database_to_others(w, kind):
    path, call, query, stored = HELD_CALLS[kind]
    registered(w, "P1")
    held = Held(w, path, lambda: call(w))
    try:
        others_write_meanwhile(w, f"while-{kind.replace(' ', '-')}.bin")
    finally:
        got = held.release()
    assert got["result"] is True, got
    assert w.rows(query) == stored


def test_a_second_new_of_the_device_meanwhile_sends_no_second_password(w):
    w.cloud.clear(record=True)
    mark = w.log_mark()
    held = Held(w, SAFEBOX, lambda: w.safebox_call("P2", "new"))
    second = {}
    thread = threading.Thread(target=lambda: second.update(w.safebox_call("P2", "new")))
    try:
        thread.start()
        w.wait_for(lambda: "Safebox of dev-b is being decided by another request" in
                   w.server.log()[mark:], "the second new to wait for the first")
    finally:
        first = held.release()
        thread.join(60)
    assert first["result"] is True, first
    assert error(second) == (-40005, "Safebox is exists")
    assert len(w.cloud_forms(SAFEBOX)) == 1


def test_a_stop_does_not_wait_out_a_sign_in_held_by_the_cloud(w):
    token = w.users["P1"].token
    held = Held(w, "v1/device/access", lambda: w.post(
        "user", {"method": "access", "params": {"token": token, "server": "always"}}))
    server, w.server = w.server, None
    try:
        # The cloud holds the sign-in for 120 s; the stop's own wait is far shorter.
        assert server.stop(timeout=60) == 0
    finally:
        w.cloud.control("/release", {})
        held.thread.join(60)
        w.restart()
    # Cut short, the sign-in is no success: it fails, or its connection closes unanswered.
    answer = held.answer
    assert isinstance(answer, requests.RequestException) or answer.json()["result"] is False
