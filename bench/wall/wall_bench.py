#!/usr/bin/python3
"""Wall benchmark: what a real Lumigrid wall costs per displayed picture, beside the anchors.

Starts a private Xvfb (1920x1080x24), the loopback RTSP test camera (720p25 and 1080p25
H.264 clips) and, one after another on the same cameras:
  - the FFmpeg decode-only floor: `ffmpeg -i URL -f null -`;
  - a real Lumigrid wall opened with a platform-form launch parameter, 1, 4, 9 and 16
    channels of 720p25 and 9 of 1080p25;
  - tuned ffplay (SDL software renderer, SDL_FRAMEBUFFER_ACCELERATION=0, scaled to the
    cell size by -vf scale) with as many windows as the largest walls;
and prints one table: CPU milliseconds per displayed frame (whole process, from /proc,
over a fixed window after warm-up), the ratio to the floor, frames sent/decoded/displayed
per second, memory per preview and the time from Play to the first picture.

The overload rows (overload1080: sixteen 1080p25 cameras at 4 Mbit/s, a key frame every 2 s,
on the 4x4 wall, sub-streams off; edge720: the 4x4 wall of 720p beside a load that takes part
of the cores) add a second table: each cell's decoded and shown rates, the median and slowest
shown rate, the GUI heartbeat's worst lateness, and (overload1080) how long each cell went on
getting new pictures after the camera was frozen (SIGSTOP): how far behind live it ran. Run
them pinned like the small machine they stand for (--cores 2,3: the bench, its cameras and
walls).

Run as root (the camera listens on port 554), after building Lumigrid and the plug-ins:
    bench/wall/wall_bench.py --build-dir build
or through CMake: cmake --build build --target run_wall_bench
"""

import argparse
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CAMERA = os.path.join(ROOT, "tests", "fixtures", "rtsp_camera.py")
TICK_MS = 1000.0 / os.sysconf("SC_CLK_TCK")
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") / 1024.0
FPS = 25

STATS_RE = re.compile(
    r"(\d+) pictures decoded, (\d+) presented, \d+ decode errors, \d+ reopens; "
    r"window (0x[0-9a-f]+): (\d+) packets received, (\d+) dropped late, (\d+) not drawn")
STOPPED_RE = re.compile(r"player stopped: (\d+) pictures decoded, (\d+) presented")
FIRST_RE = re.compile(r"first picture after (\d+) ms: \d+x\d+ drawn at (\d+)x(\d+)")
PROGRESS_RE = re.compile(r"^frame=(\d+)")
FFPLAY_FD_RE = re.compile(r"fd=\s*(\d+)")
HEARTBEAT_RE = re.compile(r"gui heartbeat: worst lateness (-?\d+) ms")
SKIPPED_RE = re.compile(r"(\d+) packets skipped undecoded")


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    p.add_argument("--seconds", type=int, default=20, help="measuring window (default 20)")
    p.add_argument("--warmup", type=float, default=4, help="seconds after the last first picture")
    p.add_argument("--display", type=int, default=92, help="Xvfb display number (default 92)")
    # The defaults are entries of tests/fixtures/LuTestNet.h, which keeps the tests off them.
    p.add_argument("--address-720", default="127.0.0.80")
    p.add_argument("--address-1080", default="127.0.0.81")
    p.add_argument("--address-1080-h265", default="127.0.0.86")
    p.add_argument("--address-2160", default="127.0.0.87")
    p.add_argument("--address-2160-h265", default="127.0.0.88")
    p.add_argument("--address-1080-sub", default="127.0.0.89")
    p.add_argument("--address-overload", default="127.0.0.95")
    p.add_argument("--port", type=int, default=37100, help="control API port of the walls")
    p.add_argument("--only", default="", help="comma-separated row names to run")
    p.add_argument("--rounds", type=int, default=1,
                   help="run the chosen rows this many times over, in turn (default 1)")
    p.add_argument("--before-build", default=None,
                   help="a build tree of the code to compare with: every Lumigrid row then runs "
                        "twice in turn, from there (rows marked 'before') and from --build-dir")
    p.add_argument("--cores", default="",
                   help="comma-separated CPUs the bench and everything it starts run on "
                        "(e.g. 2,3 for a 2-core machine)")
    p.add_argument("--edge-load", type=float, default=0.6,
                   help="share of a core the edge720 row's load takes from the wall (default 0.6)")
    p.add_argument("--overload-load", type=float, default=1.0,
                   help="share of a core the overload1080 row's load takes from the wall, for a "
                        "machine faster than the one the row stands for (default 1.0; 0: none)")
    p.add_argument("--group-nice", type=int, default=None,
                   help="run in a session of its own whose scheduling autogroup gets this nice "
                        "value (root only): on a machine shared with jobs niced to 10, -10 "
                        "restores the share plain nice values would give under autogroup "
                        "scheduling")
    return p.parse_args(argv)


