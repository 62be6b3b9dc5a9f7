"""The stand-in cloud's sign-in endpoints as the desktop sign-in uses them: the ticket exchange
(signed, without sn, each ticket good once) and the device check, list and binding."""

import hashlib
import json
import random
import re

import requests

API = "/quorrelserver/api/"


def signed(cloud, app=None):
    app = app or cloud.RELEASE
    nonce = f"{random.randrange(1000000):06d}"
    text = cloud.SIGN_FORMAT.replace("%s", nonce, 1).replace("%s", app["appid"], 1)
    text = text.replace("%s", app["appkey"], 1)
    return {"appid": app["appid"], "nonce": nonce,
            "sign": hashlib.sha256(text.encode()).hexdigest()}


def get(cloud, endpoint, params):
    url = f"https://127.0.0.1:{cloud.port}{API}{endpoint}"
    return requests.get(url, params=params, verify=cloud.ca_file, timeout=10)


def exchange(cloud, code, nick="n"):
    return get(cloud, "v2/oauth/varnek", dict(signed(cloud), code=code, plat_nick=nick))


def test_ticket_exchanges_once_and_needs_a_signature(cloud):
    ticket = cloud.control("/ticket", {"uid": "4001", "nickname": "爱丽丝"})["ticket"]
    unsigned = get(cloud, "v2/oauth/varnek", {"code": ticket})
    assert unsigned.status_code == 403

    first = exchange(cloud, ticket).json()
    assert first["result"] is True
    data = first["data"]
    assert data["user"]["uid"] == "4001" and data["user"]["username"] == "4001"
    assert data["access_token"].startswith(cloud.TOKEN_PREFIX) and data["refresh_token"]

    again = exchange(cloud, ticket).json()
    assert again["result"] is False

    empty_name = cloud.control("/ticket", {"uid": "4002", "username": ""})["ticket"]
    assert exchange(cloud, empty_name).json()["data"]["user"]["username"] == ""


def test_device_check_list_and_binding(cloud):
    ticket = cloud.control("/ticket", {"uid": "4001"})["ticket"]
    token = exchange(cloud, ticket).json()["data"]["access_token"]
    sn = "a" * 64

    info = get(cloud, "v1/device/info", {"token": token, "sn": sn}).json()
    assert info == {"result": True, "data": []}
    assert get(cloud, "v1/user/devices", {"token": token}).json()["data"] == []

    url = f"https://127.0.0.1:{cloud.port}{API}v1/user/bind"
    bound = requests.post(url, data={"token": token, "sn": sn, "name": "home"},
                          verify=cloud.ca_file, timeout=10).json()
    assert bound["result"] is True
    info = get(cloud, "v1/device/info", {"token": token, "sn": sn}).json()
    assert info["data"] == [{"bind": True, "admin": {"uid": "4001"}}]
    assert get(cloud, "v1/user/devices", {"token": token}).json()["data"] == [
        {"admin": 1, "sn": sn}]

    cloud.control("/device", {"sn": "b" * 64, "name": "x", "uid": ""})
    unbound = get(cloud, "v1/device/info", {"token": token, "sn": "b" * 64}).json()
    assert unbound["data"][0]["bind"] is False

    refused = get(cloud, "v1/device/info", {"token": "nope", "sn": sn}).json()
    assert refused["result"] is False and refused["error"]["code"] == -40001


from desktop_fixture import desktop  # noqa: F401,E402


def test_full_sign_in_against_server_and_cloud(desktop, tmp_path):
    record = tmp_path / "kestrum.jsonl"
    desktop.root.settings.update({
        "realm": f"127.0.0.1:{desktop.cloud.control_port}",
        "kestrum_script": "4001|爱丽丝 &%+", "kestrum_record": str(record)})
    desktop.start()
    desktop.cloud.clear(record=True)
    res = desktop.run("desktop/shell/signin/signin_live_qtest", "fullSignIn")
    assert res.returncode == 0, res.output

    steps = ("v2/oauth/varnek", "v1/device/info", "v1/user/devices", "v1/user/bind",
             "v1/device/access")
    seen = [r for r in desktop.cloud.requests() if r["endpoint"] in steps]
    assert [r["endpoint"] for r in seen] == list(steps)
    exchange = seen[0]["query"]
    assert exchange["appid"] == [desktop.cloud.RELEASE["appid"]]
    assert re.fullmatch(r"[0-9]{6}", exchange["nonce"][0])
    assert exchange["plat_nick"] == ["爱丽丝 &%+"]
    assert seen[3]["form"]["name"][0]  # the home folder's name
    calls = [json.loads(line)["call"] for line in record.read_text().splitlines()]
    assert calls[-1] == "Logout"
