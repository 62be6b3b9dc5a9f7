"""The main window's event channel against the real brevane and the stand-in cloud: one
subscriber per open channel, the session kept out of the debug log, refused sessions retried
every 20 seconds, and one token refresh for session errors that come together."""

from desktop_fixture import desktop  # noqa: F401  (makes the fixture visible)

LIVE = "desktop/shell/main_widget_live_qtest"


def test_channel_subscribes_once(desktop):
    desktop.sign_in()
    res = desktop.run(LIVE, "channelConnects")
    assert res.returncode == 0, res.output
    log = desktop.server.log()
    subscribers = [line for line in log.splitlines() if "New event subscriber:" in line]
    assert len(subscribers) == 1, subscribers
    assert "Sub-SERVER-" in subscribers[0]
    assert desktop.session not in log


def test_unknown_session_is_refused_and_retried(desktop):
    desktop.start()
    res = desktop.run(LIVE, "refusedSessionRetries")
    assert res.returncode == 0, res.output
    assert "New event subscriber:" not in desktop.server.log()


def test_refresh_renews_the_session(desktop):
    desktop.start()
    pair = desktop.cloud.control("/token", {"uid": "1001", "admin": 1, "client": "server"})
    assert desktop.api.access(pair["token"]).get("result") is True
    desktop.cloud.clear(record=True)
    res = desktop.run(LIVE, "refreshRenewsTheSession", TESSALY_TEST_REFRESH=pair["refresh_token"])
    assert res.returncode == 0, res.output
    assert len(desktop.cloud.requests("v1/user/refresh/token")) == 1
    subscribers = [line for line in desktop.server.log().splitlines()
                   if "New event subscriber:" in line]
    assert len(subscribers) == 1, subscribers