class Proc:
    """A child in its own process group whose output lines are kept with their times."""

    def __init__(self, argv, env=None, cwd=None, keep_stderr=False, new_session=False):
        self.lines = []
        self.lock = threading.Lock()
        e = dict(os.environ)
        e.update(env or {})
        self.p = subprocess.Popen(argv, env=e, cwd=cwd, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT if keep_stderr else subprocess.DEVNULL,
                                  # A process group of its own, but the bench's session: with
                                  # autogroup scheduling a new session would get a CPU share of
                                  # its own, and each ffplay of a row would outweigh the one
                                  # Lumigrid process.
                                  preexec_fn=os.setsid if new_session else os.setpgrp)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        buf = b""
        while True:
            chunk = self.p.stdout.read1(65536)
            if not chunk:
                break
            buf += chunk
            # ffplay ends its status lines with \r.
            parts = re.split(rb"[\r\n]", buf)
            buf = parts.pop()
            now = time.monotonic()
            with self.lock:
                for part in parts:
                    if part:
                        self.lines.append((now, part.decode("utf-8", "replace")))

    def snapshot(self):
        with self.lock:
            return list(self.lines)

    def running(self):
        return self.p.poll() is None

    def stop(self, grace=5.0):
        if self.p.poll() is None:
            try:
                os.killpg(self.p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.p.wait(grace)
            except subprocess.TimeoutExpired:
                os.killpg(self.p.pid, signal.SIGKILL)
                self.p.wait()
        self.reader.join(2)


def cpu_ms(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/{}/stat".format(pid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError):
            pass
    return total * TICK_MS


def rss_mib(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/{}/statm".format(pid)) as f:
                total += int(f.read().split()[1]) * PAGE_KIB / 1024.0
        except OSError:
            pass
    return total


def wait_for(cond, timeout, step=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(step)
    return cond()


class Bench:
    def __init__(self, args):
        self.args = args
        self.bin = os.path.join(os.path.abspath(args.build_dir), "bin")
        # The capture, fill and control API benches build their own argument sets.
        before_build = getattr(args, "before_build", None)
        self.before_bin = (os.path.join(os.path.abspath(before_build), "bin")
                           if before_build else None)
        self.clip_dir = os.path.join(os.path.abspath(args.build_dir), "test-clips")
        self.display = ":{}".format(args.display)
        self.env = {"DISPLAY": self.display, "QT_QPA_PLATFORM": "xcb"}
        self.procs = []
        self.rows = []
        self.floor = {}
        self.cell = {}  # previews -> (w, h) of Lumigrid's video surface
        self.cell_rows = []  # the overload rows' figures per cell
        self.idle_rss = None
        self.idle_cpu = None

    # --- fixtures -----------------------------------------------------------------------

    def start_xvfb(self):
        sock = "/tmp/.X11-unix/X{}".format(self.args.display)
        if os.path.exists(sock):
            raise SystemExit("display {} is taken; pick another with --display".format(
                self.display))
        x = Proc(["Xvfb", self.display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"])
        self.procs.append(x)
        if not wait_for(lambda: os.path.exists(sock), 10):
            raise SystemExit("Xvfb did not start")

    def start_camera(self, address, size, bitrate, channels, codec="h264", sub_size=None):
        sub = ["--sub-size", sub_size] if sub_size else []
        cam = Proc(["/usr/bin/python3", CAMERA, "--address", address, "--channels", str(channels),
                    "--size", size, "--bitrate", str(bitrate), "--clip-dir", self.clip_dir,
                    "--codec", codec] + sub,
                   keep_stderr=True)
        self.procs.append(cam)
        if not wait_for(lambda: any("READY" in l for _, l in cam.snapshot()) or not cam.running(),
                        300):
            raise SystemExit("camera on {} did not start".format(address))
        if not cam.running():
            raise SystemExit("camera on {} failed: {}".format(
                address, "\n".join(l for _, l in cam.snapshot())))

    @staticmethod
    def url(address, channel):
        return "rtsp://{}:554/Streaming/Channels/{}01?transportmode=unicast".format(
            address, channel)

    # --- measuring ------------------------------------------------------------------------

    def window(self, pids):
        cpu0, t0 = cpu_ms(pids), time.monotonic()
        time.sleep(self.args.seconds)
        cpu1, t1 = cpu_ms(pids), time.monotonic()
        return t0, t1, cpu1 - cpu0, rss_mib(pids)

    def run_floor(self, name, address, threads=None):
        """The decode floor. |threads| 1 fixes one decoding thread; "auto" leaves FFmpeg's
        default and keeps the row out of the clip's reference."""
        opts = ["-threads", "1"] if threads == 1 else []
        ff = Proc(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostats", "-progress",
                   "pipe:1"] + opts + ["-i", self.url(address, 1), "-f", "null", "-"])
        self.procs.append(ff)

        def frames_at(t):
            n = 0
            for when, line in ff.snapshot():
                m = PROGRESS_RE.match(line)
                if m and when <= t:
                    n = int(m.group(1))
            return n

        wait_for(lambda: frames_at(time.monotonic()) > 0, 30)
        time.sleep(self.args.warmup)
        t0, t1, cpu, rss = self.window([ff.p.pid])
        time.sleep(0.7)  # progress lines come every 0.5 s
        frames = frames_at(t1) - frames_at(t0)
        ff.stop()
        per = cpu / frames if frames else float("nan")
        label = {None: "ffmpeg -f null", 1: "ffmpeg -threads 1"}.get(threads, "ffmpeg threads=auto")
        if threads in (None, 1):
            self.floor.setdefault(name, []).append(per)
        self.rows.append(dict(name=label, clip=name, n=1, cpu=per,
                              sent=FPS, decoded=frames / (t1 - t0), shown=None, mem=rss,
                              first=None))

    def launch_wall(self, previews, address, winnum=None, substream=False):
        channels = [{"dev_type": 1, "ip": address, "port": 554, "user": "admin", "pwd": "bench",
                     "channel": n, "name": "camera {}".format(n)} for n in range(1, previews + 1)]
        launch = {"winnum": winnum or max(previews, 1), "hp_port": self.args.port, "x": 0, "y": 0,
                  "w": 1920, "h": 1080, "plateform": channels}
        if substream:
            launch["substream"] = {"enabled": True, "max_cell_width": 960}
        arg = "monitor://" + urllib.parse.quote(json.dumps(launch, separators=(",", ":")), safe="")
        wall = Proc([os.path.join(self.bin, "Lumigrid"), arg], env=self.env, cwd=self.bin,
                    keep_stderr=True)
        self.procs.append(wall)
        return wall

    def close_wall(self, wall):
        try:
            req = urllib.request.Request(
                "http://127.0.0.1:{}/api/v1/closeexe".format(self.args.port), method="POST",
                data=b"")
            urllib.request.urlopen(req, timeout=5).read()
        except OSError:
            pass
        try:
            wall.p.wait(15)
        except subprocess.TimeoutExpired:
            pass
        wall.stop()

    def run_idle_wall(self):
        wall = self.launch_wall(0, self.args.address_720, winnum=16)
        port_up = lambda: subprocess.call(
            ["curl", "-s", "-o", "/dev/null", "http://127.0.0.1:{}/api/v1/test".format(
                self.args.port)]) == 0
        wait_for(port_up, 30)
        time.sleep(3)
        cpu0, t0 = cpu_ms([wall.p.pid]), time.monotonic()
        time.sleep(10)
        self.idle_cpu = (cpu_ms([wall.p.pid]) - cpu0) / (time.monotonic() - t0)
        self.idle_rss = rss_mib([wall.p.pid])
        self.close_wall(wall)

    def status(self):
        try:
            with urllib.request.urlopen("http://127.0.0.1:{}/api/v1/status".format(
                    self.args.port), timeout=5) as reply:
                return json.loads(reply.read().decode("utf-8"))
        except (OSError, ValueError):
            return None

    def measure_freeze(self, camera):
        """Freezes |camera| (SIGSTOP) and returns, per window, how long after that its last
        picture came; the camera goes on (SIGCONT) afterwards."""
        os.killpg(camera.p.pid, signal.SIGSTOP)
        frozen = time.monotonic()
        last = {}
        try:
            # Until no window has had a picture for 3 s (or 40 s passed): then the ages say
            # when each window's last picture came.
            def quiet():
                st = self.status()
                if not st:
                    return False
                now = time.monotonic()
                ages = {w["win"]: w.get("last_picture_age_ms") for w in st.get("windows", [])}
                for win, age in ages.items():
                    if age is not None and age >= 0:
                        last[win] = now - age / 1000.0
                return ages and all(a is not None and a >= 3000 for a in ages.values())
            wait_for(quiet, 40, step=0.25)
        finally:
            os.killpg(camera.p.pid, signal.SIGCONT)
        return {win: max(0.0, t - frozen) for win, t in last.items()}

    def run_wall(self, clip, address, previews, winnum, shrink_to=None, substream=False,
                 cells=False, freeze=None, load=None):
        if load is not None:
            load.start()
        wall = self.launch_wall(previews, address, winnum, substream)

        def firsts():
            return [FIRST_RE.search(l) for _, l in wall.snapshot() if "first picture after" in l]

        # One start per second (the video manager pauses after each): allow for it.
        ok = wait_for(lambda: len([m for m in firsts() if m]) >= previews or not wall.running(),
                      30 + 3 * previews)
        if not ok or not wall.running():
            print("wall of {} x {} did not show all pictures".format(previews, clip))
        if shrink_to:
            # A smaller layout hides the other windows; their previews keep playing.
            urllib.request.urlopen("http://127.0.0.1:{}/api/v1/winnum/{}".format(
                self.args.port, shrink_to), timeout=5).read()
            winnum = shrink_to
        time.sleep(self.args.warmup)
        t0, t1, cpu, rss = self.window([wall.p.pid])
        # The counts come every 10 s per preview: wait for the line after the window.
        time.sleep(11.5)
        stopped_after = self.measure_freeze(freeze) if freeze is not None else None
        self.close_wall(wall)
        if load is not None:
            load.stop()
        lines = wall.snapshot()

        per_window = {}
        for when, line in lines:
            m = STATS_RE.search(line)
            if m:
                per_window.setdefault(m.group(3), []).append((when, m))
        rate = {"recv": 0.0, "dec": 0.0, "shown": 0.0, "late": 0.0, "hidden": 0.0}
        # Each preview's two count lines that lie one window apart, starting at or after the
        # window's start: the same span of steady play as the CPU window, shifted by less
        # than the line period.
        per_cell = []
        for entries in per_window.values():
            start = [e for e in entries if e[0] >= t0 - 0.5]
            if len(start) < 2:
                continue
            ta, a = start[0]
            tb, b = min(start[1:], key=lambda e: abs(e[0] - ta - (t1 - t0)))
            dt = tb - ta
            skipped = [SKIPPED_RE.search(e[1].string) for e in (start[0], (tb, b))]
            per_cell.append(dict(
                dec=(int(b.group(1)) - int(a.group(1))) / dt,
                shown=(int(b.group(2)) - int(a.group(2))) / dt,
                skipped=(int(skipped[1].group(1)) - int(skipped[0].group(1))) / dt
                if all(skipped) else None))
            rate["dec"] += (int(b.group(1)) - int(a.group(1))) / dt
            rate["shown"] += (int(b.group(2)) - int(a.group(2))) / dt
            rate["recv"] += (int(b.group(4)) - int(a.group(4))) / dt
            rate["late"] += (int(b.group(5)) - int(a.group(5))) / dt
            rate["hidden"] += (int(b.group(6)) - int(a.group(6))) / dt
        if not per_window:
            # A player without running counts (an older build): its totals at stop over the
            # time it played.
            starts = [when for when, l in lines if "first picture after" in l]
            stops = [(when, STOPPED_RE.search(l)) for when, l in lines if STOPPED_RE.search(l)]
            if starts and stops:
                played = stops[-1][0] - statistics.mean(starts)
                rate["dec"] = sum(int(m.group(1)) for _, m in stops) / played
                rate["shown"] = sum(int(m.group(2)) for _, m in stops) / played
                rate["recv"] = None
        # The first count line of each preview covers its first ten seconds of play, warm-up
        # included: pictures dropped there are what a user sees right after opening a camera.
        early = [entries[0][1] for entries in per_window.values()]
        early_dec = sum(int(m.group(1)) for m in early)
        early_late = sum(int(m.group(5)) for m in early)
        first_ms = [int(m.group(1)) for m in firsts() if m]
        sizes = [(int(m.group(2)), int(m.group(3))) for m in firsts() if m]
        if sizes:
            self.cell[(clip, winnum)] = sizes[0]
        # With hidden windows, the cost of every decoded picture is what the row shows.
        frames = rate["dec" if shrink_to else "shown"] * (t1 - t0)
        per = cpu / frames if frames else float("nan")
        mem = (rss - self.idle_rss) / previews if self.idle_rss is not None else rss / previews
        layout = {1: "1x1", 4: "2x2", 9: "3x3", 16: "4x4"}.get(winnum, str(winnum))
        if shrink_to:
            layout += " hid"
        if substream:
            layout += " sub"
        if cells:
            beats = [int(m.group(1)) for when, l in lines if t0 <= when <= t1 + 11.5
                     for m in [HEARTBEAT_RE.search(l)] if m]
            self.cell_rows.append(dict(name="Lumigrid " + layout, clip=clip, cells=per_cell,
                                       heartbeat=max(beats) if beats else None,
                                       stopped_after=stopped_after))
        self.rows.append(dict(name="Lumigrid " + layout, clip=clip, n=previews, cpu=per,
                              sent=FPS * previews, recv=rate["recv"], decoded=rate["dec"],
                              shown=rate["shown"], late=rate["late"], hidden=rate["hidden"], mem=mem,
                              drop10=100.0 * early_late / early_dec if early_dec else None,
                              first=(statistics.median(first_ms), max(first_ms))
                              if first_ms else None, counted=len(per_window)))

    def run_ffplay(self, clip, address, previews, cols):
        w, h = self.cell.get((clip, cols * cols), (1920 // cols - 20, 1080 // cols - 40))
        env = dict(self.env, SDL_RENDER_DRIVER="software", SDL_FRAMEBUFFER_ACCELERATION="0",
                   SDL_AUDIODRIVER="dummy")
        players = []
        for i in range(previews):
            x, y = (i % cols) * (1920 // cols), (i // cols) * (1080 // cols)
            players.append(Proc(["ffplay", "-hide_banner", "-loglevel", "error", "-stats", "-an",
                                 "-sn", "-noborder", "-left", str(x), "-top", str(y), "-x", str(w),
                                 "-y", str(h), "-vf", "scale={}:{}".format(w, h),
                                 self.url(address, i + 1)], env=env, keep_stderr=True))
        self.procs.extend(players)

        def drops(p, t):
            n = 0
            for when, line in p.snapshot():
                m = FFPLAY_FD_RE.search(line)
                if m and when <= t:
                    n = int(m.group(1))
            return n

        wait_for(lambda: all(any("fd=" in l for _, l in p.snapshot()) for p in players), 60)
        time.sleep(self.args.warmup)
        pids = [p.p.pid for p in players]
        t0, t1, cpu, rss = self.window(pids)
        time.sleep(0.5)
        dropped = sum(drops(p, t1) - drops(p, t0) for p in players)
        for p in players:
            p.stop()
        decoded = FPS * previews * (t1 - t0)
        frames = decoded - dropped
        per = cpu / frames if frames > 0 else float("nan")
        self.rows.append(dict(name="ffplay {}x{}".format(cols, cols), clip=clip, n=previews, cpu=per,
                              sent=FPS * previews, recv=None, decoded=decoded / (t1 - t0),
                              shown=frames / (t1 - t0), late=dropped / (t1 - t0),
                              mem=rss / previews, first=None))

    # --- report ----------------------------------------------------------------------------

    def print_table(self):
        head = ("{:<20} {:<12} {:>3} {:>8} {:>6} {:>7} {:>7} {:>7} {:>7} {:>6} {:>6} {:>6} {:>8} "
                "{:>9}".format("player", "clip", "n", "ms/frame", "xfloor", "sent/s", "recv/s",
                               "dec/s", "shown/s", "drop%", "drop10", "hid/s", "MiB/prev",
                               "first ms"))
        print()
        print(head)
        print("-" * len(head))
        # The machine drifts over minutes: the floor is measured before and after the rows
        # of its clip, and their mean is the reference.
        floor = {clip: statistics.mean(v) for clip, v in self.floor.items()}
        for r in self.rows:
            r["ratio"] = r["cpu"] / floor[r["clip"]] if r["clip"] in floor else None
            fmt = lambda v, pattern: format(v, pattern) if v is not None else "-"
            drop = None
            if r.get("shown") is not None and r.get("decoded"):
                drop = 100.0 * (1 - (r["shown"] + (r.get("hidden") or 0)) / r["decoded"])
            first = "{:.0f}/{:.0f}".format(*r["first"]) if r.get("first") else "-"
            print("{:<20} {:<12} {:>3} {:>8} {:>6} {:>7} {:>7} {:>7} {:>7} {:>6} {:>6} {:>6} {:>8} "
                  "{:>9}".format(r["name"], r["clip"], r["n"], fmt(r["cpu"], ".2f"),
                                 fmt(r["ratio"], ".2f"), fmt(r["sent"], ".0f"),
                                 fmt(r.get("recv"), ".1f"), fmt(r.get("decoded"), ".1f"),
                                 fmt(r.get("shown"), ".1f"), fmt(drop, ".1f"),
                                 fmt(r.get("drop10"), ".1f"), fmt(r.get("hidden"), ".1f"),
                                 fmt(r["mem"], ".1f"), first))
        print()
        print("ms/frame: process CPU over {} s per displayed frame (ffmpeg: per decoded frame); "
              "xfloor: ratio to the mean of the ffmpeg -f null rows of the same clip;".format(
                  self.args.seconds))
        print("drop10: pictures dropped as late in each preview's first count line (its first "
              "10 s of play, warm-up included), per decoded picture.")
        print("MiB/prev: Lumigrid's resident memory above an idle 16-window wall ({}), per "
              "preview; ffplay: whole process per preview; first ms: Play to first picture, "
              "median/max.".format("{:.0f} MiB".format(self.idle_rss)
                                   if self.idle_rss is not None else "not measured"))
        print("'hid' rows: sixteen playing, then the layout turned to 2x2 hides twelve; "
              "ms/frame there is per decoded frame.")
        self.print_cells()
        if self.idle_cpu is not None:
            print("The idle wall itself (Qt, control API) uses {:.1f} ms of CPU per second, "
                  "included above: {:.2f} ms per frame at 25 frames/s.".format(
                      self.idle_cpu, self.idle_cpu / FPS))

    def run_overload(self):
        # A camera of its own for each wall: freezing and thawing a camera leaves it serving
        # the sessions that queued up meanwhile.
        self.start_camera(self.args.address_overload, "1920x1080", 4000, 16)
        camera = self.procs[-1]
        load = Load(self.args.overload_load) if self.args.overload_load > 0 else None
        try:
            self.run_wall("1080p25", self.args.address_overload, 16, 16, cells=True,
                          freeze=camera, load=load)
        finally:
            camera.stop()
            self.procs.remove(camera)

    def print_cells(self):
        if not self.cell_rows:
            return
        print()
        head = "{:<28} {:<9} {:>6} {:>7} {:>7} {:>7} {:>7} {:>7} {:>9} {:>11}".format(
            "player", "clip", "cells", "dec/s", "shown/s", "shown%", "median", "slowest",
            "heartbeat", "frozen s")
        print(head)
        print("-" * len(head))
        for r in self.cell_rows:
            cells = r["cells"]
            dec = sum(c["dec"] for c in cells)
            shown = sorted(c["shown"] for c in cells)
            median = statistics.median(shown) if shown else float("nan")
            stopped = sorted((r["stopped_after"] or {}).values())
            print("{:<28} {:<9} {:>6} {:>7.1f} {:>7.1f} {:>7.1f} {:>7.2f} {:>7.2f} {:>9} {:>11}".format(
                r["name"], r["clip"], len(cells), dec, sum(shown),
                100.0 * sum(shown) / dec if dec else float("nan"), median,
                shown[0] if shown else float("nan"),
                r["heartbeat"] if r["heartbeat"] is not None else "-",
                "{:.1f}-{:.1f}".format(stopped[0], stopped[-1]) if stopped else "-"))
            print("    per cell dec/shown/skipped per s: " + ", ".join(
                "{:.1f}/{:.1f}/{}".format(c["dec"], c["shown"],
                                          "{:.1f}".format(c["skipped"])
                                          if c["skipped"] is not None else "-")
                for c in cells))
        print()
        print("dec/s, shown/s: all cells; median, slowest: shown per cell; heartbeat: worst "
              "lateness of the GUI thread in ms over the window; frozen s: from freezing the "
              "camera (SIGSTOP) to each cell's last picture, fastest-slowest.")

    def run(self):
        only = set(filter(None, self.args.only.split(",")))
        want = lambda name: not only or name in only
        self.start_xvfb()
        self.start_camera(self.args.address_720, "1280x720", 2000, 16)
        self.start_camera(self.args.address_1080, "1920x1080", 4000, 9)
        if not only or any(n.endswith("1080_h265") for n in only):
            self.start_camera(self.args.address_1080_h265, "1920x1080", 2500, 1, codec="h265")
        if not only or any(n.endswith("2160") for n in only):
            self.start_camera(self.args.address_2160, "3840x2160", 12000, 1)
        if not only or any(n.endswith("2160_h265") for n in only):
            self.start_camera(self.args.address_2160_h265, "3840x2160", 8000, 1, codec="h265")
        if not only or any(n.endswith("_sub") for n in only):
            self.start_camera(self.args.address_1080_sub, "1920x1080", 4000, 16,
                              sub_size="640x360")

        steps = [
            ("floor720", lambda: self.run_floor("720p25", self.args.address_720)),
            ("idle", self.run_idle_wall),
            # The 4x4 wall (1920x1080) playing 1 to 16 channels: the same cell size, so
            # the rows show how the cost per picture holds up as previews are added.
            ("wall1", lambda: self.run_wall("720p25", self.args.address_720, 1, 16)),
            ("wall4", lambda: self.run_wall("720p25", self.args.address_720, 4, 16)),
            ("wall9", lambda: self.run_wall("720p25", self.args.address_720, 9, 16)),
            ("wall16", lambda: self.run_wall("720p25", self.args.address_720, 16, 16)),
            ("ffplay16", lambda: self.run_ffplay("720p25", self.args.address_720, 16, 4)),
            # Sixteen playing on the 4x4 wall, then the layout turned to 2x2: twelve hidden.
            ("wall16_hidden12",
             lambda: self.run_wall("720p25", self.args.address_720, 16, 16, shrink_to=4)),
            # Walls whose layout matches the channel count: larger cells, larger pictures.
            ("wall1_1x1", lambda: self.run_wall("720p25", self.args.address_720, 1, 1)),
            ("wall4_2x2", lambda: self.run_wall("720p25", self.args.address_720, 4, 4)),
            ("wall9_3x3", lambda: self.run_wall("720p25", self.args.address_720, 9, 9)),
            ("ffplay4_2x2", lambda: self.run_ffplay("720p25", self.args.address_720, 4, 2)),
            ("ffplay1_1x1", lambda: self.run_ffplay("720p25", self.args.address_720, 1, 1)),
            ("floor720", lambda: self.run_floor("720p25", self.args.address_720)),
            ("floor1080", lambda: self.run_floor("1080p25", self.args.address_1080)),
            ("wall9_1080", lambda: self.run_wall("1080p25", self.args.address_1080, 9, 9)),
            # Big cells of 1080p: the pictures are shrunk little or not at all, and turning
            # them into the window's RGB is much of the cost.
            ("wall1_1080_1x1", lambda: self.run_wall("1080p25", self.args.address_1080, 1, 1)),
            ("wall4_1080_2x2", lambda: self.run_wall("1080p25", self.args.address_1080, 4, 4)),
            ("ffplay9_1080", lambda: self.run_ffplay("1080p25", self.args.address_1080, 9, 3)),
            ("floor1080", lambda: self.run_floor("1080p25", self.args.address_1080)),
            # One H.265 camera in a 3x3 cell, between two floors of its own.
            ("floor1080_h265",
             lambda: self.run_floor("1080p25 h265", self.args.address_1080_h265)),
            ("wall1_1080_h265",
             lambda: self.run_wall("1080p25 h265", self.args.address_1080_h265, 1, 9)),
            ("floor1080_h265",
             lambda: self.run_floor("1080p25 h265", self.args.address_1080_h265)),
            # One 4K camera in a 1x1 wall against the single-thread floor (default threads
            # shown beside it), H.264 and H.265.
            ("floor_t1_2160", lambda: self.run_floor("2160p25", self.args.address_2160, 1)),
            ("floor_mt_2160", lambda: self.run_floor("2160p25", self.args.address_2160, "auto")),
            ("wall1_2160", lambda: self.run_wall("2160p25", self.args.address_2160, 1, 1)),
            ("floor_t1_2160_h265",
             lambda: self.run_floor("2160p25 h265", self.args.address_2160_h265, 1)),
            ("floor_mt_2160_h265",
             lambda: self.run_floor("2160p25 h265", self.args.address_2160_h265, "auto")),
            ("wall1_2160_h265",
             lambda: self.run_wall("2160p25 h265", self.args.address_2160_h265, 1, 1)),
            # Sixteen cameras with 1080p25 main and 640x360 sub-streams on the 4x4 wall: with
            # sub-streams on against the main streams' floor, the same wall without them
            # (every cell decoding its main stream) beside it.
            ("floor1080_sub", lambda: self.run_floor("1080p25", self.args.address_1080_sub)),
            ("wall16_1080_sub",
             lambda: self.run_wall("1080p25", self.args.address_1080_sub, 16, 16, substream=True)),
            ("wall16_1080_main_sub",
             lambda: self.run_wall("1080p25", self.args.address_1080_sub, 16, 16)),
            # More than the machine decodes: sixteen 1080p25 main streams on the 4x4 wall;
            # then the camera is frozen to see how far behind live each cell ran.
            ("overload1080", self.run_overload),
            # The edge of capacity: the 4x4 wall of 720p while a load takes part of the cores.
            ("edge720",
             lambda: self.run_wall("720p25", self.args.address_720, 16, 16, cells=True,
                                   load=Load(self.args.edge_load))),
            # And the same wall on a quiet machine, per cell.
            ("quiet720",
             lambda: self.run_wall("720p25", self.args.address_720, 16, 16, cells=True)),
        ]
        for _ in range(self.args.rounds):
            for name, step in steps:
                if want(name):
                    print("running {} ...".format(name), flush=True)
                    self.run_step(name, step)
        self.print_table()

    def run_step(self, name, step):
        # Before and after alternate row by row, so a load that drifts over minutes treats
        # both alike.
        builds = [(self.bin, "")]
        if self.before_bin and (name.startswith("wall") or name in ("overload1080", "edge720",
                                                                    "quiet720")):
            builds.insert(0, (self.before_bin, " before"))
        own = self.bin
        for bin_dir, suffix in builds:
            self.bin = bin_dir
            first_row = len(self.rows)
            step()
            for r in self.rows[first_row:]:
                r["name"] += suffix
        self.bin = own

    def cleanup(self):
        for p in reversed(self.procs):
            p.stop()


class Load:
    """A process that takes up to |cores| (at most 1) of the machine: it spins that share of
    every 10 ms. It runs in a session of its own, so that autogroup scheduling gives it its
    share whatever the number of the wall's threads (at most half of the bench's cores while
    the wall wants them all): the wall then runs as on a slower machine."""

    def __init__(self, cores):
        self.duty = max(0.0, min(1.0, cores))
        self.procs = []

    def start(self):
        code = ("import time,sys\nd=float(sys.argv[1])\nend=time.monotonic()+600\n"
                "while time.monotonic()<end:\n t=time.monotonic()\n"
                " while time.monotonic()-t<0.01*d: pass\n time.sleep(0.01*(1-d))\n")
        self.procs = [Proc(["/usr/bin/python3", "-c", code, str(self.duty)], new_session=True)]

    def stop(self):
        for p in self.procs:
            p.stop()
        self.procs = []


def main(argv):
    args = parse_args(argv)
    if args.cores:
        # Every camera, wall and load the bench starts inherits this.
        os.sched_setaffinity(0, {int(c) for c in args.cores.split(",")})
    if args.group_nice is not None:
        try:
            os.setsid()
        except OSError:
            pass  # already leads a session of its own
        with open("/proc/self/autogroup", "w") as f:
            f.write(str(args.group_nice))
    bench = Bench(args)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(130))
    try:
        bench.run()
    finally:
        bench.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
