"""1,024 WebSocket subscribers of the event route and one published event: the time until every
subscriber has it. Absolute (no reference), shown with the machine's core count."""

import json
import os
import subprocess
from urllib.parse import urlsplit

from benchlib import BenchError
from figures.pairs import helper

NAME = "ws_fanout"
TARGETS = ["bench_ws_reach"]
SUBSCRIBERS = 1024  # the hub's limit: no other subscription may be open meanwhile
CLIENT_THREADS = 4


def run(b):
    url = urlsplit(b.ws_url)
    query = "client=win&session=" + b.owner
    target = url.path + "?" + (url.query + "&" + query if url.query else query)
    program = helper(b, "bench_ws_reach")
    cmd = [str(program), "--port", str(url.port), "--target", target, "--session", b.owner,
           "--subs", str(SUBSCRIBERS), "--runs", str(b.runs), "--threads", str(CLIENT_THREADS)]
    try:
        res = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
    except subprocess.TimeoutExpired as e:
        raise BenchError(f"{program.name} did not finish") from e
    if res.returncode != 0:
        raise BenchError(f"{program.name} failed: {res.stderr.strip()[-500:]}")
    got = json.loads(res.stdout.strip().splitlines()[-1])
    return [{
        "figure": f"event to {got['subs']:,} WebSocket subscribers: until all have it",
        "unit": "ms",
        "ours": got["ms"],
        "ref": None,
        "higher_is_better": False,
        "goal": "",
        "note": f"{os.cpu_count()} cores, shared with the {CLIENT_THREADS}-thread client; from "
                "sending the publish request to the last subscriber's receipt",
    }]
