#!/usr/bin/python3
"""Fill benchmark: how long after one play request every cell of a 4x4 wall shows pictures.

Starts a private Xvfb and the loopback RTSP test camera (16 channels, 720p25 by default), and
opens an empty 4x4 Lumigrid wall for each pacing, alternating, round after round:
  - "parallel": the shipped settings (max_parallel_starts 4, start_interval_ms 0);
  - "one per second": max_parallel_starts 1, start_interval_ms 1000 (starts one after
    another, a second apart).
Each wall runs from a hard-linked copy of build/bin whose resources/Lumigrid.json carries the
pacing. The clock starts when the play request with 16 channels is sent and each cell counts
at its player's "first picture after" line. Prints the first and the last cell per run.

Run as root (the camera listens on port 554), after building Lumigrid and the plug-ins; on a
shared machine in a private network namespace:
    unshare -n sh -c 'ip link set lo up; bench/fill/fill_bench.py --build-dir build'
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "wall"))
import wall_bench  # noqa: E402

PACINGS = [("parallel", 4, 0), ("one per second", 1, 1000)]
CELLS = 16


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build-dir", default="build")
    p.add_argument("--display", type=int, default=93)
    # The defaults are entries of tests/fixtures/LuTestNet.h, which keeps the tests off them.
    p.add_argument("--port", type=int, default=37110)
    p.add_argument("--address", default="127.0.0.82")
    p.add_argument("--size", default="1280x720")
    p.add_argument("--bitrate", type=int, default=2000)
    p.add_argument("--rounds", type=int, default=3)
    return p.parse_args(argv)


def bin_copy(src, dest, max_parallel, interval_ms):
    """build/bin hard-linked into |dest|, with its own configuration file."""
    shutil.copytree(src, dest, copy_function=os.link, symlinks=True)
    conf = os.path.join(dest, "resources", "Lumigrid.json")
    with open(conf) as f:
        config = json.load(f)
    os.unlink(conf)  # a hard link: the build's own file stays as it is
    config["max_parallel_starts"] = max_parallel
    config["start_interval_ms"] = interval_ms
    with open(conf, "w") as f:
        json.dump(config, f, indent=2)


def fill_once(bench, args):
    wall = bench.launch_wall(0, args.address, winnum=CELLS)
    base = "http://127.0.0.1:{}/api/v1/".format(args.port)

    def port_up():
        try:
            urllib.request.urlopen(base + "test", timeout=2).read()
        except OSError as e:
            return getattr(e, "code", None) is not None
        return True

    if not wall_bench.wait_for(port_up, 30):
        raise SystemExit("wall did not open its control port")
    time.sleep(2)  # let the window settle before the clock starts
    channels = [{"dev_type": 1, "ip": args.address, "port": 554, "user": "admin",
                 "pwd": "bench", "channel": n, "name": "camera {}".format(n)}
                for n in range(1, CELLS + 1)]
    body = json.dumps({"channels": channels}).encode()
    t0 = time.monotonic()
    req = urllib.request.Request(base + "play", data=body, method="POST")
    urllib.request.urlopen(req, timeout=10).read()
    answered = time.monotonic() - t0

    def firsts():
        return [when for when, line in wall.snapshot() if "first picture after" in line]

    wall_bench.wait_for(lambda: len(firsts()) >= CELLS or not wall.running(), 60)
    got = sorted(firsts())
    bench.close_wall(wall)
    if len(got) < CELLS:
        return dict(answered=answered, first=None, last=None, cells=len(got))
    return dict(answered=answered, first=got[0] - t0, last=got[CELLS - 1] - t0, cells=len(got))


def main(argv):
    args = parse_args(argv)
    ns = argparse.Namespace(build_dir=args.build_dir, display=args.display, port=args.port)
    bench = wall_bench.Bench(ns)
    tmp = tempfile.mkdtemp(prefix="lu-fill-")
    bins = {}
    for name, max_parallel, interval_ms in PACINGS:
        dest = os.path.join(tmp, name.replace(" ", "-"))
        bin_copy(bench.bin, dest, max_parallel, interval_ms)
        bins[name] = dest
    results = {name: [] for name, _, _ in PACINGS}
    try:
        bench.start_xvfb()
        bench.start_camera(args.address, args.size, args.bitrate, CELLS)
        for r in range(args.rounds):
            for name, _, _ in PACINGS:
                bench.bin = bins[name]
                res = fill_once(bench, args)
                results[name].append(res)
                print("round {} {:>15}: play answered {:.3f} s, first cell {} s, last cell {} s "
                      "({} cells)".format(
                          r + 1, name, res["answered"],
                          "{:.2f}".format(res["first"]) if res["first"] is not None else "-",
                          "{:.2f}".format(res["last"]) if res["last"] is not None else "-",
                          res["cells"]), flush=True)
    finally:
        for p in reversed(bench.procs):
            p.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    print()
    print("{:>15} {:>8} {:>12} {:>12}".format("pacing", "runs", "last median", "last max"))
    for name, _, _ in PACINGS:
        lasts = [r["last"] for r in results[name] if r["last"] is not None]
        if lasts:
            print("{:>15} {:>8} {:>11.2f}s {:>11.2f}s".format(name, len(lasts),
                                                              statistics.median(lasts),
                                                              max(lasts)))
        else:
            print("{:>15} {:>8} {:>12} {:>12}".format(name, 0, "-", "-"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
