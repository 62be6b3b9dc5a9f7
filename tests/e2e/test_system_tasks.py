"""System tasks at start-up: a backup-root move that a restart cut off is loaded from the
configuration database as interrupted (or failed without its progress record), and the routes
it would hold back stay open."""

import socket
import sqlite3
import time

import pytest
import requests

from conftest import START_TIMEOUT

CONFIG_DB = "pellory_varnek_v1.db"


def wait_serving(server, port):
    deadline = time.monotonic() + START_TIMEOUT
    while True:
        if server.proc.poll() is not None:
            pytest.fail(f"brevane exited with {server.proc.returncode}\n{server.stderr()}",
                        pytrace=False)
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            if time.monotonic() > deadline:
                pytest.fail("brevane does not serve HTTP", pytrace=False)
            time.sleep(0.1)


@pytest.mark.parametrize("with_record,log_text", [
    (True, ">>> Read interrupt system modify backup dir task:"),
    (False, "Query system modify backup dir task info error:"),
])
def test_stored_move_comes_back_without_closing_the_gate(brevane, brevane_root, cloud,
                                                         with_record, log_text):
    # A first start makes the configuration database with its tables.
    server = brevane.start()
    wait_serving(server, brevane_root.port)
    assert server.stop() == 0

    db = brevane_root.workdir / "db" / CONFIG_DB
    with sqlite3.connect(db) as c:
        c.execute("INSERT INTO system_tasks (tid, name, type, uid, times, status, progress) "
                  "VALUES ('t1', 'ModifyBackupRootDir', 'sys_ch_backup_dir', '1001', 1, 1, 40)")
        if with_record:
            c.execute("INSERT INTO modify_backup_dir_infos "
                      "(tid, src_path, dest_path, size, length, total, count) "
                      "VALUES ('t1', '\\a\\', '\\b\\', 100, 40, 4, 2)")
    c.close()

    server = brevane.start()
    server.wait_for_log(log_text)
    wait_serving(server, brevane_root.port)
    if with_record:
        line = next(l for l in server.log().splitlines() if log_text in l)
        assert '"tid":"t1"' in line and '"status":-1' in line and '"src_path":"\\\\a\\\\"' in line
    base = f"http://127.0.0.1:{brevane_root.port}"
    for path in ("/quorrelapi/v1/backup", "/quorrelapi/v1/file", "/quorrelapi/v1/safebox"):
        res = requests.post(base + path, data=b"{}", timeout=30,
                            headers={"Content-Type": "application/json"})
        assert res.status_code != 400, (path, res.text)
    assert server.stop() == 0
