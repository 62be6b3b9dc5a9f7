"""The access password dialog (my_password_dialog_live_qtest) against the stand-in cloud. Each
test sets the cloud's faults, runs one Qt Test slot and checks what the cloud recorded (the
salted keys recomputed here) and what the usage-tracking stand-in wrote."""

import json

import pytest

from desktop_fixture import desktop  # noqa: F401
from test_desktop_cloud_threads import SALT_RE, derive_pin_key

PROGRAM = "desktop/widgets/my_password_dialog_live_qtest"
ENDPOINT = "v2/device/pin/modify"
SN = "7a" * 32
PIN_EVENT = {"call": "trackEvent2",
             "args": ["srvaction", "pin_set", 0, 1, 1, [["3", "设置pin码"]]]}


@pytest.fixture
def dialog(desktop, tmp_path):  # noqa: F811
    record = tmp_path / "wendrik.jsonl"
    desktop.root.settings["wendrik_record"] = str(record)
    token = desktop.cloud.token("1001", admin=1, client="server")

    def run(slot):
        res = desktop.run(PROGRAM, slot, TESSALY_TEST_SESSION=token, TESSALY_TEST_SN=SN)
        assert res.returncode == 0, res.output
        lines = record.read_text().splitlines() if record.exists() else []
        events = [json.loads(line) for line in lines]
        return [{"call": e["call"], "args": e["args"]} for e in events], token

    return run


def sent_pins(cloud, token):
    """(salt, key) of every POST the cloud got, after checking who sent it."""
    out = []
    for r in cloud.requests(ENDPOINT):
        assert r["method"] == "POST"
        form = r["form"]
        assert form["sn"] == [SN] and form["token"] == [token]
        out.append((form["salt"][0], form["key"][0], r["fault"]))
    return out


@pytest.mark.parametrize("slot,pin", [("setSucceeds", "123456"), ("resetSucceeds", "654321")])
def test_set_and_reset_send_one_salted_key(desktop, dialog, slot, pin):  # noqa: F811
    events, token = dialog(slot)
    [(salt, key, fault)] = sent_pins(desktop.cloud, token)
    assert fault is None
    assert SALT_RE.match(salt) and key == derive_pin_key(pin, salt)
    assert pin not in json.dumps(desktop.cloud.requests())
    assert events == [PIN_EVENT]


def test_refusal_keeps_the_dialog_and_retry_succeeds(desktop, dialog):  # noqa: F811
    desktop.cloud.fault(ENDPOINT, "result_false", {"code": -40003, "msg": "m"})
    events, token = dialog("refusedThenRetried")
    sent = sent_pins(desktop.cloud, token)
    assert [fault for _, _, fault in sent] == ["result_false", None]
    assert all(key == derive_pin_key("112233", salt) for salt, key, _ in sent)
    assert events == [PIN_EVENT]


def test_clicks_while_waiting_send_nothing_more(desktop, dialog):  # noqa: F811
    desktop.cloud.fault(ENDPOINT, "delay", 1)
    events, token = dialog("secondClickWhileBusy")
    assert len(sent_pins(desktop.cloud, token)) == 1
    assert events == [PIN_EVENT]
