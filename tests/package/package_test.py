"""The Debian package: built by CPack from the build tree into a private folder, its contents
listed and checked, then lintian, desktop-file-validate, systemd-analyze and man on what it
holds; and an upgrade to a newer version in a scratch root of dpkg's own."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import lu_install as lu

APP = "./usr/lib/lumigrid/"
DELIVERED_PLUGINS = {"TQ", "TQISC"}
SETTINGS = ("Lumigrid.json", "layout.json")
SOURCE_RESOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "resources")


def build_package(out, version=None):
    """The path of the .deb CPack builds into |out| (of |version|, or the project's)."""
    command = ["cpack", "--config", os.path.join(lu.BUILD_DIR, "CPackConfig.cmake"), "-B", out]
    if version is not None:
        command += ["-D", "CPACK_PACKAGE_VERSION=" + version]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    debs = [f for f in os.listdir(out) if f.endswith(".deb")]
    assert len(debs) == 1, debs
    return os.path.join(out, debs[0])


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="lu_deb_")
        cls.deb = build_package(os.path.join(cls.out, "first"))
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
                     "RestartPreventExitStatus=2",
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

    def test_lintian_finds_no_errors_or_warnings(self):
        lint = subprocess.run(["lintian", "--fail-on", "error,warning", self.deb],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(lint.returncode, 0, lint.stdout)
        self.assertNotRegex(lint.stdout, r"(?m)^[EW]: ")

    def test_settings_are_conffiles_below_etc_and_linked_from_the_application_directory(self):
        conffiles = subprocess.run(["dpkg-deb", "--info", self.deb, "conffiles"], check=True,
                                   stdout=subprocess.PIPE, text=True).stdout
        self.assertEqual(conffiles.split(), ["/etc/lumigrid/" + name for name in SETTINGS])
        for name in SETTINGS:
            mode, owner, _ = self.entries["./etc/lumigrid/" + name]
            self.assertEqual((mode, owner), ("-rw-r--r--", "root/root"), name)
            with open(os.path.join(SOURCE_RESOURCES, name), "rb") as f:
                delivered = f.read()
            with open(os.path.join(self.root, "etc/lumigrid", name), "rb") as f:
                self.assertEqual(f.read(), delivered, name)
            mode, _, target = self.entries[APP + "resources/" + name]
            self.assertTrue(mode.startswith("l"), (name, mode))
            self.assertEqual(target, "/etc/lumigrid/" + name)
        # Nothing runs at install: no ldconfig for the private libraries, nothing else either.
        control = subprocess.run(["dpkg-deb", "--ctrl-tarfile", self.deb], check=True,
                                 stdout=subprocess.PIPE).stdout
        members = subprocess.run(["tar", "-t"], input=control, check=True,
                                 stdout=subprocess.PIPE).stdout.decode().split()
        self.assertEqual(sorted(m for m in members if m != "./"),
                         ["./conffiles", "./control", "./md5sums"])

    def test_manual_pages_render(self):
        for name in ("lumigrid", "lulauncher"):
            page = os.path.join(self.root, "usr/share/man/man1/%s.1.gz" % name)
            self.assertEqual(self.entries["./usr/share/man/man1/%s.1.gz" % name][0],
                             "-rw-r--r--")
            shown = subprocess.run(["man", "--warnings", "-l", page],
                                   env=dict(os.environ, MANWIDTH="80", MANPAGER="cat",
                                            PAGER="cat", LC_ALL="C.UTF-8"),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            self.assertEqual(shown.returncode, 0, shown.stderr)
            self.assertEqual(shown.stderr, "", name)
            self.assertTrue(shown.stdout.startswith("%s(1)" % name.upper()), shown.stdout[:200])
            for section in ("SYNOPSIS", "FILES", "/etc/lumigrid/Lumigrid.json", "token_file",
                            "--version", "EXIT STATUS"):
                self.assertIn(section, shown.stdout, name)

    def test_an_edited_setting_survives_the_upgrade_to_a_newer_version(self):
        newer = build_package(os.path.join(self.out, "newer"), self.field("Version") + ".1")
        # dpkg's own database and files below a scratch root: the machine's stay untouched.
        root = os.path.join(self.out, "scratch-root")
        admin = os.path.join(root, "var/lib/dpkg")
        for folder in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, folder))
        open(os.path.join(admin, "status"), "w").close()

        def dpkg(*args):
            run = subprocess.run(["dpkg", "--root=" + root, "--force-depends",
                                  "--force-script-chrootless", "--force-confdef",
                                  "--force-confold"] + list(args),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
            self.assertEqual(run.returncode, 0, run.stdout)
            return run.stdout

        dpkg("-i", self.deb)
        settings = os.path.join(root, "etc/lumigrid/Lumigrid.json")
        with open(settings) as f:
            edited = f.read().replace('"name": "Lumigrid"', '"name": "Site wall"')
        self.assertIn('"name": "Site wall"', edited)
        with open(settings, "w") as f:
            f.write(edited)

        dpkg("-i", newer)
        status = dpkg("-s", "lumigrid")
        self.assertIn("Version: %s.1\n" % self.field("Version"), status)
        self.assertIn("Status: install ok installed\n", status)
        with open(settings) as f:
            self.assertEqual(f.read(), edited)
        with open(os.path.join(root, "etc/lumigrid/layout.json"), "rb") as f, \
                open(os.path.join(SOURCE_RESOURCES, "layout.json"), "rb") as delivered:
            self.assertEqual(f.read(), delivered.read())
        for name in SETTINGS:
            link = os.path.join(root, "usr/lib/lumigrid/resources", name)
            self.assertEqual(os.readlink(link), "/etc/lumigrid/" + name)


if __name__ == "__main__":
    unittest.main()
