"""The installed wall, run by an ordinary user: staged with `cmake --install --prefix`, started
through the <prefix>/bin links by `nobody` with a private HOME on the test's X display, against
the loopback test camera (127.0.0.110-119, control ports 38960-38969: the entries of
tests/fixtures/LuTestNet.h named below)."""

import glob
import json
import os
import subprocess
import sys
import unittest

import lu_install as lu

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import lu_test_net  # noqa: E402


class InstalledWall(unittest.TestCase):
    def setUp(self):
        self.staging = lu.Staging()
        self.addCleanup(self.staging.remove)
        self.session = lu.UserSession([os.path.join(self.staging.prefix, "bin")])
        self.addCleanup(self.session.remove)

    def start_wall(self, port, channels, address):
        camera = lu.Camera(address)
        self.addCleanup(camera.stop)
        before = self.staging.snapshot()
        wall = self.session.start(["lumigrid", lu.launch_link(port, channels)], "wall.txt")
        self.addCleanup(lu.stop_process, wall)
        lu.wait_for_api(port, wall)
        return wall, before

    def test_plays_captures_and_logs_in_the_users_folders(self):
        port = lu_test_net.entry("kPackagePlaysControl").port
        address = lu_test_net.entry("kPackagePlaysCamera").address
        wall, before = self.start_wall(port, [lu.tq_channel(address, 1, 0)], address)
        lu.wait_for_picture(port, 0)

        # A device type without an installed plug-in: the loader's error, no stand-in.
        dh = dict(lu.tq_channel(address, 1, 1), dev_type=2)
        status, text = lu.http(port, "POST", "/api/v1/play", json.dumps({"channels": [dh]}))
        self.assertEqual((status, json.loads(text)["result"]), (200, 1), text)
        dh_log = self.session.path(".local", "state", "Lumigrid", "sdk", "DH_lusdk.log")

        def read(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read()

        def dh_refused():
            return os.path.exists(dh_log) and "Load Dll Error Type = 2" in read(dh_log)

        lu.poll("the DH load error", lu.START_SECONDS, dh_refused)
        dh_text = read(dh_log)
        self.assertIn("devplugins/DH/libDH.so", dh_text)
        self.assertIn("Path Is Empty", dh_text)

        self.assertEqual(lu.close_wall(port, wall), 0, self.session.output("wall.txt"))
        out = self.session.output("wall.txt")

        state = self.session.path(".local", "state", "Lumigrid")
        self.assertTrue(os.path.isfile(os.path.join(state, "Lumigrid.log")), out)
        tq_log = read(os.path.join(state, "sdk", "TQ_lusdk.log"))
        self.assertIn("LoadDeviceDllAndInitDesc,Path = %s/devplugins/TQ/libTQ.so"
                      % self.staging.app_dir, tq_log)
        self.assertNotIn("pkg-secret", tq_log)
        self.assertIn("Logging to %s/Lumigrid.log instead: " % state, out)

        imgs = self.session.path(".cache", "Lumigrid", "imgs")
        captures = glob.glob(os.path.join(imgs, "*_0_*.png"))
        self.assertTrue(captures, os.listdir(imgs) if os.path.isdir(imgs) else out)
        self.assertIn("Captures go to %s/" % self.session.path(".cache", "Lumigrid", "imgs"), out)

        # Started through the link named lumigrid, the wall still found its skin.
        self.assertIn("Lumigrid::SetSkinStyle: Lumigrid", out)
        self.assertNotIn("SetSkinStyle registerResource false", out)
        self.assertNotIn("SetSkinStyle qss_file.open false", out)

        self.assertEqual(self.staging.snapshot(), before, "written below the prefix")
        # The settings it read lie below the staged installation's own etc/.
        self.assertIn("%s/resources/Lumigrid.json" % self.staging.app_dir, out)
        for name in ("Lumigrid.json", "layout.json"):
            self.assertEqual(os.readlink(os.path.join(self.staging.app_dir, "resources", name)),
                             os.path.join(self.staging.prefix, "etc", "lumigrid", name))

    def test_xdg_open_of_a_monitor_link_starts_a_wall(self):
        port = lu_test_net.entry("kPackageXdgOpenControl").port
        address = lu_test_net.entry("kPackageXdgOpenCamera").address
        camera = lu.Camera(address)
        self.addCleanup(camera.stop)
        data_home = self.session.path(".local", "share")
        apps = os.path.join(data_home, "applications")
        # As the operator's session would have it after installing the package.
        self.session.run(["mkdir", "-p", apps], check=True)
        self.session.run(["cp", os.path.join(self.staging.prefix, "share", "applications",
                                             "lumigrid.desktop"), apps], check=True)
        self.session.env["XDG_DATA_HOME"] = data_home
        self.session.env["XDG_DATA_DIRS"] = os.path.join(self.staging.prefix, "share")
        for scheme in ("monitor", "lumigrid"):
            self.session.run(["xdg-mime", "default", "lumigrid.desktop",
                              "x-scheme-handler/" + scheme], check=True)
            handler = self.session.run(["xdg-mime", "query", "default",
                                        "x-scheme-handler/" + scheme],
                                       check=True, stdout=subprocess.PIPE, text=True)
            self.assertEqual(handler.stdout.strip(), "lumigrid.desktop")

        link = lu.launch_link(port, [lu.tq_channel(address, 1, 0)])
        opener = self.session.start(["xdg-open", link], "xdg-open.txt")
        self.addCleanup(lu.stop_process, opener)
        lu.wait_for_api(port, opener)
        lu.wait_for_picture(port, 0)
        self.assertEqual(lu.close_wall(port, opener), 0, self.session.output("xdg-open.txt"))


if __name__ == "__main__":
    unittest.main()
