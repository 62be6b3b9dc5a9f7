"""The stand-in cloud's account endpoints (token refresh, devices, PINs), asked directly, and
the tokens' ends, also across a restart with --state."""

import hashlib
import json
import time

import pytest
import requests

from conftest import PORTS, Cloud

API = "/quorrelserver/api/"


class Account:
    def __init__(self, cloud, uid="7", **order):
        self.cloud = cloud
        got = cloud.control("/token", dict(order, uid=uid))
        self.token, self.refresh_token = got["token"], got["refresh_token"]

    def call(self, method, endpoint, token=None, **values):
        values["token"] = self.token if token is None else token
        url = f"https://127.0.0.1:{self.cloud.port}{API}{endpoint}"
        if method == "GET":
            res = requests.get(url, params=values, verify=self.cloud.ca_file, timeout=10)
        else:
            res = requests.post(url, data=values, verify=self.cloud.ca_file, timeout=10)
        assert res.status_code == 200
        return res.json()


def error_of(reply):
    assert reply["result"] is False
    return reply["error"]["code"], reply["error"]["msg"]


def device_access(cloud, token):
    """The server's token check (signed with the release application): HTTP status and reply."""
    nonce = "a1b2c3"
    text = Cloud.SIGN_FORMAT.replace("%s", nonce, 1).replace(
        "%s", Cloud.RELEASE["appid"], 1).replace("%s", Cloud.RELEASE["appkey"], 1)
    res = requests.post(f"https://127.0.0.1:{cloud.port}{API}v1/device/access", data={
        "appid": Cloud.RELEASE["appid"], "nonce": nonce, "sn": "0" * 64, "token": token,
        "sign": hashlib.sha256(text.encode()).hexdigest()}, verify=cloud.ca_file, timeout=10)
    return res.status_code, res.json()


def refused_everywhere(account, token):
    """Whether the access token is refused by the account, sign-in and device-access calls."""
    return (account.call("GET", "v1/user/info", token=token)["result"] is False
            and account.call("GET", "v1/user/devices", token=token)["result"] is False
            and device_access(account.cloud, token)[0] == 401)


@pytest.mark.parametrize("method,endpoint", [
    ("POST", "v1/user/refresh/token"), ("GET", "v1/user/info"), ("GET", "v1/device"),
    ("POST", "v1/device/info"), ("GET", "v2/device/pin"), ("POST", "v2/device/pin/modify"),
    ("POST", "v2/user/safebox/pin/modify"), ("GET", "v2/client/safebox/pin"),
    ("POST", "v2/client/safebox/pin/verify")])
def test_unknown_token_is_refused_without_a_signature_check(cloud, method, endpoint):
    code, _ = error_of(Account(cloud).call(method, endpoint, token="nope"))
    assert code == -40001


def test_refresh_issues_a_pair_and_kills_the_old_pair(cloud):
    account = Account(cloud, expires_in=3600, user={"nickname": "名字"})
    first = account.call("POST", "v1/user/refresh/token", token=account.refresh_token)
    assert first["result"] is True
    data = first["data"]
    assert data["at_expires_in"] == 3600
    assert data["access_token"] != account.token and data["refresh_token"] != account.refresh_token
    # The new access token is the same user's, for the account and the device access alike.
    info = account.call("GET", "v1/user/info", token=data["access_token"])
    assert info["data"] == {"oauth": {"plat_username": "名字"}}
    assert device_access(cloud, data["access_token"])[1]["data"]["uid"] == "7"
    again = account.call("POST", "v1/user/refresh/token", token=account.refresh_token)
    assert error_of(again)[0] == -40001
    # The access token issued with the old refresh token ends with it.
    assert refused_everywhere(account, account.token)


def test_an_expired_access_token_is_refused_as_an_unknown_one(cloud):
    expired, live = Account(cloud, expires_in=-1), Account(cloud, expires_in=60)
    assert refused_everywhere(expired, expired.token)
    assert error_of(expired.call("GET", "v1/user/info")) == (-40001, "Invalid access token")
    assert live.call("GET", "v1/user/info")["result"] is True
    assert device_access(cloud, live.token)[0] == 200
    # Its refresh token lives on: the desktop program refreshes an expired pair.
    fresh = expired.call("POST", "v1/user/refresh/token", token=expired.refresh_token)
    assert fresh["result"] is True


def token_key(token):
    return hashlib.sha256(token.encode()).hexdigest()


