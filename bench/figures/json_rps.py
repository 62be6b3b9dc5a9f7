"""Small JSON method req/s and p99 (the user method "access" with a live session) against nginx
answering `return 200` with the same bytes, at 1, 8 and 64 connections with wrk."""

NAME = "json_rps"
TOOLS = ["wrk", "nginx"]
CONNECTIONS = (1, 8, 64)
# Least req/s ratio to nginx.
GOALS = {1: ">= 1.0", 8: ">= 1.0", 64: ">= 0.9"}


def run(b):
    seconds = 2 if b.quick else 5
    rows = []
    b.cloud.clear(record=True)
    for c in CONNECTIONS:
        figures = {"ours": [], "ref": []}
        # Warm-up, then the runs; nginx and brevane alternate so that drift hits both alike.
        for i in range(b.runs + 1):
            ref = b.wrk(b.nginx.port, c, seconds)
            ours = b.wrk(b.port, c, seconds)
            for who, got in (("ref", ref), ("ours", ours)):
                if got["errors"]:
                    raise ValueError(f"wrk saw {got['errors']} errors against {who} at {c} "
                                     "connections")
                if i:
                    figures[who].append(got)
        note = f"{len(b.json_answer)} B answer, wrk {seconds}s per run, nginx workers = " \
               f"brevane I/O threads = {b.nginx.workers}"
        rows.append({"figure": f"JSON method req/s, {c} conn", "unit": "req/s",
                     "ours": [f["rps"] for f in figures["ours"]],
                     "ref": [f["rps"] for f in figures["ref"]],
                     "higher_is_better": True, "goal": GOALS[c], "note": note})
        rows.append({"figure": f"JSON method p99, {c} conn", "unit": "ms",
                     "ours": [f["p99_us"] / 1000 for f in figures["ours"]],
                     "ref": [f["p99_us"] / 1000 for f in figures["ref"]],
                     "higher_is_better": False, "goal": "", "note": ""})
    # With a live session "access" asks the cloud nothing; otherwise this measured the cloud.
    asked = b.cloud.requests("v1/device/access")
    if asked:
        raise ValueError(f"brevane asked the cloud {len(asked)} times: the session was not live")
    return rows
