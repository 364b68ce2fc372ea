#!/usr/bin/env python3
"""The installed tree, the Debian package and a program built against the installed engine.

Usage: InstallTest.py BUILD_DIR SOURCE_DIR APP_ID LIBDIR
Installs BUILD_DIR into a temporary prefix and packs it with cpack into a temporary folder,
so the build tree's own binaries are used and nothing is rebuilt.
"""
import gzip
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

BUILD, SOURCE, APP_ID, LIBDIR = sys.argv[1:5]
PROGRAM = "varnholt-tcp-socket"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
HEADERS = ("TcpSocket.h", "EngineTypes.h", "ErrorTable.h", "MemoryBuffer.h", "NetAddress.h", "HostName.h", "SocketIpList.h",
           "TlsSettings.h")
DEADLINE = 60  # seconds; generous, for a loaded machine


def Run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=300, **options)


def Expected():
    """Every file the install puts down, relative to the prefix."""
    files = [f"bin/{PROGRAM}",
             f"share/applications/{APP_ID}.desktop",
             f"share/metainfo/{APP_ID}.metainfo.xml",
             f"share/icons/hicolor/scalable/apps/{PROGRAM}.svg",
             f"share/man/man1/{PROGRAM}.1.gz",
             f"share/bash-completion/completions/{PROGRAM}",
             f"share/zsh/vendor-completions/_{PROGRAM}",
             f"share/doc/{PROGRAM}/copyright",
             f"share/doc/{PROGRAM}/changelog.gz",
             f"{LIBDIR}/lib{PROGRAM}-engine.a",
             f"{LIBDIR}/cmake/VarnholtTcpSocket/VarnholtTcpSocketConfig.cmake",
             f"{LIBDIR}/cmake/VarnholtTcpSocket/VarnholtTcpSocketConfigVersion.cmake",
             f"{LIBDIR}/cmake/VarnholtTcpSocket/VarnholtTcpSocketTargets.cmake"]
    files += [f"share/icons/hicolor/{n}x{n}/apps/{PROGRAM}.png" for n in ICON_SIZES]
    files += [f"include/{PROGRAM}/engine/{header}" for header in HEADERS]
    return files


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.Temp = tempfile.mkdtemp(prefix="install-test-")
        cls.Prefix = os.path.join(cls.Temp, "prefix")
        result = Run("cmake", "--install", BUILD, "--prefix", cls.Prefix)
        if result.returncode != 0:
            raise RuntimeError("cmake --install failed:\n" + result.stdout + result.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.Temp, ignore_errors=True)

    def Path(self, relative):
        return os.path.join(self.Prefix, relative)

    def test_every_file_is_installed_and_no_private_header(self):
        missing = [f for f in Expected() if not os.path.isfile(self.Path(f))]
        self.assertEqual(missing, [])
        headers = sorted(os.listdir(self.Path(f"include/{PROGRAM}/engine")))
        self.assertEqual(headers, sorted(HEADERS))

    def test_icons_have_their_sizes(self):
        for n in ICON_SIZES:
            with open(self.Path(f"share/icons/hicolor/{n}x{n}/apps/{PROGRAM}.png"), "rb") as png:
                head = png.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(struct.unpack(">II", head[16:24]), (n, n))

    def test_desktop_entry_and_metainfo_validate(self):
        desktop = Run("desktop-file-validate", self.Path(f"share/applications/{APP_ID}.desktop"))
        self.assertEqual(desktop.returncode, 0, desktop.stdout + desktop.stderr)
        # Network and Development are both main categories, which is only a hint.
        complaints = [line for line in (desktop.stdout + desktop.stderr).splitlines() if ": hint: " not in line]
        self.assertEqual(complaints, [])
        metainfo = Run("appstreamcli", "validate", "--no-net", self.Path(f"share/metainfo/{APP_ID}.metainfo.xml"))
        self.assertEqual(metainfo.returncode, 0, metainfo.stdout + metainfo.stderr)

    def test_manual_page_renders_without_warnings(self):
        page = self.Path(f"share/man/man1/{PROGRAM}.1.gz")
        with gzip.open(page, "rt") as source:
            groff = Run("groff", "-man", "-ww", "-z", input=source.read())
        self.assertEqual((groff.returncode, groff.stdout + groff.stderr), (0, ""))
        man = Run("man", "--warnings", "-l", page, env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual((man.returncode, man.stderr), (0, ""))
        self.assertIn("EXIT STATUS", man.stdout)

    def test_program_answers_version_and_help(self):
        version = Run(self.Path(f"bin/{PROGRAM}"), "--version")
        self.assertEqual((version.returncode, version.stdout), (0, "Varnholt TCP Socket 1.5\n"))
        help = Run(self.Path(f"bin/{PROGRAM}"), "--help")
        self.assertEqual(help.returncode, 0)
        self.assertIn("--listen", help.stdout)

    def test_manual_page_names_every_option_of_the_help(self):
        help = Run(self.Path(f"bin/{PROGRAM}"), "--help").stdout
        # The option column: what stands before the description on each line.
        columns = [re.match(r"\s+(-.*?)(\s{2,}|$)", line) for line in help.split("Options:", 1)[1].splitlines()]
        options = {o for c in columns if c for o in re.findall(r"(?<![\w-])--?[a-z0-9][a-z0-9-]*", c.group(1))}
        self.assertIn("--connect", options)
        with gzip.open(self.Path(f"share/man/man1/{PROGRAM}.1.gz"), "rt") as source:
            page = source.read().replace("\\-", "-")
        absent = sorted(o for o in options if not re.search(r"(?<![\w-])" + re.escape(o) + r"(?![\w-])", page))
        self.assertEqual(absent, [])

    def test_example_built_on_the_prefix_alone_echoes(self):
        build = os.path.join(self.Temp, "echo")
        configure = Run("cmake", "-S", os.path.join(SOURCE, "examples/echo"), "-B", build, "-G", "Ninja",
                        "-DCMAKE_PREFIX_PATH=" + self.Prefix, "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF")
        self.assertEqual(configure.returncode, 0, configure.stdout + configure.stderr)
        with open(os.path.join(build, "CMakeCache.txt")) as cache:
            found = re.search(r"^VarnholtTcpSocket_DIR:PATH=(.*)$", cache.read(), re.M).group(1)
        self.assertEqual(os.path.realpath(found), os.path.realpath(self.Path(f"{LIBDIR}/cmake/VarnholtTcpSocket")))
        compile = Run("cmake", "--build", build)
        self.assertEqual(compile.returncode, 0, compile.stdout + compile.stderr)
        # Both families, on the one socket it listens on.
        for host in ("127.0.0.1", "::1"):
            with self.subTest(host=host):
                self.assertEqual(Echo(os.path.join(build, "echo"), host, b"hello, engine\n"), b"hello, engine\n")
        # Over TLS, with the certificate it makes itself.
        fingerprint, back = EchoOverTls(os.path.join(build, "echo"), b"hello, tls\n")
        self.assertRegex(fingerprint, r"^([0-9A-F]{2}:){31}[0-9A-F]{2}$")
        self.assertIn(b"hello, tls\n", back)


def FreePort():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def Echo(program, host, message):
    """What the echo example sends back for message; another port if the one chosen was taken."""
    for _ in range(5):
        port = FreePort()
        echo = subprocess.Popen([program, str(port)], stdout=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + DEADLINE
            while echo.poll() is None and time.monotonic() < deadline:
                try:
                    peer = socket.create_connection((host, port), timeout=DEADLINE)
                except ConnectionRefusedError:
                    time.sleep(0.05)
                    continue
                with peer:
                    peer.sendall(message)
                    back = b""
                    while len(back) < len(message):
                        piece = peer.recv(4096)
                        if not piece:
                            break
                        back += piece
                    return back
        finally:
            echo.kill()
            echo.wait()
    raise AssertionError("the echo example never listened")


def EchoOverTls(program, message):
    """The fingerprint the echo example prints with --tls, and what openssl s_client gets back for message."""
    for _ in range(5):
        port = FreePort()
        echo = subprocess.Popen([program, "--tls", str(port)], stdout=subprocess.PIPE)
        client = None
        try:
            printed = b""
            while b"Listening" not in printed and echo.poll() is None:
                printed += echo.stdout.readline()
            if echo.poll() is not None:
                continue  # the port was taken meanwhile
            fingerprint = re.search(rb"SHA-256 fingerprint (\S+)", printed).group(1).decode()
            client = subprocess.Popen(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-quiet"],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            client.stdin.write(message)
            client.stdin.flush()
            os.set_blocking(client.stdout.fileno(), False)
            back = b""
            deadline = time.monotonic() + DEADLINE
            while message not in back and client.poll() is None and time.monotonic() < deadline:
                piece = client.stdout.read()
                if piece:
                    back += piece
                else:
                    time.sleep(0.05)
            return fingerprint, back
        finally:
            for process in (client, echo):
                if process is not None:
                    process.kill()
                    process.wait()
                    for stream in (process.stdin, process.stdout):
                        if stream is not None:
                            stream.close()
    raise AssertionError("the echo example never listened over TLS")


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.Temp = tempfile.mkdtemp(prefix="package-test-")
        result = Run("cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", cls.Temp)
        debs = [f for f in os.listdir(cls.Temp) if f.endswith(".deb")]
        if result.returncode != 0 or len(debs) != 1:
            raise RuntimeError("cpack failed:\n" + result.stdout + result.stderr)
        cls.Deb = os.path.join(cls.Temp, debs[0])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.Temp, ignore_errors=True)

    def test_holds_every_file_below_usr(self):
        listing = Run("dpkg-deb", "-c", self.Deb)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        files = {line.split()[-1] for line in listing.stdout.splitlines()}
        self.assertEqual([f for f in Expected() if "./usr/" + f not in files], [])

    def test_depends_on_qt_and_the_c_library(self):
        info = Run("dpkg-deb", "-I", self.Deb)
        depends = re.search(r"^ Depends: (.*)$", info.stdout, re.M)
        self.assertIsNotNone(depends, info.stdout)
        self.assertRegex(depends.group(1), r"\blibqt6widgets6\b")
        self.assertRegex(depends.group(1), r"\blibc6\b")
        self.assertRegex(depends.group(1), r"\blibssl3\b")
        self.assertRegex(info.stdout, r"(?m)^ Section: net$")
        self.assertRegex(info.stdout, r"(?m)^ Version: 1\.5\.0$")

    def test_lintian_finds_no_error(self):
        lintian = Run("lintian", self.Deb)
        print(lintian.stdout, end="")
        self.assertEqual([line for line in lintian.stdout.splitlines() if line.startswith("E:")], [])
        self.assertIn(lintian.returncode, (0, 1), lintian.stderr)  # it ran to the end


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
