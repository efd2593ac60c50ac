#!/usr/bin/env python3
"""Samples a running job's progress against what its clients have received.

    lab_progress.py OBRIX JOB-POSITION IMAGE LIMIT-MBPS STOP-FILE NS:LOG...

Until STOP-FILE exists (at most 120 s), reads the status of the queue as the
console does (obrix status --json: the job file and the master status file)
and right after it the bytes each client's udp-receiver has handed to its
client (its write count in /proc/PID/io, which is the image stream and a few
hundred bytes of messages), or the whole image once the client's log (read
from where it ended when sampling began) says it restored it. Then checks
every sample of the job at JOB-POSITION:

- no percentage stands for more bytes than the client that has the fewest
  has received, plus udp-sender's window (two slices of 112 blocks of 1456
  bytes in flight, its full-duplex defaults, which the master keeps);
- 100 % only once every client has the whole image;
- the throughput never above LIMIT-MBPS.

Prints one line per sample on failure and exits 1; the samples go to the
standard output either way.
"""
import json
import os
import subprocess
import sys
import time

WINDOW = 2 * 112 * 1456


def netns_inode(name):
    return os.stat("/run/netns/" + name).st_ino


def receivers_by_netns():
    """Bytes written so far by each udp-receiver, by its network namespace."""
    out = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % pid) as f:
                if f.read().strip() != "udp-receiver":
                    continue
            ns = os.stat("/proc/%s/ns/net" % pid).st_ino
            with open("/proc/%s/io" % pid) as f:
                io = dict(line.split(": ") for line in f.read().splitlines())
            out[ns] = max(out.get(ns, 0), int(io["wchar"]))
        except (OSError, KeyError, ValueError):
            continue  # it ended meanwhile
    return out


def main():
    if not os.path.exists("/proc/self/io"):
        print("not sampled: this kernel keeps no I/O counts of processes (/proc/PID/io)")
        return
    obrix, position, image, limit, stop = sys.argv[1:6]
    position, limit = int(position), int(limit)
    size = os.path.getsize(image)
    clients = []
    for arg in sys.argv[6:]:
        ns, log = arg.split(":", 1)
        start = os.path.getsize(log) if os.path.exists(log) else 0
        clients.append({"ns": netns_inode(ns), "log": log, "from": start, "got": 0})

    samples = []
    deadline = time.monotonic() + 120
    while not os.path.exists(stop) and time.monotonic() < deadline:
        r = subprocess.run([obrix, "status", "--json"], capture_output=True, text=True)
        running = receivers_by_netns()
        got = []
        for c in clients:
            with open(c["log"], "rb") as f:
                f.seek(c["from"])
                restored = b"imaging: restored" in f.read()
            now = size if restored else running.get(c["ns"], 0)
            c["got"] = max(c["got"], now)  # a receiver that has ended keeps its count
            got.append(c["got"])
        if r.returncode == 0:
            jobs = json.loads(r.stdout)
            if len(jobs) >= position:
                samples.append((time.monotonic(), jobs[position - 1], got))
        time.sleep(0.1)

    faults = []
    moved = False
    for t, job, got in samples:
        least = min(got)
        pcts = []
        for c in job["computers"]:
            if c["status"]["fStatus"] != 255:
                pcts.append(("computer " + c["szName"], c["status"]["pctComplete"]))
            m = c.get("masterStatus")
            if m:
                pcts.append(("job", m["pctTotComplete"]))
                if m["nBcastSpeed"] > limit:
                    faults.append("throughput %d Mbps above the limit of %d" % (m["nBcastSpeed"], limit))
                moved = moved or 0 < m["pctTotComplete"] < 100
        for what, pct in pcts:
            if pct * size // 100 > least + WINDOW:
                faults.append("%s at %d %% (%d bytes) while a client has %d" %
                              (what, pct, pct * size // 100, least))
            if pct == 100 and least < size:
                faults.append("%s at 100 %% while a client has %d of %d bytes" % (what, least, size))
    for t, job, got in samples:
        print("%.2f" % t, got, [(c["szName"], c["status"]["fStatus"], c["status"]["pctComplete"],
                                 (c.get("masterStatus") or {}).get("pctTotComplete"))
                                for c in job["computers"]])
    if not samples:
        faults.append("no status was read")
    elif not moved:
        faults.append("no sample caught the job between 0 and 100 %")
    for f in faults:
        print("FAULT:", f)
    sys.exit(1 if faults else 0)


main()
