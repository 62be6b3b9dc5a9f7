"""The stand-in cloud's device unbinding (POST v1/user/unbind), asked directly."""

import requests

API = "/quorrelserver/api/"
SN = "c" * 64


def unbind(cloud, token, sn=SN, clean="0"):
    res = requests.post(f"https://127.0.0.1:{cloud.port}{API}v1/user/unbind",
                        data={"token": token, "sn": sn, "clean": clean},
                        verify=cloud.ca_file, timeout=10)
    assert res.status_code == 200
    return res.json()


def test_only_the_owner_unbinds_and_the_device_loses_its_uid(cloud):
    mine, other = cloud.token("7"), cloud.token("8")
    cloud.control("/device", {"sn": SN, "name": "书房", "uid": "7"})
    assert unbind(cloud, "nope")["error"]["code"] == -40001
    assert unbind(cloud, other)["error"]["code"] == -40004
    assert unbind(cloud, mine, sn="d" * 64)["error"]["code"] == -40004
    assert unbind(cloud, mine, clean="1") == {"result": True, "data": {}}
    listed = requests.get(f"https://127.0.0.1:{cloud.port}{API}v1/device",
                          params={"token": mine}, verify=cloud.ca_file, timeout=10).json()
    assert listed["data"] == []
    # A second unbind finds no device of the user any more.
    assert unbind(cloud, mine)["error"]["code"] == -40004
    posts = cloud.requests("v1/user/unbind")
    assert len(posts) == 5
    assert posts[3]["form"]["sn"] == [SN] and posts[3]["form"]["clean"] == ["1"]


def test_faults_apply(cloud):
    token = cloud.token("7")
    cloud.control("/device", {"sn": SN, "name": "x", "uid": "7"})
    cloud.fault("v1/user/unbind", "nonjson")
    res = requests.post(f"https://127.0.0.1:{cloud.port}{API}v1/user/unbind",
                        data={"token": token, "sn": SN, "clean": "0"},
                        verify=cloud.ca_file, timeout=10)
    try:
        res.json()
        parsed = True
    except ValueError:
        parsed = False
    assert not parsed
    assert unbind(cloud, token)["result"] is True
