"""The parts of bench/gui_probe.py, one job each: facts of the program the figures depend on
(facts), toplevel map events on the X display (x11_maps), the process tree under /proc
(procfs), one run of a program (program), figures as text (figures), and the two benchmarks
(startup, update)."""
