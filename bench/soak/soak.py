#!/usr/bin/python3
"""Soak benchmark: a 4x4 Lumigrid wall plays 16 channels of the loopback test camera for a
long time while a load generator drives the control API and the camera is restarted now and
then (and, with --camera-freeze, stopped dead with SIGSTOP for a while in between). Prints memory, open files and threads of the wall process after warm-up and at the end
(and samples in between), pictures shown, requests answered and stream reconnections, and
checks the targets: RSS growth under 5 % after warm-up, no growth of open files or threads,
every request answered as expected.

The wall runs from a private copy of the program directory (captures land there, not in the
build tree). Needs an X display (run_soak.sh provides one).
"""

import argparse
import http.client
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CAMERA_SCRIPT = os.path.join(ROOT, "tests", "fixtures", "rtsp_camera.py")
NOT_FOUND_PAGE = ("<html><head><title>404 Not Found</title></head><body><center>"
                  "<h1>404 Not Found</h1></center></body></html>")
STATUS_FAILED = {"msg": "获取监控状态失败", "result": 0}
SUCCESS = {"result": 1}


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    p.add_argument("--clip-dir", help="camera clip cache (default BUILD/test-clips)")
    p.add_argument("--duration", type=float, default=1800,
                   help="s of load, warm-up included (default 1800); the quiet moments for the "
                   "reference and end samples and the start come on top")
    p.add_argument("--warmup", type=float, default=300,
                   help="s before the reference sample (default 300)")
    p.add_argument("--camera-restart", type=float, default=300,
                   help="s between camera restarts, first one after half of it (default 300)")
    p.add_argument("--camera-down", type=float, default=3, help="s the camera stays away")
    p.add_argument("--camera-freeze", type=float, default=0,
                   help="s between camera freezes (SIGSTOP: connections stay, nothing answers), "
                        "first one after half of it; 0 (default) never")
    p.add_argument("--freeze-for", type=float, default=60, help="s a freeze lasts (default 60)")
    p.add_argument("--query-rate", type=float, default=2, help="queries per second (default 2)")
    p.add_argument("--control-rate", type=float, default=0.2,
                   help="control actions per second (default 0.2)")
    p.add_argument("--answer-limit", type=float, default=120,
                   help="s a request may wait for its answer before it counts as unanswered")
    p.add_argument("--sample-every", type=float, default=60, help="s between samples")
    p.add_argument("--size", default="640x360",
                   help="camera picture size (default 640x360, more than a 4x4 cell needs)")
    p.add_argument("--fps", type=int, default=25)
    # The defaults are entries of tests/fixtures/LuTestNet.h, which keeps the tests off them.
    p.add_argument("--camera-ip", default="127.0.0.70")
    p.add_argument("--api-ip", default="127.0.0.71", help="address the load generator calls")
    p.add_argument("--api-port", type=int, default=36000)
    p.add_argument("--wall", default="0,0,1280,720", help="x,y,w,h of the wall")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--keep", action="store_true", help="keep the run directory")
    return p.parse_args(argv)


def log(msg):
    print("[{:7.1f}] {}".format(time.monotonic() - T0, msg), flush=True)


T0 = time.monotonic()


