"""The Debian package: built by CPack from the build tree into a private folder, its contents
listed and checked, then lintian, desktop-file-validate and systemd-analyze on what it holds."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import lu_install as lu

APP = "./usr/lib/lumigrid/"
DELIVERED_PLUGINS = {"TQ", "TQISC"}


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="lu_deb_")
        subprocess.run(["cpack", "--config", os.path.join(lu.BUILD_DIR, "CPackConfig.cmake"),
                        "-B", cls.out], check=True, stdout=subprocess.DEVNULL)
        debs = [f for f in os.listdir(cls.out) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.out, debs[0])
        cls.root = os.path.join(cls.out, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)
        listing = subprocess.run(["dpkg-deb", "-c", cls.deb], check=True,
                                 stdout=subprocess.PIPE, text=True).stdout
        # "mode owner size date time path[ -> target]"
        cls.entries = {}
        for line in listing.splitlines():
            fields = line.split(None, 5)
            path, _, target = fields[5].partition(" -> ")
            cls.entries[path] = (fields[0], fields[1], target)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.deb, name], check=True,
                              stdout=subprocess.PIPE, text=True).stdout.strip()

    def test_name_and_dependencies(self):
        version = self.field("Version")
        arch = subprocess.run(["dpkg", "--print-architecture"], check=True,
                              stdout=subprocess.PIPE, text=True).stdout.strip()
        self.assertEqual(os.path.basename(self.deb), "lumigrid_%s_%s.deb" % (version, arch))
        depends = self.field("Depends")
        # Computed from the binaries, not written by hand.
        for library in ("libqt5widgets5", "libavformat59", "libsdl2-2.0-0", "libc6"):
            self.assertRegex(depends, r"\b%s\b" % re.escape(library))

    def test_application_directory_mirrors_the_build_tree(self):
        for name in ("Lumigrid", "LuLauncher"):
            mode, _, _ = self.entries[APP + name]
            self.assertTrue(mode.startswith("-rwxr-xr-x"), (name, mode))
        for name in ("libLuSdk.so", "liblucommon.so", "libhpsocket.so",
                     "resources/Lumigrid.json", "resources/layout.json",
                     "resources/Lumigrid.schema.json", "resources/layout.schema.json",
                     "resources/lumigrid_zh.qm", "resources/skins/Lumigrid/default_skin.rcc",
                     "resources/skins/Lumigrid/default_skin.qss"):
            self.assertIn(APP + name, self.entries)
        plugins = {p[len(APP + "devplugins/"):].split("/")[0] for p in self.entries
                   if p.startswith(APP + "devplugins/") and p.endswith(".so")}
        self.assertEqual(plugins, DELIVERED_PLUGINS)
        for name in DELIVERED_PLUGINS:
            self.assertIn("%sdevplugins/%s/lib%s.so" % (APP, name, name), self.entries)
        self.assertEqual(self.entries["./usr/bin/lumigrid"][2], "../lib/lumigrid/Lumigrid")
        self.assertEqual(self.entries["./usr/bin/lulauncher"][2], "../lib/lumigrid/LuLauncher")
        for path, (_, owner, _) in self.entries.items():
            self.assertEqual(owner, "root/root", path)

    def test_build_tree_delivers_only_the_product_plugins(self):
        devplugins = os.path.join(lu.BUILD_DIR, "bin", "devplugins")
        self.assertEqual(set(os.listdir(devplugins)), DELIVERED_PLUGINS)

    def test_rpaths_hold_after_install(self):
        for path, expected in (("Lumigrid", "$ORIGIN"), ("libLuSdk.so", "$ORIGIN"),
                               ("devplugins/TQ/libTQ.so", "$ORIGIN:$ORIGIN/../..")):
            dynamic = subprocess.run(["readelf", "-d", os.path.join(self.root, APP, path)],
                                     check=True, stdout=subprocess.PIPE, text=True).stdout
            self.assertIn("[%s]" % expected, dynamic, path)
        # Every library the programs need resolves inside the package or the system.
        for path in ("Lumigrid", "LuLauncher", "devplugins/TQ/libTQ.so",
                     "devplugins/TQISC/libTQISC.so"):
            ldd = subprocess.run(["ldd", os.path.join(self.root, APP, path)], check=True,
                                 stdout=subprocess.PIPE, text=True).stdout
            self.assertNotIn("not found", ldd, path)
            self.assertNotIn(lu.BUILD_DIR, ldd, path)

    def test_desktop_entry(self):
        desktop = os.path.join(self.root, "usr/share/applications/lumigrid.desktop")
        subprocess.run(["desktop-file-validate", desktop], check=True)
        entry = dict(line.split("=", 1) for line in open(desktop) if "=" in line)
        self.assertEqual(entry["MimeType"].strip(),
                         "x-scheme-handler/monitor;x-scheme-handler/lumigrid;")
        self.assertEqual(entry["Exec"].strip(), "lumigrid %u")
        self.assertEqual(entry["NoDisplay"].strip(), "true")

    def test_user_unit(self):
        unit = os.path.join(self.root, "usr/lib/systemd/user/lumigrid-launcher.service")
        text = open(unit).read()
        for line in ("PartOf=graphical-session.target", "WorkingDirectory=/usr/lib/lumigrid",
                     "ExecStart=/usr/lib/lumigrid/LuLauncher ${LUMIGRID_LAUNCHER_PORT}",
                     "Environment=LUMIGRID_LAUNCHER_PORT=25558", "Restart=on-failure",
                     "NoNewPrivileges=yes"):
            self.assertIn(line + "\n", text)
        self.assertRegex(text, r"\nEnvironmentFile=-.*/lumigrid/launcher.env\n")
        # systemd-analyze checks that the programs exist and takes no --root for user units:
        # the same unit with the application directory moved to where the package was
        # unpacked.
        moved = os.path.join(self.out, "lumigrid-launcher.service")
        with open(moved, "w") as f:
            f.write(text.replace("/usr/lib/lumigrid", os.path.join(self.root, "usr/lib/lumigrid")))
        runtime = tempfile.mkdtemp(prefix="lu_runtime_")
        self.addCleanup(shutil.rmtree, runtime, True)
        verify = subprocess.run(["systemd-analyze", "--user", "--man=no", "verify", moved],
                                env=dict(os.environ, XDG_RUNTIME_DIR=runtime),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(verify.returncode, 0, verify.stdout)
        self.assertEqual(verify.stdout.strip(), "")

    def test_lintian_finds_no_errors(self):
        lint = subprocess.run(["lintian", "--fail-on", "error", self.deb],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(lint.returncode, 0, lint.stdout)
        self.assertNotRegex(lint.stdout, r"(?m)^E: ")


if __name__ == "__main__":
    unittest.main()
