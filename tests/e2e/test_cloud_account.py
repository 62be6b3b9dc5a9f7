"""The stand-in cloud's account endpoints (token refresh, devices, PINs), asked directly."""

import pytest
import requests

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


@pytest.mark.parametrize("method,endpoint", [
    ("POST", "v1/user/refresh/token"), ("GET", "v1/user/info"), ("GET", "v1/device"),
    ("POST", "v1/device/info"), ("GET", "v2/device/pin"), ("POST", "v2/device/pin/modify"),
    ("POST", "v2/user/safebox/pin/modify"), ("GET", "v2/client/safebox/pin"),
    ("POST", "v2/client/safebox/pin/verify")])
def test_unknown_token_is_refused_without_a_signature_check(cloud, method, endpoint):
    code, _ = error_of(Account(cloud).call(method, endpoint, token="nope"))
    assert code == -40001


def test_refresh_issues_a_pair_and_kills_the_old_refresh_token(cloud):
    account = Account(cloud, expires_in=3600, user={"nickname": "名字"})
    first = account.call("POST", "v1/user/refresh/token", token=account.refresh_token)
    assert first["result"] is True
    data = first["data"]
    assert data["at_expires_in"] == 3600
    assert data["access_token"] != account.token and data["refresh_token"] != account.refresh_token
    # The new access token is the same user's, for the account and the device access alike.
    info = account.call("GET", "v1/user/info", token=data["access_token"])
    assert info["data"] == {"oauth": {"plat_username": "名字"}}
    again = account.call("POST", "v1/user/refresh/token", token=account.refresh_token)
    assert error_of(again)[0] == -40001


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
