"""A program's process tree under /proc: who descends from it, what kind each process is, its
memory and CPU time, and the machine's busy time."""

import os


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    return int(stat[stat.rindex(")") + 2:].split()[1])


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            parent = parent_of(int(entry))
            if parent is not None:
                children.setdefault(parent, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def kind_of(pid, root):
    if pid == root:
        return "program"
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            name = os.path.basename(f.read().split(b"\0")[0].decode(errors="replace"))
    except OSError:
        return "?"
    return {"WebKitWebProcess": "web", "WebKitNetworkProcess": "network"}.get(name, name)


def memory_kib(pid):
    """(RSS, PSS) in KiB from smaps_rollup, or None when the process is gone."""
    values = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("Rss", "Pss"):
                    values[key] = int(rest.split()[0])
    except OSError:
        return None
    return values.get("Rss", 0), values.get("Pss", 0)


def sample_tree(root):
    """{kind: [count, rss KiB, pss KiB]} over root and its descendants."""
    tree = {}
    for pid in descendants(root):
        memory = memory_kib(pid)
        if memory is None:
            continue
        entry = tree.setdefault(kind_of(pid, root), [0, 0, 0])
        entry[0] += 1
        entry[1] += memory[0]
        entry[2] += memory[1]
    return tree


def machine_busy_ticks():
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    return sum(fields) - fields[3] - fields[4]  # all but idle and iowait


def ticks_by_kind(root):
    """{kind: CPU ticks (user + system) so far} over root and its descendants."""
    ticks = {}
    for pid in descendants(root):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        kind = kind_of(pid, root)
        ticks[kind] = ticks.get(kind, 0) + int(fields[11]) + int(fields[12])  # utime, stime
    return ticks


def tree_ticks(root):
    return sum(ticks_by_kind(root).values())


def process_ticks(pid):
    """CPU ticks (user + system) of one process so far, or 0 when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return 0
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def x_server_pid(display):
    """The Xvfb process serving `display` (":99"), or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and os.path.basename(argv[0]) == b"Xvfb" and display.encode() in argv:
            return int(entry)
    return None


def thread_ticks(pid):
    """{thread name: CPU ticks so far} over the threads of one process; its first thread (the UI
    thread) is named "main", apart from the threads that inherited its name."""
    ticks = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return ticks
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = "main" if tid == str(pid) else stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        ticks[name] = ticks.get(name, 0) + int(fields[11]) + int(fields[12])
    return ticks
