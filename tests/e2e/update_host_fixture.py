"""The stand-in update host (testing/cloud/update_host.py) for tests: its own root, test CA and
request record, started without proxy variables.

    host = UpdateHost(tmp_path / "host")
    host.write_tessaly_list([host.entry("1.0.0.6", "pkg.exe", md5)])
    ...
    host.stop()

Serves root/pkg.bin (PACKAGE, 1 MiB) for the update library's own tests, root/pc-client-update/
(lists switched by "<appid>.answer") and root/pxv-pc-client-update/tessaly.json (the desktop
program's list, a plain file).
"""

import hashlib
import json
import os
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
UPDATE_HOST = REPO / "testing" / "cloud" / "update_host.py"

MIB = 1 << 20
PACKAGE = bytes((i * 7 + (i >> 11)) & 0xFF for i in range(MIB))
PACKAGE_MD5 = hashlib.md5(PACKAGE).hexdigest()


def no_proxy_env():
    return {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}


class Host:
    """The stand-in update host serving root/ (pkg.bin is the package)."""

    def __init__(self, base):
        self.root = base / "root"
        (self.root / "pc-client-update").mkdir(parents=True)
        (self.root / "pxv-pc-client-update").mkdir()
        (self.root / "pkg.bin").write_bytes(PACKAGE)
        self.record = base / "record.jsonl"
        self.proc = subprocess.Popen(
            [sys.executable, str(UPDATE_HOST), "--root", str(self.root), "--record",
             str(self.record), "--tls-dir", str(base / "tls")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=no_proxy_env())
        ports = json.loads(self.proc.stdout.readline())
        self.http, self.https = ports["http"], ports["https"]
        self.ca_file = base / "tls" / "ca.pem"

    def stop(self):
        self.proc.stdin.close()
        self.proc.terminate()
        self.proc.wait(timeout=10)

    def url(self, path):
        return f"http://127.0.0.1:{self.http}{path}"

    def https_url(self, path):
        return f"https://127.0.0.1:{self.https}{path}"

    def answer_list(self, body, status=200):
        """What GET /pc-client-update/a.json answers: a list, an object, or a raw text."""
        plan = {"body": body, "status": status}
        (self.root / "pc-client-update" / "a.answer").write_text(json.dumps(plan))

    def serve(self, name, data):
        """Serves `data` as /<name>; returns its MD5."""
        (self.root / name).write_bytes(data)
        return hashlib.md5(data).hexdigest()

    def entry(self, version, name, md5, force=False, query=""):
        """A list entry of the desktop program for the package /<name>."""
        return {"appid": "tessaly", "version": version, "url": self.https_url(f"/{name}{query}"),
                "md5": md5, "type": 0, "force": force}

    def write_tessaly_list(self, body):
        """The desktop program's list file: any JSON value, or a raw text."""
        text = body if isinstance(body, str) else json.dumps(body)
        (self.root / "pxv-pc-client-update" / "tessaly.json").write_text(text)

    def requests(self):
        if not self.record.exists():
            return []
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def package_requests(self, name="pkg.bin"):
        return [r for r in self.requests() if r["head"].startswith(f"GET /{name}")]

    def list_requests(self):
        return [r for r in self.requests()
                if r["head"].startswith("GET /pxv-pc-client-update/tessaly.json")]
