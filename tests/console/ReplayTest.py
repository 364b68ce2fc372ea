#!/usr/bin/env python3
"""--record and --replay with the real program and python3 peers on 127.0.0.1.

Usage: ReplayTest.py PROGRAM
"""
import base64
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PROGRAM = os.path.abspath(sys.argv[1])
DEADLINE = 60  # seconds; generous, for a loaded machine


def FreePort():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def WaitUntil(condition, limit=DEADLINE):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.01)
    return condition()


class LineServer:
    """Answers each line with answer(number, line) and a line feed; "bye" is answered, then the
    connection closed. Keeps when each line arrived."""

    def __init__(self, answer=lambda number, line: line.upper()):
        self.Answer = answer
        self.Arrivals = []
        self.Listener = socket.create_server(("127.0.0.1", 0))
        self.Port = self.Listener.getsockname()[1]
        self.Thread = threading.Thread(target=self.Serve)
        self.Thread.start()

    def Serve(self):
        self.Listener.settimeout(DEADLINE)
        while True:
            try:
                connection, _ = self.Listener.accept()
            except OSError:
                return
            with connection:
                pending, number = b"", 0
                while True:
                    data = connection.recv(65536)
                    if not data:
                        break
                    pending += data
                    while b"\n" in pending:
                        line, pending = pending.split(b"\n", 1)
                        self.Arrivals.append((time.monotonic(), line))
                        connection.sendall(self.Answer(number, line) + b"\n")
                        number += 1
                        if line == b"bye":
                            pending = None
                            break
                    if pending is None:
                        break

    def Close(self):
        self.Listener.shutdown(socket.SHUT_RDWR)  # wakes the accept
        self.Listener.close()
        self.Thread.join()


