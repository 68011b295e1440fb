"""Toplevel windows mapped and destroyed on the X display, seen through libX11 with ctypes."""

import ctypes
import os
import select
import sys
import threading
import time

DESTROY_NOTIFY = 17
UNMAP_NOTIFY = 18
MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class XStructureEvent(ctypes.Structure):
    """The fields XMapEvent, XUnmapEvent and XDestroyWindowEvent share (Xlib.h)."""
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("event", ctypes.c_ulong), ("window", ctypes.c_ulong)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xstructure", XStructureEvent),
                ("pad", ctypes.c_long * 24)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int),
                ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong),
                ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("screen", ctypes.c_void_p)]


def _libx11():
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                       ctypes.POINTER(XWindowAttributes)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    return x


class MapWatcher:
    """Records (monotonic time, window, width, height) of every window mapped as a child of the
    root window (no window manager runs, so toplevels are the root's children), and when such
    windows are destroyed."""

    def __init__(self):
        x = _libx11()
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        # A window can be gone before its attributes are read: X errors are ignored.
        self._ignore_errors = handler_type(lambda display, event: 0)
        x.XSetErrorHandler(self._ignore_errors)
        self._x = x
        self._display = x.XOpenDisplay(None)
        if not self._display:
            sys.exit("gui_probe: cannot open the X display " + os.environ.get("DISPLAY", "(unset)"))
        x.XSelectInput(self._display, x.XDefaultRootWindow(self._display),
                       SUBSTRUCTURE_NOTIFY_MASK)
        x.XFlush(self._display)
        self._lock = threading.Lock()
        self._maps = []
        self._gone = {}
        self._stop = False
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._thread.start()

    def _loop(self):
        x = self._x
        fd = x.XConnectionNumber(self._display)
        event = XEvent()
        attributes = XWindowAttributes()
        while not self._stop:
            select.select([fd], [], [], 0.05)
            while x.XPending(self._display) > 0:
                x.XNextEvent(self._display, ctypes.byref(event))
                now = time.monotonic()
                kind = event.type
                window = event.xstructure.window
                if kind in (UNMAP_NOTIFY, DESTROY_NOTIFY):
                    with self._lock:
                        self._gone.setdefault((kind, window), now)
                    continue
                if kind != MAP_NOTIFY:
                    continue
                width = height = 0
                if x.XGetWindowAttributes(self._display, window, ctypes.byref(attributes)):
                    width, height = attributes.width, attributes.height
                with self._lock:
                    self._maps.append((now, window, width, height))

    def clear(self):
        with self._lock:
            self._maps = []
            self._gone = {}

    def destroyed(self, window):
        """Time the window was destroyed (not merely unmapped) since clear(), or None."""
        with self._lock:
            return self._gone.get((DESTROY_NOTIFY, window))

    def first(self, size):
        """(time, window) of the first window of `size` mapped since clear(), or None."""
        with self._lock:
            for now, window, width, height in self._maps:
                if (width, height) == size:
                    return now, window
        return None