class Camera:
    def __init__(self, args, run_dir):
        self.args = args
        self.run_dir = run_dir
        self.proc = None
        self.starts = 0

    def start(self):
        self.starts += 1
        path = os.path.join(self.run_dir, "camera-{}.log".format(self.starts))
        out = open(path, "w")
        self.proc = subprocess.Popen(
            [sys.executable, CAMERA_SCRIPT, "--address", self.args.camera_ip, "--channels", "16",
             "--size", self.args.size, "--fps", str(self.args.fps),
             "--clip-dir", self.args.clip_dir],
            stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        out.close()
        deadline = time.monotonic() + 300  # the first start may encode the clip
        while time.monotonic() < deadline:
            with open(path) as f:
                if "READY" in f.read():
                    return
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        raise RuntimeError("test camera did not start, see " + path)

    def stop(self):
        if self.proc is None:
            return
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc = None


def channel(args, n):
    return {"dev_type": 1, "ip": args.camera_ip, "port": 554, "user": "admin",
            "pwd": "soak", "channel": n, "name": "camera {}".format(n)}


def all_channels(args):
    """Channel n in window n-1. Without "win" the wall would go on from its cursor, and the
    load generator checks captures against this mapping."""
    chans = [channel(args, n) for n in range(1, 17)]
    for k, ch in enumerate(chans):
        ch["win"] = k
    return chans


def make_wall_dir(build_dir, run_dir):
    """A private program directory: the binary copied (its directory is where it keeps its
    files), libraries, plug-ins and skins linked."""
    bin_dir = os.path.join(build_dir, "bin")
    wall = os.path.join(run_dir, "wall")
    os.makedirs(os.path.join(wall, "resources"))
    shutil.copy2(os.path.join(bin_dir, "Lumigrid"), wall)
    for name in os.listdir(bin_dir):
        if name.endswith(".so") or ".so." in name:
            os.symlink(os.path.join(bin_dir, name), os.path.join(wall, name))
    os.symlink(os.path.join(bin_dir, "devplugins"), os.path.join(wall, "devplugins"))
    res = os.path.join(bin_dir, "resources")
    for name in os.listdir(res):
        src = os.path.join(res, name)
        if os.path.isdir(src):
            os.symlink(src, os.path.join(wall, "resources", name))
        else:
            shutil.copy2(src, os.path.join(wall, "resources", name))
    return wall


class Api:
    """One control API exchange per call; returns (status, body) or raises."""

    def __init__(self, args):
        self.host = args.api_ip
        self.port = args.api_port
        self.limit = args.answer_limit

    def call(self, method, path, body=None, timeout=None):
        conn = http.client.HTTPConnection(self.host, self.port, timeout=timeout or self.limit,
                                          source_address=(self.host, 0))
        try:
            data = None if body is None else json.dumps(body).encode()
            conn.request(method, path, body=data)
            resp = conn.getresponse()
            return resp.status, resp.read().decode("utf-8", "replace")
        finally:
            conn.close()


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.sent = 0
        self.answered = 0
        self.unexpected = 0
        self.unanswered = 0
        self.captures_with_picture = 0
        self.captures_not_playing = 0
        self.captures_hidden = 0
        self.by_kind = {}
        self.problems = []
        self.latencies = []

    def record(self, kind, ok, answered, detail="", latency=None):
        with self.lock:
            self.sent += 1
            if latency is not None:
                self.latencies.append(latency)
            sent, good = self.by_kind.get(kind, (0, 0))
            self.by_kind[kind] = (sent + 1, good + (1 if ok else 0))
            if answered:
                self.answered += 1
            else:
                self.unanswered += 1
            if answered and not ok:
                self.unexpected += 1
            if not ok and len(self.problems) < 30:
                self.problems.append("{}: {}".format(kind, detail))
                log("request problem: {}: {}".format(kind, detail))


def json_of(body):
    try:
        return json.loads(body)
    except ValueError:
        return None


class Load:
    """Two clients: one asks questions (status, captures, routes that answer not found), one
    changes things (plays a cell, header, toolbar, margins, move/resize, window count, replace
    everything, stop everything and play again). Both keep a bounded rate and check every
    answer. Pausing waits for the current exchange and leaves the wall as it started."""

    def __init__(self, args, api, stats):
        self.args = args
        self.api = api
        self.stats = stats
        self.rng = random.Random(args.seed)
        self.running = threading.Event()
        self.quit = threading.Event()
        self.idle = [threading.Event(), threading.Event()]
        x, y, w, h = (int(v) for v in args.wall.split(","))
        self.rect = (x, y, w, h)
        # Windows from this id on are hidden by a smaller window count. While a change is on
        # its way the smaller of the two counts holds.
        self.visible = 16
        self.threads = [threading.Thread(target=self._loop, args=(0, self._query), daemon=True),
                        threading.Thread(target=self._loop, args=(1, self._control), daemon=True)]

    def start(self):
        for t in self.threads:
            t.start()

    def resume(self):
        self.running.set()

    def pause(self):
        self.running.clear()
        for e in self.idle:
            e.wait()

    def stop(self):
        self.quit.set()
        self.running.set()
        for t in self.threads:
            t.join()

    def _loop(self, index, action):
        rate = self.args.query_rate if index == 0 else self.args.control_rate
        rng = random.Random(self.args.seed * 10 + index)
        while not self.quit.is_set():
            self.idle[index].set()
            self.running.wait()
            if self.quit.is_set():
                break
            self.idle[index].clear()
            if not self.running.is_set():
                continue
            started = time.monotonic()
            action(rng)
            left = 1.0 / rate - (time.monotonic() - started)
            if left > 0:
                time.sleep(left)
        self.idle[index].set()

    def exchange(self, kind, method, path, check, body=None):
        began = time.monotonic()
        try:
            status, text = self.api.call(method, path, body)
        except (OSError, http.client.HTTPException) as e:
            self.stats.record(kind, False, False, "{} {}: no answer after {:.1f} s: {!r}".format(
                method, path, time.monotonic() - began, e))
            return None
        why = check(status, text)
        self.stats.record(kind, why is None, True,
                          "{} {} -> {} {!r}: {}".format(method, path, status, text[:120], why),
                          time.monotonic() - began)
        return status, text

    # Expected answers; each returns None when the answer is right, else why not.
    @staticmethod
    def expect_success(status, text):
        if status == 200 and json_of(text) == SUCCESS:
            return None
        return "expected 200 {\"result\":1}"

    @staticmethod
    def expect_not_found(status, text):
        if status == 404 and text == NOT_FOUND_PAGE:
            return None
        return "expected 404 page"

    @staticmethod
    def expect_status(status, text):
        if (status, json_of(text)) in ((200, SUCCESS), (400, STATUS_FAILED)):
            return None
        return "expected a status answer"

    def expect_capture(self, index):
        def check(status, text):
            doc = json_of(text)
            if status != 200 or not isinstance(doc, dict):
                return "expected 200 with a JSON object"
            if doc == {}:
                with self.stats.lock:
                    self.stats.captures_not_playing += 1
                return None
            if index < 0 and doc == {"result": "Not Find win id"}:
                return None
            # A hidden window has no picture to give.
            if index >= self.visible and doc == {"channel": index + 1, "result": ""}:
                with self.stats.lock:
                    self.stats.captures_hidden += 1
                return None
            pic = doc.get("result")
            if not isinstance(pic, str) or len(pic) < 100:
                return "expected a picture"
            if index >= 0 and doc.get("channel") != index + 1:
                return "expected channel {}".format(index + 1)
            with self.stats.lock:
                self.stats.captures_with_picture += 1
            return None
        return check

    def _query(self, rng):
        r = rng.random()
        if r < 0.4:
            k = rng.randrange(16)
            self.exchange("capture", "GET", "/api/v1/capture/{}".format(k), self.expect_capture(k))
        elif r < 0.5:
            self.exchange("capture current", "GET", "/api/v1/capture", self.expect_capture(-1))
        elif r < 0.8:
            self.exchange("status", "GET", "/api/v1/login/status", self.expect_status)
        elif r < 0.9:
            self.exchange("test route", "GET", "/api/v1/test", self.expect_not_found)
        else:
            d = rng.choice(["up", "down", "left", "right", "zoonin", "zoonout"])
            self.exchange("ptz", "POST", "/api/v1/start/ptzcontrol/{}/{}".format(
                d, rng.randrange(1, 10)), self.expect_not_found)

    def set_win_num(self, n):
        self.visible = min(self.visible, n)
        self.exchange("winnum", "GET", "/api/v1/winnum/{}".format(n), self.expect_success)
        self.visible = n

    def play_cell(self, k, kind):
        ch = channel(self.args, k + 1)
        ch["win"] = k
        self.exchange(kind, "POST", "/api/v1/play", self.expect_success, {"plateform": [ch]})

    def play_all(self):
        self.exchange("play all", "POST", "/api/v1/play", self.expect_success,
                      {"plateform": all_channels(self.args)})

    def restore(self):
        x, y, w, h = self.rect
        self.set_win_num(16)
        for kind, path in (("title", "/api/v1/title/1"),
                           ("toolbar", "/api/v1/toolbar/1"), ("margins", "/api/v1/margins/0"),
                           ("csize", "/api/v1/csize/{}/{}/{}/{}".format(x, y, w, h))):
            self.exchange(kind, "GET", path, self.expect_success)

    def _control(self, rng):
        r = rng.random()
        x, y, w, h = self.rect
        if r < 0.30:
            self.play_cell(rng.randrange(16), "play cell")
        elif r < 0.45:
            self.exchange("title", "GET", "/api/v1/title/{}".format(rng.randrange(2)),
                          self.expect_success)
        elif r < 0.60:
            self.exchange("toolbar", "GET", "/api/v1/toolbar/{}".format(rng.randrange(2)),
                          self.expect_success)
        elif r < 0.70:
            self.exchange("margins", "GET", "/api/v1/margins/{}".format(rng.randrange(9)),
                          self.expect_success)
        elif r < 0.82:
            if rng.random() < 0.5:
                path = "/api/v1/csize/{}/{}/{}/{}".format(x, y, w, h)
            else:
                path = "/api/v1/csize/{}/{}/{}/{}".format(x + 40, y + 30, w - 200, h - 120)
            self.exchange("csize", "GET", path, self.expect_success)
        elif r < 0.94:
            self.set_win_num(rng.choice([1, 4, 9, 16]))
        elif r < 0.97:
            # Replace fits the window count to the 16 channels.
            self.exchange("replace all", "POST", "/api/v1/replace", self.expect_success,
                          {"plateform": all_channels(self.args)})
            self.visible = 16
        else:
            self.exchange("stop all", "GET", "/api/v1/close", self.expect_success)
            self.play_all()


def cpu_seconds(pid):
    with open("/proc/{}/stat".format(pid)) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def sample(pid):
    with open("/proc/{}/status".format(pid)) as f:
        status = f.read()
    rss = int(re.search(r"VmRSS:\s+(\d+)", status).group(1))
    threads = int(re.search(r"Threads:\s+(\d+)", status).group(1))
    fds = len(os.listdir("/proc/{}/fd".format(pid)))
    return {"rss_kib": rss, "fds": fds, "threads": threads}


def fmt(s):
    return "RSS {:.1f} MiB, {} open fds, {} threads".format(s["rss_kib"] / 1024, s["fds"],
                                                            s["threads"])


def idle_windows(api):
    idle = []
    for k in range(16):
        try:
            status, text = api.call("GET", "/api/v1/capture/{}".format(k))
        except (OSError, http.client.HTTPException):
            idle.append(k)
            continue
        doc = json_of(text)
        if status != 200 or not isinstance(doc, dict) or doc.get("channel") != k + 1:
            idle.append(k)
    return idle


def ensure_playing(load, label, limit=900, retry_every=90):
    """Waits until all 16 windows play. A window whose start failed stays idle (on a busy
    machine an open can time out), so after a while the idle ones are asked to play again,
    as a client would."""
    began = time.monotonic()
    next_retry = began + retry_every
    while True:
        idle = idle_windows(load.api)
        now = time.monotonic()
        if not idle:
            return True
        if now - began > limit:
            log("{}: windows {} still not playing".format(label, idle))
            return False
        if now >= next_retry:
            log("{}: asking windows {} to play again".format(label, idle))
            for k in idle:
                load.play_cell(k, "replay")
            next_retry = now + retry_every
        time.sleep(2)


def settle(api, load, pid, stats, label):
    """Quiet moment for a comparable sample: no requests, the wall as it started, all 16
    windows playing, then open files and threads unchanged for a while (idle pool threads of
    Qt expire after 30 s)."""
    load.pause()
    load.restore()
    ensure_playing(load, label)
    quiet_since = time.monotonic()
    last = sample(pid)
    stable_since = time.monotonic()
    while True:
        time.sleep(2)
        s = sample(pid)
        if (s["fds"], s["threads"]) != (last["fds"], last["threads"]):
            stable_since = time.monotonic()
        last = s
        now = time.monotonic()
        if now - quiet_since >= 40 and now - stable_since >= 10:
            break
        if now - quiet_since >= 120:
            break
    log("{} sample: {}".format(label, fmt(last)))
    return last


def clean_captures(wall_dir):
    d = os.path.join(wall_dir, "cache", "imgs")
    if os.path.isdir(d):
        for name in os.listdir(d):
            try:
                os.unlink(os.path.join(d, name))
            except OSError:
                pass


def parse_log(path):
    text = open(path, encoding="utf-8", errors="replace").read()
    # Every player says what it did when it stops; the wall stops them all when it closes.
    stopped = re.findall(r"player stopped:? (\d+) pictures decoded, (\d+) presented, "
                         r"(\d+) decode errors, (\d+) reopens", text)
    extra = re.findall(r"player stopped:? .*?(\d+) packets received, (\d+) dropped late, "
                       r"(\d+) not drawn while hidden", text)
    return {
        "dropped_late": sum(int(e[1]) for e in extra),
        "not_drawn_hidden": sum(int(e[2]) for e in extra),
        "player_stops": len(stopped),
        "decoded": sum(int(s[0]) for s in stopped),
        "presented": sum(int(s[1]) for s in stopped),
        "decode_errors": sum(int(s[2]) for s in stopped),
        "reopens_counted": sum(int(s[3]) for s in stopped),
        "reopened_lines": len(re.findall(r"stream reopened after", text)),
        "silence_lines": len(re.findall(r"no data for \d+ ms, reopening", text)),
        "gui_lateness_ms": [int(v) for v in
                            re.findall(r"gui heartbeat: worst lateness (-?\d+) ms", text)],
    }


def on_term(_sig, _frame):
    raise SystemExit(143)


def main(argv):
    args = parse_args(argv)
    signal.signal(signal.SIGTERM, on_term)
    args.build_dir = os.path.abspath(args.build_dir)
    if not args.clip_dir:
        args.clip_dir = os.path.join(args.build_dir, "test-clips")
    if not os.path.exists(os.path.join(args.build_dir, "bin", "Lumigrid")):
        print("no Lumigrid in {}/bin; build first".format(args.build_dir), file=sys.stderr)
        return 2
    if args.warmup >= args.duration:
        print("--warmup must be shorter than --duration", file=sys.stderr)
        return 2
    run_dir = tempfile.mkdtemp(prefix="lu-soak.")
    wall_dir = make_wall_dir(args.build_dir, run_dir)
    camera = Camera(args, run_dir)
    wall = None
    load = None
    wall_log = os.path.join(run_dir, "lumigrid.log")
    api = Api(args)
    stats = Stats()
    ok = False
    try:
        log("run directory {}".format(run_dir))
        log("camera: 16 channels {} at {} fps on {}".format(args.size, args.fps, args.camera_ip))
        camera.start()
        x, y, w, h = (int(v) for v in args.wall.split(","))
        launch = {"winnum": 16, "hp_port": args.api_port, "x": x, "y": y, "w": w, "h": h,
                  "plateform": all_channels(args)}
        param = "monitor://" + urllib.parse.quote(json.dumps(launch, separators=(",", ":")),
                                                  safe="")
        out = open(wall_log, "w")
        wall = subprocess.Popen([os.path.join(wall_dir, "Lumigrid"), param], cwd=wall_dir,
                                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        out.close()
        # Generous limits: on a busy machine a niced wall starts slowly.
        deadline = time.monotonic() + 300
        while True:
            try:
                if api.call("GET", "/api/v1/test", timeout=5)[0] == 404:
                    break
            except (OSError, http.client.HTTPException):
                pass
            if wall.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("Lumigrid did not come up, see " + wall_log)
            time.sleep(0.2)
        wall_up = time.monotonic()
        log("wall up, pid {}, control API {}:{}".format(wall.pid, args.api_ip, args.api_port))
        load = Load(args, api, stats)
        if not ensure_playing(load, "start"):
            raise RuntimeError("the 16 windows did not all start, see " + wall_log)
        log("all 16 windows playing: {}".format(fmt(sample(wall.pid))))

        cpu_at_start = cpu_seconds(wall.pid)
        load_start = os.getloadavg()
        load.start()
        load.resume()
        start = time.monotonic()
        next_restart = start + args.camera_restart / 2
        next_freeze = start + args.camera_freeze / 2 if args.camera_freeze > 0 else float("inf")
        frozen_until = None
        freezes = 0
        next_sample = start + args.sample_every
        baseline = None
        samples = []
        end = start + args.duration
        while time.monotonic() < end:
            now = time.monotonic()
            if baseline is None and now - start >= args.warmup:
                baseline = settle(api, load, wall.pid, stats, "after warm-up")
                samples.append((time.monotonic() - start, baseline))
                # The quiet moment does not count as load time.
                end = time.monotonic() + args.duration - args.warmup
                clean_captures(wall_dir)
                load.resume()
                continue
            if frozen_until is not None and now >= frozen_until:
                camera.proc.send_signal(signal.SIGCONT)
                frozen_until = None
                log("camera thawed")
                continue
            if (frozen_until is None and now >= next_freeze and
                    end - now > args.freeze_for + 60):
                freezes += 1
                log("camera freeze {} ({} s)".format(freezes, args.freeze_for))
                camera.proc.send_signal(signal.SIGSTOP)
                frozen_until = now + args.freeze_for
                next_freeze += args.camera_freeze
                continue
            # The last restart leaves time for the streams to come back before the end.
            if frozen_until is None and now >= next_restart and end - now > 60:
                log("camera restart {} (down {} s)".format(camera.starts, args.camera_down))
                camera.stop()
                time.sleep(args.camera_down)
                camera.start()
                next_restart += args.camera_restart
                continue
            if now >= next_sample:
                s = sample(wall.pid)
                samples.append((now - start, s))
                with stats.lock:
                    log("sample: {}; requests {} sent, {} answered".format(
                        fmt(s), stats.sent, stats.answered))
                clean_captures(wall_dir)
                next_sample += args.sample_every
                if next_sample <= now:
                    next_sample = now + args.sample_every
                continue
            if wall.poll() is not None:
                raise RuntimeError("Lumigrid ended during the run, see " + wall_log)
            time.sleep(0.5)
        final = settle(api, load, wall.pid, stats, "end")
        load.stop()
        load = None
        played = time.monotonic() - start
        cpu = cpu_seconds(wall.pid) - cpu_at_start
        load_end = os.getloadavg()

        status, text = api.call("POST", "/api/v1/closeexe")
        close_ok = status == 200 and json_of(text) == {"result": 0}
        try:
            code = wall.wait(60)
        except subprocess.TimeoutExpired:
            code = None
        wall_life = time.monotonic() - wall_up
        wall = None if code is not None else wall
        figures = parse_log(wall_log)

        print()
        print("=== Soak figures ({:.0f} s, 4x4 wall, 16 x {} at {} fps) ===".format(
            played, args.size, args.fps))
        print("  wall process CPU: {:.0f} s in {:.0f} s ({:.0f} % of one core); machine load "
              "average {:.1f} at the start, {:.1f} at the end".format(
                  cpu, played, 100 * cpu / played, load_start[1], load_end[1]))
        for t, s in samples:
            print("  t={:6.0f} s  {}".format(t, fmt(s)))
        print("  after warm-up: {}".format(fmt(baseline)))
        print("  end:           {}".format(fmt(final)))
        growth = 100.0 * (final["rss_kib"] - baseline["rss_kib"]) / baseline["rss_kib"]
        print("  pictures shown: {} ({} decoded, {} decode errors) in {} player runs; "
              "{:.1f} per window and second over the wall's {:.0f} s".format(
                  figures["presented"], figures["decoded"], figures["decode_errors"],
                  figures["player_stops"], figures["presented"] / 16.0 / wall_life, wall_life))
        if figures["dropped_late"] or figures["not_drawn_hidden"]:
            print("  pictures not drawn: {} dropped as late, {} while the window was hidden".format(
                figures["dropped_late"], figures["not_drawn_hidden"]))
        print("  camera restarts: {}; freezes: {} of {:.0f} s; stream reconnections: {} "
              "(silences noticed: {})".format(camera.starts - 1, freezes, args.freeze_for,
                                              figures["reopened_lines"],
                                              figures["silence_lines"]))
        if figures["gui_lateness_ms"]:
            late = figures["gui_lateness_ms"]
            print("  GUI lateness (worst of each 10 s): median {} ms, worst {} ms over {} spans"
                  .format(sorted(late)[len(late) // 2], max(late), len(late)))
        print("  requests: {} sent, {} answered, {} unexpected answers, {} unanswered".format(
            stats.sent, stats.answered, stats.unexpected, stats.unanswered))
        lat = sorted(stats.latencies)
        if lat:
            print("  answer time: median {:.3f} s, 99th percentile {:.3f} s, longest {:.3f} s "
                  "(limit {:.0f} s)".format(lat[len(lat) // 2], lat[int(len(lat) * 0.99)],
                                           lat[-1], args.answer_limit))
        print("  captures: {} with a picture, {} while the window was not playing, {} empty "
              "while the window was hidden".format(stats.captures_with_picture,
                                                   stats.captures_not_playing,
                                                   stats.captures_hidden))
        for kind in sorted(stats.by_kind):
            n, good = stats.by_kind[kind]
            print("    {:16s} {:6d} sent, {:6d} as expected".format(kind, n, good))
        print("  closeexe answered {} and the wall {}".format(
            "as expected" if close_ok else "UNEXPECTEDLY: {} {!r}".format(status, text),
            "exited with {}".format(code) if code is not None else "did NOT exit in 60 s"))
        checks = [
            ("RSS growth after warm-up {:+.2f} % (< 5 %)".format(growth), growth < 5.0),
            ("open fds {} -> {} (no growth)".format(baseline["fds"], final["fds"]),
             final["fds"] <= baseline["fds"]),
            ("threads {} -> {} (no growth)".format(baseline["threads"], final["threads"]),
             final["threads"] <= baseline["threads"]),
            ("every request answered as expected ({} of {})".format(
                stats.sent - stats.unexpected - stats.unanswered, stats.sent),
             stats.unanswered == 0 and stats.unexpected == 0 and close_ok),
            ("wall exited after closeexe", code == 0),
        ]
        for text, passed in checks:
            print("  {}  {}".format("PASS" if passed else "FAIL", text))
        ok = all(p for _, p in checks)
        print("SOAK {}".format("PASS" if ok else "FAIL"))
        if stats.problems:
            print("first problems:")
            for p in stats.problems:
                print("  " + p)
    finally:
        if load is not None:
            load.quit.set()
            load.running.set()
        if wall is not None and wall.poll() is None:
            wall.send_signal(signal.SIGTERM)
            try:
                wall.wait(10)
            except subprocess.TimeoutExpired:
                wall.kill()
                wall.wait()
        if camera.proc is not None:
            camera.proc.send_signal(signal.SIGCONT)  # a frozen camera cannot end otherwise
        camera.stop()
        if args.keep or not ok:
            print("logs kept in {}".format(run_dir))
        else:
            shutil.rmtree(run_dir, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
