"""The wall on a Wayland desktop: a headless Weston with XWayland and the session's variables
set, as on Debian 12's GNOME; the wall must play through XWayland, and say in one line why it
cannot when there is no X display at all."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

import lu_install as lu

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "fixtures"))
import lu_test_net  # noqa: E402

WALL = os.path.join(lu.BUILD_DIR, "bin", "Lumigrid")


class WaylandDesktop(unittest.TestCase):
    def setUp(self):
        self.runtime = tempfile.mkdtemp(prefix="lu-wayland-")
        os.chmod(self.runtime, 0o700)
        self.socket = "lu-wayland-%d" % os.getpid()
        self.log = os.path.join(self.runtime, "weston.log")
        # Bounded by itself too: a test that dies leaves no compositor behind for long.
        self.weston = subprocess.Popen(
            ["timeout", "300", "weston", "--backend=headless-backend.so", "--xwayland",
             "--socket=" + self.socket, "--idle-time=0", "--log=" + self.log],
            env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lu.stop_process, self.weston)

        def xwayland_display():
            if self.weston.poll() is not None:
                raise AssertionError("weston exited with %s" % self.weston.returncode)
            try:
                with open(self.log, encoding="utf-8", errors="replace") as f:
                    m = re.search(r"xserver listening on display (:\d+)", f.read())
            except FileNotFoundError:
                return None
            return m.group(1) if m else None

        self.display = lu.poll("XWayland under weston", lu.START_SECONDS, xwayland_display)

    def session_env(self, display):
        """A Wayland session's variables, and no platform chosen for Qt."""
        env = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "DISPLAY")}
        env.update(XDG_SESSION_TYPE="wayland", XDG_RUNTIME_DIR=self.runtime,
                   WAYLAND_DISPLAY=self.socket)
        if display:
            env["DISPLAY"] = display
        return env

    def test_wall_plays_through_xwayland(self):
        camera = lu.Camera(lu_test_net.entry("kWaylandCamera").address)
        self.addCleanup(camera.stop)
        port = lu_test_net.entry("kWaylandControl").port
        out = os.path.join(self.runtime, "wall.txt")
        with open(out, "w") as f:
            wall = subprocess.Popen(
                [WALL, lu.launch_link(port, [lu.tq_channel(camera.address, 1, 0)])],
                env=self.session_env(self.display), cwd=os.path.dirname(WALL),
                stdout=f, stderr=subprocess.STDOUT)
        self.addCleanup(lu.stop_process, wall)
        lu.wait_for_api(port, wall)
        # A capture is read from the cell's X window: it holds a picture once the cell plays.
        lu.wait_for_picture(port, 0)
        self.assertEqual(lu.close_wall(port, wall), 0)

    def test_without_an_x_display_the_wall_says_so_and_fails(self):
        done = subprocess.run(
            [WALL, lu.launch_link(lu_test_net.entry("kWaylandControl").port, [])],
            env=self.session_env(None), cwd=os.path.dirname(WALL),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=lu.EXIT_SECONDS)
        self.assertEqual(done.returncode, 1, done.stderr)
        lines = done.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, done.stderr)
        self.assertIn("needs an X display", lines[0])


if __name__ == "__main__":
    unittest.main()
