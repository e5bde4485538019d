"""The stand-in CAE peer, driven as a process over loopback sockets."""

import os
import queue
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.environ.get("ZEPKIO_CAE_PEER") or os.path.join(HERE, "..", "..", "tools", "zepkio-cae-peer")
BOUND = 20  # seconds any single wait of these tests may take at most

PARAMETER_FILE = """<?xml version="1.0" encoding="UTF-8"?>
<Parts>
  <Part Name="Plate" Uid="Plate" File="/models/out/Plate.KRNPart">
    <Parameter Modified="False" Name="KLD_Thickness" Scope="Feature" Type="LENGTH" Value="10mm" Unit="mm" FeatureID="12 14" />
    <Parameter Modified="False" Name="KLD_Holes" Scope="Feature" Type="Integer" Value="4" Unit="" FeatureID="" />
  </Part>
  <Part Name="Plate" Uid="Plate" File="/models/out/Plate.KRNPart">
    <Parameter Modified="False" Name="KLD_Thickness" Scope="Feature" Type="LENGTH" Value="10mm" Unit="mm" FeatureID="12 14" />
    <Parameter Modified="False" Name="KLD_Holes" Scope="Feature" Type="Integer" Value="4" Unit="" FeatureID="" />
  </Part>
  <Part Name="Bracket_Assy" Uid="Bracket_Assy" File="/models/out/Bracket_Assy.KRNProduct">
    <Parameter Modified="False" Name="KLD_Angle" Scope="Feature" Type="ANGLE" Value="30deg" Unit="deg" FeatureID="" />
  </Part>
</Parts>
"""


def run_peer(*args):
    return subprocess.run([sys.executable, PEER, *args], capture_output=True, text=True, timeout=BOUND)


