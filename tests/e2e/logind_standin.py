"""A stand-in login manager (python3-dbusmock's logind template) on a system bus of its own.
Prints the bus's address on the first line, then answers each "list" line on standard input
with the inhibitor locks held, as one JSON line of [what, who, why, mode] entries. The end of
its input ends it, and the bus with it."""

import json
import os
import subprocess
import sys

import dbus
import dbusmock


class Bus(dbusmock.DBusTestCase):
    pass


Bus.start_system_bus()
logind, mock = Bus.spawn_server_template("logind", {}, stdout=subprocess.DEVNULL)
manager = dbus.Interface(mock, "org.freedesktop.login1.Manager")
print(os.environ["DBUS_SYSTEM_BUS_ADDRESS"], flush=True)
try:
    for line in sys.stdin:
        if line.strip() == "list":
            held = [[str(field) for field in entry[:4]] for entry in manager.ListInhibitors()]
            print(json.dumps(held), flush=True)
finally:
    logind.terminate()
    logind.wait(10)
    Bus.stop_dbus(Bus.system_bus_pid)
