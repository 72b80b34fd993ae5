#!/usr/bin/python3
"""Capture benchmark: how long a capture of a playing 1x1 wall at 1920x1080 takes to answer,
and how late the wall's GUI thread runs meanwhile.

Starts a private Xvfb and the loopback RTSP test camera, opens a 1x1 Lumigrid wall (1920x1080)
playing one channel, and then asks GET /api/v1/capture/0 back to back for --seconds,
followed by as long without captures. Prints the answer times (median, 90th percentile,
longest) and the wall's "gui heartbeat" lines (worst lateness of each 10-s span) of both parts.

Run as root (the camera listens on port 554), after building; on a shared machine in a
private network namespace:
    unshare -n sh -c 'ip link set lo up; bench/capture/capture_bench.py --build-dir build'
"""

import argparse
import os
import re
import statistics
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "wall"))
import wall_bench  # noqa: E402

LATE_RE = re.compile(r"gui heartbeat: worst lateness (-?\d+) ms")


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build-dir", default="build")
    p.add_argument("--display", type=int, default=94)
    # The defaults are entries of tests/fixtures/LuTestNet.h, which keeps the tests off them.
    p.add_argument("--port", type=int, default=37120)
    p.add_argument("--address", default="127.0.0.83")
    p.add_argument("--size", default="640x360")
    p.add_argument("--bitrate", type=int, default=500)
    p.add_argument("--seconds", type=float, default=30)
    return p.parse_args(argv)


def lateness(wall, t0, t1):
    return [int(LATE_RE.search(l).group(1)) for when, l in wall.snapshot()
            if t0 <= when <= t1 and LATE_RE.search(l)]


def main(argv):
    args = parse_args(argv)
    bench = wall_bench.Bench(argparse.Namespace(build_dir=args.build_dir, display=args.display,
                                                port=args.port))
    try:
        bench.start_xvfb()
        bench.start_camera(args.address, args.size, args.bitrate, 1)
        wall = bench.launch_wall(1, args.address, winnum=1)
        if not wall_bench.wait_for(
                lambda: any("first picture after" in l for _, l in wall.snapshot()), 60):
            raise SystemExit("the wall shows no picture")
        time.sleep(11)  # one heartbeat span of plain playing first
        url = "http://127.0.0.1:{}/api/v1/capture/0".format(args.port)
        times = []
        t0 = time.monotonic()
        while time.monotonic() - t0 < args.seconds:
            start = time.monotonic()
            body = urllib.request.urlopen(url, timeout=10).read()
            times.append(time.monotonic() - start)
            if b'"result"' not in body:
                raise SystemExit("unexpected capture answer: {!r}".format(body[:200]))
        t1 = time.monotonic()
        time.sleep(args.seconds)
        t2 = time.monotonic()
        during = lateness(wall, t0 + 10, t1 + 1)
        after = lateness(wall, t1 + 10, t2 + 1)
        bench.close_wall(wall)
    finally:
        for p in reversed(bench.procs):
            p.stop()
    times.sort()
    print("captures: {} in {:.0f} s; answer median {:.0f} ms, 90th percentile {:.0f} ms, "
          "longest {:.0f} ms".format(len(times), args.seconds, 1000 * statistics.median(times),
                                     1000 * times[int(len(times) * 0.9)], 1000 * times[-1]))
    print("GUI lateness (worst of each 10-s span) while capturing: {} ms; without: {} ms".format(
        during or "-", after or "-"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