class PeerProcess:
    """A running peer whose output lines are read with a time bound."""

    def __init__(self, test, *args):
        self.process = subprocess.Popen([sys.executable, PEER, *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        test.addCleanup(self.kill)
        # A reader thread, since lines already buffered are invisible to select.
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=BOUND)
        self.reader.join(BOUND)
        self.process.stdout.close()
        self.process.stderr.close()

    def line(self):
        try:
            line = self.lines.get(timeout=BOUND)
        except queue.Empty:
            raise AssertionError("the peer printed nothing within %d s" % BOUND)
        if line is None:
            raise AssertionError("the peer ended its output")
        return line

    def finish(self):
        """Exit status, the lines not read yet, and what went to stderr."""
        code = self.process.wait(timeout=BOUND)
        self.reader.join(BOUND)
        rest = []
        while (line := self.lines.get_nowait()) is not None:
            rest.append(line)
        return code, rest, self.process.stderr.read()


def start_listener(test, *args):
    peer = PeerProcess(test, "listen", "--port", "0", *args)
    first = peer.line()
    test.assertRegex(first, r"^listening on \d+$")
    return peer, int(first.split()[-1])


def send_command(port, *pieces):
    with socket.create_connection(("127.0.0.1", port), timeout=BOUND) as connection:
        for piece in pieces:
            connection.sendall(piece)
            time.sleep(0.05)


class ListenTest(unittest.TestCase):
    def test_prints_each_command_and_remembers_the_announced_port(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        state = os.path.join(folder.name, "state.json")
        peer, port = start_listener(self, "--count", "5", "--state", state)
        importing = ("mdb.models[session.sessionState[session.currentViewportName]['modelName']]."
                     "rootAssembly.importEafFile(filename='C:\\\\out\\\\Bracket.eaf')")
        cases = [
            ([importing.encode() + b"END"], ["command: " + importing]),
            ([b"END"], ["command: "]),
            ([b"session.setCADPortNumber(CADName='TALVO V6', Port=3347)END"],
             ["command: session.setCADPortNumber(CADName='TALVO V6', Port=3347)", "announced port: 3347"]),
            # Split over several segments, with a line end inside.
            ([b"print(1)\n", b"print(2)", b"EN", b"D"], ["command: print(1)\\nprint(2)"]),
            ([b"session.setCADPortNumber(CADName='TALVO V6', Port=3348)"],
             ["malformed command (no END marker): session.setCADPortNumber(CADName='TALVO V6', Port=3348)"]),
        ]
        for pieces, expected in cases:
            send_command(port, *pieces)
            self.assertEqual([peer.line() for _ in expected], expected)
        code, rest, _ = peer.finish()
        self.assertEqual((code, rest), (0, []))
        with open(state, encoding="utf-8") as source:
            self.assertIn('"announced_port": 3347', source.read())

    def test_stops_on_interrupt_and_termination(self):
        for signum in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signum):
                peer, _ = start_listener(self)
                peer.process.send_signal(signum)
                code, _, err = peer.finish()
                self.assertEqual(code, 0, err)

    def test_stops_after_its_timeout(self):
        peer, _ = start_listener(self, "--timeout", "0.3")
        code, rest, _ = peer.finish()
        self.assertEqual((code, rest), (0, []))

    def test_port_in_use_is_a_clear_error(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            result = run_peer("listen", "--port", str(taken.getsockname()[1]), "--timeout", "1")
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot listen on 127.0.0.1:", result.stderr)


class FakeHost:
    """The host's parameter listener in miniature: takes one request, notes
    the parameter file as it was then, answers with the given chunks, and
    then closes, or, like the real listener, leaves closing to the peer."""

    def __init__(self, test, chunks, close=True):
        self.chunks = chunks
        self.close = close
        self.request = None
        self.file_at_request = None
        self.stopping = False
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.server.settimeout(BOUND)
        self.port = self.server.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()
        test.addCleanup(self.stop)

    def _serve(self):
        try:
            connection, _ = self.server.accept()
        except OSError:
            return
        with connection:
            if self.stopping:
                return
            connection.settimeout(BOUND)
            request = b""
            while True:  # the peer shuts down its side after the request
                chunk = connection.recv(4096)
                if not chunk:
                    break
                request += chunk
            self.request = request
            lines = request.split(b"\n")
            if len(lines) == 5:
                with open(lines[2].decode(), "rb") as source:
                    self.file_at_request = source.read()
            for chunk in self.chunks:
                connection.sendall(chunk)
            if not self.close:
                connection.recv(1)  # returns when the peer closes

    def stop(self):
        # Closing the socket does not wake a blocked accept: a connection does.
        self.stopping = True
        if self.thread.is_alive() and self.request is None:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            except OSError:
                pass
        self.thread.join(BOUND)
        self.server.close()


class UpdateTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.path = os.path.join(folder.name, "Bracket_Assy.par_kld")
        with open(self.path, "w", encoding="utf-8") as out:
            out.write(PARAMETER_FILE)
        # The "re-export" of these fake hosts is the edited file itself.
        self.eaf = os.path.join(folder.name, "Bracket_Assy.eaf")
        self.REPLY = self.REPLY[:-1] + [self.eaf.encode()]

    def update(self, port, *sets, extra=()):
        args = ["update", "--port", str(port), "--file", self.path, "--timeout", "10", *extra]
        for assignment in sets:
            args += ["--set", assignment]
        return run_peer(*args)

    def read_file(self):
        with open(self.path, "rb") as source:
            return source.read()

    def parameters(self, data):
        return [p.attrib for p in ET.fromstring(data).iter("Parameter")]

    REPLY = [b"WORKING", b"PARAMETER_READ|\nPlate --Updated.\n",
             b"PARAMETER_READ|\nOne or more parameter values result in product's update failure. "
             b"Try changing parameter value.\nBracket_Assy --Update Failed.\n",
             b"/models/out/Bracket_Assy.eaf"]

    def test_sends_the_request_after_writing_the_marked_file_and_prints_the_reply(self):
        host = FakeHost(self, self.REPLY)
        result = self.update(host.port, "KLD_Thickness=25mm", "KLD_Holes=6", "KLD_Angle=-1.5e1deg")
        self.assertEqual(result.returncode, 0, result.stderr)
        host.thread.join(BOUND)

        absolute = os.path.abspath(self.path)
        self.assertEqual(host.request, ("PARAMETER_READ\nzepkio-cae-peer\n%s\napply\n" % absolute).encode())
        # The host read the edited file: every entry of a name is changed.
        expected = [("True", "25", "mm"), ("True", "6", ""), ("True", "25", "mm"), ("True", "6", ""),
                    ("True", "-1.5e1", "deg")]
        seen = [(p["Modified"], p["Value"], p["Unit"]) for p in self.parameters(host.file_at_request)]
        self.assertEqual(seen, expected)
        self.assertEqual(host.file_at_request, self.read_file())

        self.assertIn(b"".join(self.REPLY).decode(), result.stdout)
        self.assertIn("\nresult: %s\n" % self.eaf, result.stdout)
        self.assertIn("reports: 1 updated, 1 failed", result.stdout)

    def test_keeps_everything_else_of_the_file(self):
        host = FakeHost(self, self.REPLY)
        result = self.update(host.port, "KLD_Holes=6")
        self.assertEqual(result.returncode, 0, result.stderr)
        edited = self.read_file().decode()
        before = PARAMETER_FILE.replace('Modified="False" Name="KLD_Holes"', 'Modified="True" Name="KLD_Holes"')
        before = before.replace('Value="4"', 'Value="6"')
        self.assertEqual(edited, before)

    def test_value_and_unit_split(self):
        cases = [("25mm", "25", "mm"), ("3", "3", ""), ("0.5 mm", "0.5", "mm"), (".5", ".5", ""),
                 ("+2.5E-3kg_m3", "+2.5E-3", "kg_m3"), ("90°", "90", "°")]
        host_replies = [FakeHost(self, self.REPLY) for _ in cases]
        for (text, value, unit), host in zip(cases, host_replies):
            with self.subTest(text=text):
                result = self.update(host.port, "KLD_Thickness=" + text)
                self.assertEqual(result.returncode, 0, result.stderr)
                thickness = self.parameters(self.read_file())[0]
                self.assertEqual((thickness["Value"], thickness["Unit"]), (value, unit))

    def test_bad_input_is_refused_and_leaves_the_file_untouched(self):
        doctype = PARAMETER_FILE.replace(
            "<Parts>", '<!DOCTYPE Parts [<!ENTITY big "xxxxxxxx">]>\n<Parts>', 1).replace("10mm", "&big;")
        cases = [
            ("unknown name", PARAMETER_FILE, ["KLD_Thickness=25mm", "KLD_Missing=1"], "no parameter named 'KLD_Missing'"),
            ("no number", PARAMETER_FILE, ["KLD_Thickness=mm"], "must be a number"),
            ("unit with blanks", PARAMETER_FILE, ["KLD_Thickness=2 m m"], "must be a number"),
            ("no equals sign", PARAMETER_FILE, ["KLD_Thickness"], "NAME=VALUE"),
            ("DOCTYPE", doctype, ["KLD_Thickness=25mm"], "declares a DOCTYPE"),
            ("not XML", "<Parts>", ["KLD_Thickness=25mm"], "not well-formed"),
            ("not a parameter file", "<Other/>", ["KLD_Thickness=25mm"], "not <Parts>"),
        ]
        host = FakeHost(self, self.REPLY)  # must never be reached
        for label, content, sets, message in cases:
            with self.subTest(label):
                with open(self.path, "w", encoding="utf-8") as out:
                    out.write(content)
                result = self.update(host.port, *sets)
                self.assertEqual(result.returncode, 2, result.stdout)
                self.assertIn(message, result.stderr)
                self.assertEqual(self.read_file().decode(), content)
        self.assertIsNone(host.request)

    def test_no_host_listening_fails_and_leaves_the_file_untouched(self):
        with socket.socket() as unused:
            unused.bind(("127.0.0.1", 0))
            port = unused.getsockname()[1]
        result = self.update(port, "KLD_Thickness=25mm")
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot connect", result.stderr)
        self.assertEqual(self.read_file().decode(), PARAMETER_FILE)

    def test_reply_without_a_result_path_fails(self):
        cases = [
            ("no result", [b"WORKING", b"PARAMETER_READ|\nPlate --Updated.\n"], "no result path"),
            ("nothing", [], "does not begin with WORKING"),
            ("cut report", [b"WORKING", b"PARAMETER_READ|\nPlate"], "without its status line"),
        ]
        for label, chunks, message in cases:
            with self.subTest(label):
                host = FakeHost(self, chunks)
                result = self.update(host.port, "KLD_Holes=5")
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(message, result.stderr)

    def test_part_qualified_assignment_marks_that_part_only(self):
        host = FakeHost(self, self.REPLY)
        result = self.update(host.port, "Bracket_Assy:KLD_Angle=45deg", "Plate:KLD_Holes=7")
        self.assertEqual(result.returncode, 0, result.stderr)
        seen = [(p["Name"], p["Modified"], p["Value"]) for p in self.parameters(self.read_file())]
        self.assertEqual(seen, [("KLD_Thickness", "False", "10mm"), ("KLD_Holes", "True", "7")] * 2 +
                         [("KLD_Angle", "True", "45")])
        result = self.update(host.port, "Pin:KLD_Holes=7")
        self.assertEqual(result.returncode, 2)
        self.assertIn("no parameter named 'KLD_Holes' of part 'Pin'", result.stderr)

    def test_refused_value_missing_path_or_value_not_exported_fails_and_says_which(self):
        stale = PARAMETER_FILE.replace('Name="KLD_Holes" Scope="Feature" Type="Integer" Value="4"',
                                       'Name="KLD_Holes" Scope="Feature" Type="Integer" Value="5"')
        exported = os.path.join(os.path.dirname(self.path), "Exported.par_kld")
        with open(exported, "w", encoding="utf-8") as out:
            out.write(stale)
        refusal = b"PARAMETER_READ|\nPlate: KLD_Holes = 9 refused (above the maximum 8)\nPlate --Update Failed.\n"
        cases = [
            ("refused", [b"WORKING", refusal, self.eaf.encode()], "the host refused KLD_Holes = 9 (above the maximum 8)"),
            ("no path", [b"WORKING", b"PARAMETER_READ|\nThe model could not be saved.\nBracket_Assy --Update Failed.\n"],
             "no result path"),
            ("value not exported", [b"WORKING", exported[:-len(".par_kld")].encode() + b".eaf"],
             "shows KLD_Holes = 5, not the requested 9"),
        ]
        for label, chunks, message in cases:
            with self.subTest(label):
                host = FakeHost(self, chunks)
                result = self.update(host.port, "KLD_Holes=9")
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(message, result.stderr)

    def test_complete_reply_on_a_connection_the_host_keeps_open_succeeds(self):
        host = FakeHost(self, [b"WORKING" + self.eaf.encode()], close=False)
        result = self.update(host.port, extra=["--settle", "0.2"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("result: " + self.eaf, result.stdout)
        self.assertIn("reports: 0 updated, 0 failed", result.stdout)
        self.assertEqual(self.read_file().decode(), PARAMETER_FILE)  # nothing to change: not rewritten


class HelpTest(unittest.TestCase):
    def test_each_command_has_help(self):
        for args in ([], ["listen"], ["update"]):
            with self.subTest(args=args):
                result = run_peer(*args, "--help")
                self.assertEqual(result.returncode, 0)
                self.assertIn("usage: zepkio-cae-peer", result.stdout)


if __name__ == "__main__":
    unittest.main()
