"""The update holds off sleep, shutdown and idle through the login manager for exactly its own
length, and goes on with one line on standard error where the login manager refuses or is
absent. A stand-in login manager (python3-dbusmock's logind template) on a system bus of the
test's own; the update is update_probe (argument 1)."""

import os
import subprocess
import sys
import time
import unittest

import dbus
import dbusmock

PROBE = sys.argv.pop(1)
MANAGER = "org.freedesktop.login1.Manager"
HELD = ("sleep:shutdown:idle", "K7R Updater", "Updating the speaker's firmware", "block")
NOT_HELD = "Sleep and shutdown are not held off during this update: "
DEADLINE = 30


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
        probe = subprocess.Popen([PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, env=env)
        try:
            self.assertEqual(probe.stdout.readline(), "writing\n")
            during()
            probe.stdin.write("\n")
            probe.stdin.flush()
            reply = probe.stdout.readline().strip()
            after()
            _, err = probe.communicate("\n", timeout=DEADLINE)
        finally:
            if probe.poll() is None:
                probe.kill()
                probe.wait()
        self.assertEqual(probe.returncode, 0)
        return reply, err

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


if __name__ == "__main__":
    unittest.main(verbosity=2)
