"""The desktop foundation's HTTP helpers and error interpreter (http_helpers_live_qtest) against
the real brevane and the stand-in cloud, run through the desktop fixture."""

import pytest

from desktop_fixture import desktop  # noqa: F401  (makes the fixture visible)

PROGRAM = "desktop/foundation/http_helpers_live_qtest"


@pytest.mark.parametrize("slot", ["localServerAnswers", "deadSessionRaisesTimeout",
                                  "cloudOverTls"])
def test_helpers_against_the_real_peers(desktop, slot):
    desktop.sign_in()
    res = desktop.run(PROGRAM, slot)
    assert res.returncode == 0, res.output

