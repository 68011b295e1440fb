"""One run of a program under measurement: started in its own process group, its standard
output timestamped line by line, ended with everything it started."""

import os
import signal
import subprocess
import threading
import time


class Run:
    """One program started in its own process group, its standard output timestamped line by
    line. Descendants orphaned by the program's end are reaped by us (we are their subreaper)."""

    def __init__(self, argv, env, stderr_path):
        self.lines = []
        self._lock = threading.Lock()
        self._stderr = open(stderr_path, "wb")
        self.t0 = time.monotonic()
        self.process = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE,
                                        stderr=self._stderr, stdin=subprocess.DEVNULL,
                                        start_new_session=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.process.stdout:
            now = time.monotonic()
            with self._lock:
                self.lines.append((now, raw.decode(errors="replace").rstrip("\n")))

    def line_time(self, text, last=False, prefix=False):
        """Seconds from start to the first (or last) line equal to (or starting with) text."""
        with self._lock:
            lines = list(self.lines)
        hits = [t for t, line in lines if (line.startswith(text) if prefix else line == text)]
        if not hits:
            return None
        return (hits[-1] if last else hits[0]) - self.t0

    def count(self, prefix):
        with self._lock:
            return sum(1 for _, line in self.lines if line.startswith(prefix))

    def sleep_until(self, seconds):
        delay = self.t0 + seconds - time.monotonic()
        if delay > 0:
            time.sleep(delay)

    def end(self):
        pid = self.process.pid
        try:
            os.killpg(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(pid, signal.SIGKILL)
            self.process.wait()
        self._reader.join(timeout=5)
        self._stderr.close()
        # WebKit's helpers were re-parented to us when the program ended; they leave when their
        # connection closes. Anything still there after 10 s is killed (it is in our group).
        deadline = time.monotonic() + 10
        while True:
            try:
                reaped, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if reaped == 0:
                if time.monotonic() > deadline:
                    try:
                        os.killpg(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                time.sleep(0.05)


def base_env(compositing):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("K7R_EMU_") and k not in ("WEBKIT_DISABLE_COMPOSITING_MODE",
                                                          "LD_PRELOAD")}
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent"
    if not compositing:
        env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    return env
