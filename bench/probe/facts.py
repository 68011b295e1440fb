"""What the benchmarks must know of the programs they measure. The program cannot be asked for
these while it runs unobserved, so they are written here once, next to where the program
defines them; when one changes there, change it here. The window sizes are not copied: they are
read from app/program_facts.env, where the build reads them."""

from pathlib import Path

_PROGRAM_FACTS = Path(__file__).resolve().parents[2] / "app" / "program_facts.env"


def _window_size(name):
    """(width, height) of a NAME=WIDTHxHEIGHT line of app/program_facts.env."""
    for line in _PROGRAM_FACTS.read_text().splitlines():
        key, _, value = line.partition("=")
        if key == name:
            width, height = value.split("x")
            return int(width), int(height)
    raise KeyError(f"{name} is not in {_PROGRAM_FACTS}")


# The line the updater prints when its main page asks for the hand-over
# (app/src/main/splash.cpp, close_splashscreen). bench/minimal_webview.cpp prints the same.
HANDOVER_LINE = "Closing splashscreen and showing main window"
# The main page asks for the hand-over this long after its script starts (the splash
# hand-over, SPLASH_HAND_OVER_MS in ui/src/App.vue; bench/minimal_webview.cpp waits as long).
HANDOVER_DELAY_S = 4.0
# Window sizes at text scale 1, from the file the build reads them from too. With no window
# manager, a toplevel is told apart from the program's other windows by its size.
SPLASH_SIZE = _window_size("K7R_SPLASH_WINDOW_SIZE")
MAIN_SIZE = _window_size("K7R_MAIN_WINDOW_SIZE")
# The lines the update prints: one progress line and one checksum line per packet (core).
WROTE_PREFIX = "Wrote"
CHECKSUM_PREFIX = "Checksum"