def test_the_state_file_drops_expired_tokens_and_what_a_killed_run_left(tmp_path):
    """A --state file as an earlier run left it: tokens past their end, a refresh token from
    before refresh tokens had one, and the temporary files of a run killed mid-write."""
    folder = tmp_path / "kept"
    folder.mkdir()
    state = folder / "state.json"
    now = int(time.time())
    user = {"uid": "7", "nickname": "n", "client": "server", "expires_in": 7200}
    names = ("live", "expired", "rt-expired", "rt-old")
    keys = {name: token_key(name) for name in names}
    state.write_text(json.dumps({
        "tokens": {keys["live"]: user, keys["expired"]: user},
        "expiry": {keys["live"]: now + 3600, keys["expired"]: now - 5,
                   keys["rt-expired"]: now - 5},
        "refresh_tokens": {keys["rt-expired"]: user, keys["rt-old"]: user}}))
    leftovers = [folder / "state.json.4242.tmp", folder / "state.json.tmp"]
    for leftover in leftovers:
        leftover.write_text("{")
    kept_file = folder / "other.4242.tmp"  # not the state's
    kept_file.write_text("x")

    cloud = Cloud(tmp_path / "cloud", state=state)
    try:
        assert [p.name for p in leftovers if p.exists()] == []
        assert kept_file.exists()
        # Its ports are kept for later runs: below the ephemeral range, which outgoing
        # connections draw from.
        low = PORTS.ephemeral_low()
        if low > 11000:
            assert cloud.port < low and cloud.control_port < low, (cloud.port, low)

        account = Account(cloud)
        assert account.call("GET", "v1/user/info", token="live")["result"] is True
        assert error_of(account.call("GET", "v1/user/info", token="expired"))[0] == -40001
        refused = account.call("POST", "v1/user/refresh/token", token="rt-expired")
        assert error_of(refused)[0] == -40001
        assert account.call("POST", "v1/user/refresh/token", token="rt-old")["result"] is True
    finally:
        cloud.close()
    kept = json.loads(state.read_text())
    gone = {keys["expired"], keys["rt-expired"], keys["rt-old"]}
    for section in ("tokens", "refresh_tokens", "expiry"):
        assert not gone & set(kept[section]), section
    assert keys["live"] in kept["tokens"]
    # Every token now has an end, and the state file grows no more than the tokens alive.
    assert set(kept["expiry"]) == set(kept["tokens"]) | set(kept["refresh_tokens"])
    assert all(end > now for end in kept["expiry"].values())
    assert [p.name for p in folder.iterdir() if p.name.endswith(".tmp")] == [kept_file.name]


def test_devices_are_listed_per_user_and_renamed_only_by_their_owner(cloud):
    mine, other = Account(cloud, uid="7"), Account(cloud, uid="8")
    cloud.control("/device", {"sn": "a" * 64, "name": "书房", "uid": "7"})
    cloud.control("/device", {"sn": "b" * 64, "name": "other", "uid": "8"})
    assert mine.call("GET", "v1/device")["data"] == [{"sn": "a" * 64, "name": "书房", "uid": "7"}]
    assert error_of(other.call("POST", "v1/device/info", sn="a" * 64, name="x"))[0] == -40004
    name = "客厅 a&sn=X+1%"
    assert mine.call("POST", "v1/device/info", sn="a" * 64, name=name)["result"] is True
    assert mine.call("GET", "v1/device")["data"][0]["name"] == name


def test_device_pin_set_read_and_cleared(cloud):
    account = Account(cloud)
    sn = "c" * 64
    assert account.call("GET", "v2/device/pin", sn=sn)["data"] == {"salt": ""}
    account.call("POST", "v2/device/pin/modify", sn=sn, salt="abcdefgh", key="k1")
    assert account.call("GET", "v2/device/pin", sn=sn)["data"] == {"salt": "abcdefgh"}
    account.call("POST", "v2/device/pin/modify", sn=sn, salt="", key="")
    assert account.call("GET", "v2/device/pin", sn=sn)["data"] == {"salt": ""}


def test_client_safebox_pin_follows_the_safebox_owner(cloud):
    owner, stranger = Account(cloud, uid="7"), Account(cloud, uid="8")
    assert error_of(owner.call("GET", "v2/client/safebox/pin", uuid="u1")) == (
        -40004, "Safebox not found")
    cloud.control("/safebox", {"uuid": "u1", "uid": "7", "psd": "p"})
    owner.call("POST", "v2/user/safebox/pin/modify", salt="s1", key="k1")
    stranger.call("POST", "v2/user/safebox/pin/modify", salt="s2", key="k2")
    assert stranger.call("GET", "v2/client/safebox/pin", uuid="u1")["data"] == {"salt": "s1"}
    assert owner.call("POST", "v2/client/safebox/pin/verify", uuid="u1", key="k1")["result"]
    for key in ("k2", ""):
        reply = owner.call("POST", "v2/client/safebox/pin/verify", uuid="u1", key=key)
        assert error_of(reply) == (-45301, "Invalid pin")
    assert error_of(owner.call("POST", "v2/client/safebox/pin/verify", uuid="u2", key="k1"))[0] \
        == -40004