class Program:
    def __init__(self, arguments, directory):
        environment = dict(os.environ, QT_QPA_PLATFORM="no-such-platform", XDG_RUNTIME_DIR=directory)
        self.Process = subprocess.Popen([PROGRAM, *arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=environment, cwd=directory)
        self.Out, self.Err = b"", b""
        self.Readers = [threading.Thread(target=self.Read, args=(self.Process.stdout, "Out")),
                        threading.Thread(target=self.Read, args=(self.Process.stderr, "Err"))]
        for reader in self.Readers:
            reader.start()

    def Read(self, stream, name):
        for chunk in iter(lambda: stream.read1(65536), b""):
            setattr(self, name, getattr(self, name) + chunk)

    def Type(self, text):
        self.Process.stdin.write(text.encode())
        self.Process.stdin.flush()

    def WaitForOutput(self, text):
        return WaitUntil(lambda: text.encode() in self.Out)

    def Finish(self):
        try:
            status = self.Process.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            self.Process.kill()
            status = -1
        self.Process.stdin.close()
        for reader in self.Readers:
            reader.join()
        self.Process.stdout.close()
        self.Process.stderr.close()
        return status

    def Log(self):
        return self.Out.decode("latin-1") + self.Err.decode("latin-1")


def ReadRecording(path):
    with open(path, "rb") as file:
        return [json.loads(line) for line in file]


def Bytes(lines, direction):
    return b"".join(base64.b64decode(line["data_base64"]) for line in lines if line.get("direction") == direction)


class Replay(unittest.TestCase):
    def setUp(self):
        self.Temp = tempfile.TemporaryDirectory(prefix="replay-test-")
        self.Dir = self.Temp.name

    def tearDown(self):
        self.Temp.cleanup()

    def Path(self, name):
        return os.path.join(self.Dir, name)

    def Run(self, arguments):
        program = Program(arguments, self.Dir)
        status = program.Finish()
        return status, program.Log()

    def RecordClient(self, server, lines, name="client.jsonl", pause=None):
        """Records the program as client of server, typing lines; pause: (after line, seconds)."""
        program = Program(["--no-window", "--connect", "127.0.0.1", "--port", str(server.Port), "--record",
                           self.Path(name)], self.Dir)
        for number, line in enumerate(lines):
            program.Type(line + "\\n\n")
            if pause and pause[0] == number:
                self.assertTrue(program.WaitForOutput("Received: '" + line.upper()), program.Log())
                time.sleep(pause[1])  # the gap the recording is to hold
        self.assertEqual(program.Finish(), 0, program.Log())
        return self.Path(name)

    def test_a_client_recording_replays_against_its_server_and_finds_a_difference(self):
        server = LineServer()
        try:
            path = self.RecordClient(server, ["hello", "world", "bye"])
            lines = ReadRecording(path)
            self.assertEqual({k: lines[0][k] for k in ("v", "kind", "role", "frame", "address", "port")},
                             {"v": 1, "kind": "recording", "role": "client", "frame": "none", "address": "127.0.0.1",
                              "port": server.Port})
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o644 & ~self.Umask())
            self.assertEqual([line.get("event") for line in lines[1:] if "direction" not in line],
                             [["FD_CONNECT"], ["FD_CLOSE"]])
            self.assertEqual(Bytes(lines, "out"), b"hello\nworld\nbye\n")
            self.assertEqual(Bytes(lines, "in"), b"HELLO\nWORLD\nBYE\n")

            status, log = self.Run(["--replay", path])
            self.assertEqual(status, 0, log)
            self.assertIn("Replay: the connection matched (16 bytes sent, 16 bytes received as recorded)", log)
        finally:
            server.Close()
        # The second answer in lower case: its first byte, at offset 6, differs.
        other = LineServer(lambda number, line: line.lower() if number == 1 else line.upper())
        try:
            status, log = self.Run(["--replay", path, "--port", str(other.Port)])
            self.assertEqual(status, 1, log)
            self.assertIn("Replay: connection 1 differs at byte 6: expected 0x57, got 0x77", log)
        finally:
            other.Close()

    def test_a_server_recording_serves_two_clients_in_order(self):
        port = FreePort()
        path = self.Path("server.jsonl")
        program = Program(["--no-window", "--bind", "127.0.0.1", "--port", str(port), "--listen", "--record", path],
                          self.Dir)
        self.assertTrue(program.WaitForOutput("waiting for FD_ACCEPT"), program.Log())
        for word in ("one", "two"):
            with socket.create_connection(("127.0.0.1", port), timeout=DEADLINE) as client:
                client.sendall(word.encode() + b"\n")
                self.assertTrue(program.WaitForOutput("Received: '" + word), program.Log())
                program.Type(word.upper() + "\\n\n")
                self.assertEqual(self.ReadExactly(client, 4), word.upper().encode() + b"\n")
            self.assertTrue(WaitUntil(lambda: program.Log().count("FD_CLOSE") == ("one", "two").index(word) + 1))
        program.Type("/quit\n")
        self.assertEqual(program.Finish(), 0, program.Log())
        lines = ReadRecording(path)
        self.assertEqual(lines[0]["role"], "server")
        self.assertEqual(lines[0]["port"], port)
        self.assertEqual([line["event"] for line in lines if "direction" not in line and "event" in line],
                         [["FD_ACCEPT"], ["FD_CLOSE"], ["FD_ACCEPT"], ["FD_CLOSE"]])

        for second, expected, outcome in [
                (b"two\n", 0, "Replay: all 2 connections matched (8 bytes sent, 8 bytes received as recorded)"),
                (b"twX\n", 1, "Replay: connection 2 differs at byte 2: expected 0x6F, got 0x58")]:
            with self.subTest(second=second):
                replay_port = FreePort()
                replay = Program(["--replay", path, "--port", str(replay_port), "--bind", "127.0.0.1"], self.Dir)
                self.assertTrue(replay.WaitForOutput("waiting for FD_ACCEPT"), replay.Log())
                for sent in (b"one\n", second):
                    with socket.create_connection(("127.0.0.1", replay_port), timeout=DEADLINE) as client:
                        client.sendall(sent)
                        if sent == b"one\n":
                            self.assertEqual(self.ReadExactly(client, 4), b"ONE\n", replay.Log())
                        elif expected == 0:
                            self.assertEqual(self.ReadExactly(client, 4), b"TWO\n", replay.Log())
                self.assertEqual(replay.Finish(), expected, replay.Log())
                self.assertIn(outcome, replay.Log())

    def test_a_binary_exchange_keeps_every_byte(self):
        payload = bytes(range(256)) * (3 * 4096 + 7)  # a little over 3 MiB
        listener = socket.create_server(("127.0.0.1", 0))
        port = listener.getsockname()[1]

        def Serve(count):
            listener.settimeout(DEADLINE)
            for _ in range(count):
                connection, _ = listener.accept()
                with connection:
                    connection.sendall(payload)

        peer = threading.Thread(target=Serve, args=(2,))
        peer.start()
        try:
            name = os.fsdecode(b"binary-\xff.jsonl")  # not UTF-8: the name is taken byte for byte
            status, log = self.Run(["--no-window", "--connect", "127.0.0.1", "--port", str(port), "--record",
                                    self.Path(name)])
            self.assertEqual(status, 0, log)
            self.assertTrue(os.path.exists(os.path.join(os.fsencode(self.Dir), b"binary-\xff.jsonl")))
            lines = ReadRecording(self.Path(name))
            self.assertEqual(Bytes(lines, "in"), payload)
            self.assertEqual(sum(line["bytes"] for line in lines if line.get("direction") == "in"), len(payload))
            status, log = self.Run(["--replay", self.Path(name), "--replay-speed", "0"])
            self.assertEqual(status, 0, log[-2000:])
            self.assertIn("bytes received as recorded", log)
        finally:
            listener.close()
            peer.join()

    def test_the_speed_keeps_or_drops_the_recorded_gaps(self):
        gap = 2.0
        server = LineServer()
        try:
            path = self.RecordClient(server, ["first", "second", "bye"], pause=(0, gap))
            del server.Arrivals[:]
            for speed in ("1", "0"):
                with self.subTest(speed=speed):
                    started = time.monotonic()
                    status, log = self.Run(["--replay", path, "--replay-speed", speed])
                    self.assertEqual(status, 0, log)
                    self.assertLess(time.monotonic() - started, DEADLINE)
                    arrivals = server.Arrivals[-3:]
                    self.assertEqual([line for _, line in arrivals], [b"first", b"second", b"bye"])
                    between = arrivals[1][0] - arrivals[0][0]
                    if speed == "1":
                        self.assertGreater(between, gap * 0.75)
                    else:
                        self.assertLess(between, gap)
        finally:
            server.Close()

    def test_bad_recordings_are_refused_before_anything_starts(self):
        listener = socket.create_server(("127.0.0.1", 0))
        listener.setblocking(False)
        port = listener.getsockname()[1]
        header = json.dumps({"v": 1, "kind": "recording", "role": "client", "frame": "none", "address": "127.0.0.1",
                             "port": port}) + "\n"
        connection = {"socket": 9, "address": "127.0.0.1", "port": port}
        opened = json.dumps({"v": 1, "elapsed_us": 5, "connection": connection, "event": ["FD_CONNECT"]}) + "\n"
        block = {"v": 1, "elapsed_us": 9, "connection": connection, "direction": "out", "bytes": 2,
                 "data_base64": "aGk="}

        def Line(**changes):
            fields = dict(block, **changes)
            return json.dumps({k: v for k, v in fields.items() if v is not None}) + "\n"

        cases = [
            ("cut mid-line", header + opened + Line()[:30], 3, "the last line is cut off (no line end)"),
            ("no final line end", header + opened + Line()[:-1], 3, "the last line is cut off (no line end)"),
            ("not JSON", header + "{no json\n" + opened, 2, "not JSON"),
            ("newer version", header + json.dumps({"v": 2}) + "\n", 2, "version 2 is newer than this program reads (1)"),
            ("never opened", header + Line(), 2, "a block for connection 9, which was never opened"),
            ("bad base64", header + opened + Line(data_base64="a*k="), 3, '"data_base64" is no base64'),
            ("missing field", header + opened + Line(bytes=None), 3, 'missing field "bytes"'),
            ("no recording", json.dumps({"v": 1, "role": "client"}) + "\n", 1,
             'the first line is no recording\'s: it needs "kind": "recording"'),
        ]
        try:
            for name, text, number, message in cases:
                with self.subTest(case=name):
                    path = self.Path("bad.jsonl")
                    with open(path, "w") as file:
                        file.write(text)
                    status, log = self.Run(["--replay", path])
                    self.assertEqual(status, 2, log)
                    self.assertEqual(log, "varnholt-tcp-socket: %s:%d: %s\n" % (path, number, message))
                    with self.assertRaises(BlockingIOError):
                        listener.accept()[0].close()
            # The same file, once whole, does connect.
            with open(path, "w") as file:
                file.write(header + opened + Line())
            program = Program(["--replay", path, "--replay-timeout", "1"], self.Dir)
            self.assertTrue(WaitUntil(lambda: self.Accepts(listener)), program.Log())
            program.Finish()
        finally:
            listener.close()

    @staticmethod
    def Accepts(listener):
        try:
            listener.accept()[0].close()
            return True
        except BlockingIOError:
            return False

    @staticmethod
    def ReadExactly(client, count):
        data = b""
        while len(data) < count:
            chunk = client.recv(count - len(data))
            if not chunk:
                break
            data += chunk
        return data

    @staticmethod
    def Umask():
        mask = os.umask(0)
        os.umask(mask)
        return mask


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
