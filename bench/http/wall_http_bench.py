#!/usr/bin/python3
"""Control API benchmark against a real wall: requests/s and latency of a cheap route.

Starts a private Xvfb and, one after another, a real Lumigrid with an empty wall (logging as
its built-in configuration has it: console and file at trace, into
/var/log/Lumigrid/Lumigrid.log; the console goes to /dev/null) and the HTTP layer alone
(bin/http_bench, no logging); drives each with wrk (64 connections by default) on
GET /api/v1/capture/77, a window that does not exist, and prints requests/s, median,
99th percentile and longest answer for each, with the server's CPU time and write calls
(log lines, console lines and replies) per request and the machine's load.

With --baseline-build the same runs are made with a second build tree (for example main's),
alternating with this one round by round, so that both see the same machine.

Run as root after building Lumigrid and http_bench:
    bench/http/wall_http_bench.py --build-dir build [--baseline-build /path/to/other/build]
or through CMake: cmake --build build --target run_wall_http_bench
"""

import argparse
import json
import os
import re
import signal
import subprocess
import sys
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "wall"))
import wall_bench  # noqa: E402

ROUTE = "/api/v1/capture/77"
TICKS = os.sysconf("SC_CLK_TCK")


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build-dir", default="build")
    p.add_argument("--baseline-build", default="",
                   help="a second build tree measured alternately with --build-dir")
    p.add_argument("--display", type=int, default=96)
    # This port and the next are entries of tests/fixtures/LuTestNet.h, kept free of tests.
    p.add_argument("--port", type=int, default=37140)
    p.add_argument("--connections", type=int, default=64)
    p.add_argument("--seconds", type=int, default=10, help="per measured run (default 10)")
    p.add_argument("--rounds", type=int, default=2)
    return p.parse_args(argv)


def cpu_ticks(pid):
    with open("/proc/{}/stat".format(pid)) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def write_calls(pid):
    with open("/proc/{}/io".format(pid)) as f:
        for line in f:
            if line.startswith("syscw:"):
                return int(line.split()[1])
    return 0


def to_ms(text):
    m = re.match(r"([\d.]+)(us|ms|s)$", text)
    if not m:
        return float("nan")
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
    return float(m.group(1)) * scale


def wrk(url, connections, seconds):
    out = subprocess.run(["wrk", "-t", "2", "-c", str(connections), "-d", "{}s".format(seconds),
                          "--latency", url], check=True, capture_output=True, text=True).stdout
    fig = {"rps": float("nan"), "p50": float("nan"), "p99": float("nan"),
           "max": float("nan"), "total": 0, "errors": ""}
    for line in out.splitlines():
        parts = line.split()
        if line.strip().startswith("Latency") and len(parts) >= 4 and "Distribution" not in line:
            fig["max"] = to_ms(parts[3])
        elif parts[:1] == ["50%"]:
            fig["p50"] = to_ms(parts[1])
        elif parts[:1] == ["99%"]:
            fig["p99"] = to_ms(parts[1])
        elif line.startswith("Requests/sec:"):
            fig["rps"] = float(parts[1])
        elif " requests in " in line:
            fig["total"] = int(parts[0])
        elif line.strip().startswith("Socket errors:"):
            fig["errors"] = line.strip()
    return fig


def wait_port(url, timeout=30):
    def up():
        try:
            urllib.request.urlopen(url, timeout=2).read()
            return True
        except urllib.error.HTTPError:
            return True  # any answer: the server is up
        except OSError:
            return False
    return wall_bench.wait_for(up, timeout)


def stop(proc, grace=10):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def measure(proc, url, args):
    if not wait_port(url):
        stop(proc)
        raise SystemExit("{} did not answer on {}".format(proc.args[0], url))
    wrk(url, args.connections, 2)  # warm-up: connections, caches, the log file's first pages
    before, writes = cpu_ticks(proc.pid), write_calls(proc.pid)
    fig = wrk(url, args.connections, args.seconds)
    total = fig["total"] or float("nan")
    fig["cpu_us"] = (cpu_ticks(proc.pid) - before) / TICKS / total * 1e6
    fig["writes"] = (write_calls(proc.pid) - writes) / total
    return fig


def run_wall(build, args, env):
    bin_dir = os.path.join(os.path.abspath(build), "bin")
    launch = {"winnum": 4, "hp_port": args.port, "x": 0, "y": 0, "w": 1280, "h": 720,
              "plateform": []}
    arg = "monitor://" + urllib.parse.quote(json.dumps(launch, separators=(",", ":")), safe="")
    e = dict(os.environ)
    e.update(env)
    wall = subprocess.Popen([os.path.join(bin_dir, "Lumigrid"), arg], cwd=bin_dir, env=e,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    url = "http://127.0.0.1:{}".format(args.port)
    try:
        fig = measure(wall, url + ROUTE, args)
        try:
            urllib.request.urlopen(urllib.request.Request(url + "/api/v1/closeexe",
                                                          method="POST", data=b""),
                                   timeout=5).read()
            wall.wait(15)
        except (OSError, subprocess.TimeoutExpired):
            pass
    finally:
        stop(wall)
    return fig


def run_layer(build, args):
    bin_dir = os.path.join(os.path.abspath(build), "bin")
    port = args.port + 1
    server = subprocess.Popen([os.path.join(bin_dir, "http_bench"), "--port", str(port),
                               "--log", "off"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return measure(server, "http://127.0.0.1:{}{}".format(port, ROUTE), args)
    finally:
        stop(server)


def row(name, fig):
    print("{:<34} {:>10.0f} {:>9.2f} {:>9.2f} {:>10.2f} {:>9.1f} {:>8.1f}  {}".format(
        name, fig["rps"], fig["p50"], fig["p99"], fig["max"], fig["cpu_us"], fig["writes"],
        fig["errors"]))


def main(argv):
    args = parse_args(argv)
    builds = [("this", args.build_dir)]
    if args.baseline_build:
        builds.insert(0, ("baseline", args.baseline_build))
    bench = wall_bench.Bench(argparse.Namespace(build_dir=args.build_dir, display=args.display,
                                                port=args.port))
    print("{} cores; load average {:.2f} {:.2f} {:.2f} at the start; {} connections, {} s "
          "per run, route {}".format(os.cpu_count(), *os.getloadavg(), args.connections,
                                     args.seconds, ROUTE))
    print("{:<34} {:>10} {:>9} {:>9} {:>10} {:>9} {:>8}".format(
        "server", "requests/s", "p50 ms", "p99 ms", "longest ms", "cpu us/req", "writes/req"))
    try:
        bench.start_xvfb()
        for r in range(args.rounds):
            for name, build in builds:
                row("{} wall (round {})".format(name, r + 1), run_wall(build, args, bench.env))
            for name, build in builds:
                row("{} HTTP layer (round {})".format(name, r + 1), run_layer(build, args))
    finally:
        for p in reversed(bench.procs):
            p.stop()
    print("load average {:.2f} {:.2f} {:.2f} at the end".format(*os.getloadavg()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
