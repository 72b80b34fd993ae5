#!/usr/bin/python3
"""Camera control benchmark: how fast a control route reaches the camera, and the wall under a
stream of moves and stops.

Starts a private Xvfb, the RTSP test camera and the ONVIF test camera on one loopback address,
and a real Lumigrid playing one cell of that camera with its camera control. Then:
- one move (the first command: the wall learns the camera's clock, services and profiles);
- --sequential moves and stops one after another: the reply time of each (a reply leaves only
  once the camera has answered, so it bounds the route -> camera time from above);
- --clients clients each sending --pairs moves and stops at once: every reply must be
  {"result":1}; the GUI thread's worst lateness from /api/v1/status afterwards.
Prints the figures; never run by CTest. Run as root after building Lumigrid and TQ:
    bench/ptz/ptz_bench.py --build-dir build
or: cmake --build build --target run_ptz_bench
"""

import argparse
import json
import os
import statistics
import sys
import threading
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "wall"))
import wall_bench  # noqa: E402

ONVIF_CAMERA = os.path.join(ROOT, "tests", "fixtures", "onvif_camera.py")


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    p.add_argument("--display", type=int, default=93)
    # Entries of tests/fixtures/LuTestNet.h, kept free of tests.
    p.add_argument("--address", default="127.0.0.84")
    p.add_argument("--onvif-port", type=int, default=37150)
    p.add_argument("--port", type=int, default=37151)
    p.add_argument("--sequential", type=int, default=100)
    p.add_argument("--clients", type=int, default=4)
    p.add_argument("--pairs", type=int, default=50, help="moves and stops per client")
    return p.parse_args(argv)


def request(port, target, timeout=10):
    t0 = time.monotonic()
    with urllib.request.urlopen("http://127.0.0.1:{}{}".format(port, target),
                                timeout=timeout) as r:
        body = r.read().decode()
    return time.monotonic() - t0, body


def request_any(port, target):
    try:
        return request(port, target)
    except urllib.error.HTTPError as e:
        return 0.0, e.read().decode()
    except OSError as e:
        return 0.0, str(e)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def main(argv):
    args = parse_args(argv)
    bench = wall_bench.Bench(argparse.Namespace(build_dir=args.build_dir, display=args.display,
                                                port=args.port, seconds=0, warmup=0))
    try:
        bench.start_xvfb()
        bench.start_camera(args.address, "640x360", 500, 1)
        onvif = wall_bench.Proc(["/usr/bin/python3", ONVIF_CAMERA, "--address", args.address,
                                 "--port", str(args.onvif_port), "--user", "operator",
                                 "--password", "bench-control", "--lifetime", "900"])
        bench.procs.append(onvif)
        if not wall_bench.wait_for(lambda: any("READY" in l for _, l in onvif.snapshot()), 30):
            raise SystemExit("the ONVIF camera did not start")
        channel = {"dev_type": 1, "ip": args.address, "port": 554, "user": "admin",
                   "pwd": "bench", "channel": 1, "name": "camera", "win": 0,
                   "onvif_port": args.onvif_port, "onvif_user": "operator",
                   "onvif_pwd": "bench-control"}
        launch = {"winnum": 1, "hp_port": args.port, "x": 0, "y": 0, "w": 960, "h": 540,
                  "plateform": [channel]}
        arg = "monitor://" + urllib.parse.quote(json.dumps(launch, separators=(",", ":")),
                                                safe="")
        wall = wall_bench.Proc([os.path.join(bench.bin, "Lumigrid"), arg], env=bench.env,
                               cwd=bench.bin)
        bench.procs.append(wall)

        def playing():
            try:
                _, body = request(args.port, "/api/v1/status", timeout=2)
                cells = json.loads(body).get("windows", [])
                return any(c.get("state") == "playing" for c in cells)
            except (OSError, ValueError):
                return False

        if not wall_bench.wait_for(playing, 60):
            raise SystemExit("the wall's cell did not play")

        first, body = request(args.port, "/api/v1/start/ptzcontrol/right/3?win=0")
        if body != '{"result":1}':
            raise SystemExit("first move failed: " + body)
        times = []
        for i in range(args.sequential):
            target = ("/api/v1/start/ptzcontrol/up/5?win=0" if i % 2 == 0
                      else "/api/v1/stop/ptzcontrol?win=0")
            took, body = request(args.port, target)
            if body != '{"result":1}':
                raise SystemExit("{} failed: {}".format(target, body))
            times.append(took * 1000)

        wrong = []
        done = []

        def client(n):
            for i in range(args.pairs):
                for target in ("/api/v1/start/ptzcontrol/left/{}?win=0".format(1 + (n + i) % 9),
                               "/api/v1/stop/ptzcontrol?win=0"):
                    took, body = request_any(args.port, target)
                    done.append(took * 1000)
                    if body != '{"result":1}':
                        wrong.append((target, body))

        t0 = time.monotonic()
        threads = [threading.Thread(target=client, args=(n,)) for n in range(args.clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        burst_s = time.monotonic() - t0
        # The status route gives the worst lateness of the last completed 10-s window of the
        # GUI heartbeat: read it until a window that covers the whole burst has completed.
        lateness = 0
        while time.monotonic() < t0 + 21:
            _, body = request(args.port, "/api/v1/status")
            lateness = max(lateness, json.loads(body).get("gui_lateness_ms_max", 0))
            time.sleep(1)

        print("camera control through a real wall (ONVIF test camera on {})".format(
            args.address))
        print("first command (learns the camera)          {:8.1f} ms".format(first * 1000))
        print("{} moves and stops in a row: median {:.1f} ms, p90 {:.1f} ms, longest {:.1f} ms"
              .format(len(times), statistics.median(times), percentile(times, 90), max(times)))
        print("{} clients x {} moves and stops at once: {} requests in {:.2f} s, median {:.1f} ms,"
              " longest {:.1f} ms, wrong replies {}".format(
                  args.clients, args.pairs, len(done), burst_s, statistics.median(done),
                  max(done), len(wrong)))
        print("GUI thread's worst lateness over the burst (heartbeat, status route): {} ms".format(
            lateness))
        for target, body in wrong[:5]:
            print("  wrong: {} -> {}".format(target, body))
        wall.stop()
        return 1 if wrong else 0
    finally:
        bench.cleanup()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
