"""What the benchmarks must know of the programs they measure. The program cannot be asked for
these while it runs unobserved, so they are written here once, next to where the program
defines them; when one changes there, change it here."""

# The line the updater prints when its main page asks for the hand-over
# (app/src/main/splash.cpp, close_splashscreen). bench/minimal_webview.cpp prints the same.
HANDOVER_LINE = "Closing splashscreen and showing main window"
# The main page asks for the hand-over this long after its script starts (the splash
# hand-over, SPLASH_HAND_OVER_MS in ui/src/App.vue; bench/minimal_webview.cpp waits as long).
HANDOVER_DELAY_S = 4.0
# Window sizes at text scale 1 (app/src/main/configuration.cpp, window_table; the main one is
# BASE_WINDOW_SIZE of app/include/k7r/app/config.hpp). With no window manager, a toplevel is
# told apart from the program's other windows by its size.
SPLASH_SIZE = (400, 200)
MAIN_SIZE = (800, 500)
# The lines the update prints: one progress line and one checksum line per packet (core).
WROTE_PREFIX = "Wrote"
CHECKSUM_PREFIX = "Checksum"
