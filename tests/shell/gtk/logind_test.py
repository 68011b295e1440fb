"""The update holds off sleep, shutdown, idle and the lid switch through the login manager for
exactly its own length, and goes on with one line on standard error where the login manager
refuses or is absent, or the bus is silent. A stand-in login manager (python3-dbusmock's logind
template) on a system bus of the test's own; the update is logind_update_probe (argument 1)."""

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

import dbus
import dbusmock

PROBE = sys.argv.pop(1)
MANAGER = "org.freedesktop.login1.Manager"
HELD = ("sleep:shutdown:idle:handle-lid-switch", "K7R Updater",
        "Updating the speaker's firmware", "block")
NOT_HELD = "Sleep and shutdown are not held off during this update: "
DEADLINE = 30
# The most a silent bus may hold the update up: the inhibitor's own limit is 3 s.
SILENT_BUS_LIMIT = 5


def lines_of(stream):
    """The stream's lines as they come, in a queue, read by a thread of their own; None at
    its end."""
    lines = queue.Queue()

    def read():
        for line in stream:
            lines.put(line)
        lines.put(None)

    threading.Thread(target=read, daemon=True).start()
    return lines


class LogindTest(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_system_bus()

    @classmethod
    def tearDownClass(cls):
        cls.stop_dbus(cls.system_bus_pid)

    def setUp(self):
        self.logind, obj = self.spawn_server_template(
            "logind", {}, stdout=subprocess.DEVNULL)
        self.mock = obj
        self.manager = dbus.Interface(obj, MANAGER)

    def tearDown(self):
        if self.logind.poll() is None:
            self.logind.terminate()
        self.logind.wait(DEADLINE)

    def held(self):
        return [tuple(str(field) for field in entry[:4])
                for entry in self.manager.ListInhibitors()]

    def update(self, during=lambda: None, after=lambda: None, env=None):
        """Runs one update; `during` runs while the speaker is written, `after` once the
        reply has come and the probe still runs. Returns the reply and standard error."""
        started = time.monotonic()
        probe = subprocess.Popen([PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, env=env)
        out = lines_of(probe.stdout)
        err = lines_of(probe.stderr)
        try:
            self.assertEqual(out.get(timeout=DEADLINE), "writing\n")
            self.writing_after = time.monotonic() - started
            during()
            probe.stdin.write("\n")
            probe.stdin.flush()
            reply = out.get(timeout=DEADLINE).strip()
            after()
            probe.stdin.write("\n")
            probe.stdin.close()
            probe.wait(DEADLINE)
        finally:
            if probe.poll() is None:
                probe.kill()
                probe.wait()
        self.assertEqual(probe.returncode, 0)
        errors = "".join(iter(lambda: err.get(timeout=DEADLINE) or "", ""))
        while out.get(timeout=DEADLINE) is not None:
            pass
        probe.stdout.close()
        probe.stderr.close()
        return reply, errors

    def test_held_while_writing_and_released_after(self):
        during, after = [], []

        def given_back():
            # The stand-in drops the lock when it sees the descriptor closed.
            deadline = time.monotonic() + 5
            while self.held() and time.monotonic() < deadline:
                time.sleep(0.05)
            after.extend(self.held())

        reply, err = self.update(lambda: during.extend(self.held()), given_back)
        self.assertEqual(reply, "reply ok")
        self.assertEqual(err, "")
        self.assertEqual(during, [HELD])
        self.assertEqual(after, [])

    def test_update_goes_on_without_a_lock_and_says_why_once(self):
        def refusing():
            self.mock.AddMethod(MANAGER, "Inhibit", "ssss", "h",
                                'raise dbus.exceptions.DBusException("Permission denied", '
                                'name="org.freedesktop.DBus.Error.AccessDenied")')

        def absent():
            self.logind.terminate()
            self.logind.wait(DEADLINE)

        no_bus = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/bus")
        cases = [
            ("refused", refusing, None, "the login manager refused: "),
            ("no login manager", absent, None, "no login manager answers: "),
            ("no system bus", lambda: None, no_bus, "the system bus cannot be reached: "),
        ]
        for name, arrange, env, why in cases:
            with self.subTest(name):
                arrange()
                reply, err = self.update(env=env)
                self.assertEqual(reply, "reply ok")
                lines = err.splitlines()
                self.assertEqual(len(lines), 1, err)
                self.assertTrue(lines[0].startswith(NOT_HELD + why), lines[0])


    def test_a_silent_system_bus_holds_the_update_up_for_the_limit_at_most(self):
        """A bus that accepts the connection and never says a word: a socket nobody reads,
        and the test's own bus daemon stopped."""
        def silent_socket():
            folder = tempfile.mkdtemp()
            path = os.path.join(folder, "bus")
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener.bind(path)
            listener.listen(8)
            return dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + path), listener

        def stopped_daemon():
            os.kill(self.system_bus_pid, signal.SIGSTOP)
            self.addCleanup(os.kill, self.system_bus_pid, signal.SIGCONT)
            return None, None

        for name, silence in [("a socket that never answers", silent_socket),
                              ("a stopped bus daemon", stopped_daemon)]:
            with self.subTest(name):
                env, keep = silence()
                try:
                    reply, err = self.update(env=env)
                finally:
                    if keep is not None:
                        keep.close()
                    if env is None:
                        os.kill(self.system_bus_pid, signal.SIGCONT)
                self.assertLess(self.writing_after, SILENT_BUS_LIMIT)
                self.assertEqual(reply, "reply ok")
                lines = err.splitlines()
                self.assertEqual(len(lines), 1, err)
                self.assertEqual(lines[0], NOT_HELD + "the system bus does not answer: "
                                 "no answer within 3 s")


if __name__ == "__main__":
    unittest.main(verbosity=2)
