"""What the packaging tests share: a staged installation, a private ordinary user's desktop
session, the loopback test camera and small HTTP helpers. Every process started here is
bounded and stopped by the test that started it."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

BUILD_DIR = os.environ["LU_BUILD_DIR"]
CAMERA_SCRIPT = os.environ["LU_CAMERA_SCRIPT"]
CLIP_DIR = os.environ["LU_CAMERA_CLIP_DIR"]
USER = "nobody"

# Bounds of the waits below: a wall starts and plays well within these on a loaded machine.
START_SECONDS = 30
PLAY_SECONDS = 40
EXIT_SECONDS = 20


def poll(what, seconds, probe, interval=0.2):
    """Returns probe()'s first true value within |seconds|; fails the caller otherwise."""
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("%s not within %d s" % (what, seconds))
        time.sleep(interval)


def private_dir(prefix, mode=0o755):
    path = tempfile.mkdtemp(prefix=prefix, dir="/tmp")
    os.chmod(path, mode)
    return path


class Staging:
    """`cmake --install --prefix` of the build tree into a fresh folder below /tmp, readable by
    every user (the build tree under /work need not be)."""

    def __init__(self):
        self.root = private_dir("lu_stage_")
        self.prefix = os.path.join(self.root, "usr")
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", self.prefix],
                       check=True, stdout=subprocess.DEVNULL)
        self.app_dir = os.path.join(self.prefix, "lib", "lumigrid")

    def snapshot(self):
        """Every path below the prefix with its size and modification time."""
        files = {}
        for dirpath, dirnames, filenames in os.walk(self.root):
            for name in dirnames + filenames:
                path = os.path.join(dirpath, name)
                st = os.lstat(path)
                files[path] = (st.st_size, st.st_mtime_ns)
        return files

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class UserSession:
    """An ordinary user's session: a private HOME (XDG folders at their defaults below it),
    the test's X display, and the programs run through runuser."""

    def __init__(self, path_dirs=()):
        self.home = private_dir("lu_home_", 0o700)
        shutil.chown(self.home, user=USER)
        self.runtime = os.path.join(self.home, "runtime")
        os.mkdir(self.runtime, 0o700)
        shutil.chown(self.runtime, user=USER)
        self.env = {
            "HOME": self.home,
            "USER": USER,
            "DISPLAY": os.environ["DISPLAY"],
            "QT_QPA_PLATFORM": "xcb",
            "XDG_RUNTIME_DIR": self.runtime,
            "PATH": ":".join(list(path_dirs) + ["/usr/bin", "/bin"]),
            "SDL_AUDIODRIVER": "dummy",
        }
        # The test environment's choice for Qt's X11 platform (tests/CMakeLists.txt) goes along.
        if "QT_XCB_GL_INTEGRATION" in os.environ:
            self.env["QT_XCB_GL_INTEGRATION"] = os.environ["QT_XCB_GL_INTEGRATION"]
        # Sanitizer builds: the user need not be able to read the source tree, so the lists of
        # suppressions travel into the private HOME.
        for name in ("LSAN_OPTIONS", "TSAN_OPTIONS", "ASAN_OPTIONS"):
            if name not in os.environ:
                continue
            options = []
            for option in os.environ[name].split(":"):
                key, _, value = option.partition("=")
                if key == "suppressions" and value:
                    copy = os.path.join(self.home, name.lower() + ".supp")
                    shutil.copyfile(value, copy)
                    os.chmod(copy, 0o644)
                    option = "suppressions=" + copy
                options.append(option)
            self.env[name] = ":".join(options)

    def command(self, argv):
        env = ["%s=%s" % item for item in sorted(self.env.items())]
        return ["runuser", "-u", USER, "--", "env", "-i"] + env + list(argv)

    def run(self, argv, **kwargs):
        return subprocess.run(self.command(argv), **kwargs)

    def start(self, argv, log_name):
        out = open(os.path.join(self.home, log_name), "wb")
        return subprocess.Popen(self.command(argv), stdout=out, stderr=subprocess.STDOUT,
                                cwd="/")

    def output(self, log_name):
        with open(os.path.join(self.home, log_name), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def remove(self):
        shutil.rmtree(self.home, ignore_errors=True)


class Camera:
    """The loopback RTSP test camera (as root: it binds port 554)."""

    def __init__(self, address, channels=1):
        self.address = address
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", CAMERA_SCRIPT, "--address", address, "--channels", str(channels),
             "--clip-dir", CLIP_DIR],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("READY"):
            self.stop()
            raise AssertionError("the test camera did not start: %r" % line)

    def stop(self):
        stop_process(self.proc)
        self.proc.stdout.close()


def stop_process(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(EXIT_SECONDS)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def tq_channel(address, channel, win):
    return {"dev_type": 1, "ip": address, "port": 554, "user": "admin", "pwd": "pkg-secret",
            "channel": channel, "name": "camera %d" % channel, "win": win}


def launch_link(port, channels, scheme="monitor://"):
    launch = {"winnum": 4, "hp_port": port, "x": 0, "y": 0, "w": 960, "h": 600,
              "plateform": channels}
    text = json.dumps(launch, separators=(",", ":"))
    return scheme + urllib.parse.quote(text, safe="")


def http(port, method, path, body=None, timeout=10):
    """(status, text) of one request to 127.0.0.1:|port|; (0, reason) when nothing answers."""
    data = body.encode() if body is not None else None
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=data,
                                 method=method)
    try:
        with urllib.request.urlopen(req, timeout=timeout) as rep:
            return rep.status, rep.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode("utf-8", "replace")
    except (urllib.error.URLError, OSError) as e:
        return 0, str(e)


def wait_for_api(port, proc):
    def up():
        if proc.poll() is not None:
            raise AssertionError("the wall exited with %s before answering" % proc.returncode)
        return http(port, "GET", "/api/v1/test", timeout=2)[0] == 404
    poll("the wall's control API on %d" % port, START_SECONDS, up)


def wait_for_picture(port, win):
    """The Base64 PNG text of window |win|'s capture once it plays."""
    def captured():
        status, text = http(port, "GET", "/api/v1/capture/%d" % win)
        if status != 200:
            return None
        result = json.loads(text).get("result")
        return result if isinstance(result, str) and len(result) > 100 else None
    return poll("a capture of window %d" % win, PLAY_SECONDS, captured, interval=0.5)


def close_wall(port, proc):
    status, text = http(port, "POST", "/api/v1/closeexe")
    assert status == 200, (status, text)
    return proc.wait(EXIT_SECONDS)
