#!/usr/bin/python3
"""What a screen reader finds of the updater on the accessibility bus (AT-SPI).

  atspi_probe.py tree           prints the program's frames and, in its documents, the
                                headings, progress bars, push buttons and landmarks' texts
  atspi_probe.py events SECONDS prints "ready", then one line per focus, announcement, text or
                                children change inside a document, for SECONDS
  atspi_probe.py press LABEL    presses the push button named LABEL in the showing frame, as a
                                screen reader's user would; prints whether one was found

Output is JSON, one object per line. The program is the application whose name holds
"k7r-updater".
"""
import json
import sys

import pyatspi
from gi.repository import GLib

DOCUMENT = 'document web'


def out(obj):
    print(json.dumps(obj), flush=True)


def program():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and 'k7r-updater' in (app.name or ''):
            return app
    return None


def text_of(acc):
    try:
        return acc.queryText().getText(0, -1).replace('\ufffc', '')
    except NotImplementedError:
        return ''


def walk(acc):
    yield acc
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def inside_document(acc):
    while acc is not None:
        if acc.getRoleName() == DOCUMENT:
            return True
        acc = acc.parent
    return False


def frames():
    """The program's frames; none, said as an error, when it is not on the bus."""
    app = program()
    if app is None:
        out({'error': 'the program is not on the accessibility bus'})
        return []
    return [app.getChildAtIndex(i) for i in range(app.childCount)]


def is_showing(frame):
    return frame.getState().contains(pyatspi.STATE_SHOWING)


def tree():
    for frame in frames():
        showing = is_showing(frame)
        found = {'frame': frame.name, 'role': frame.getRoleName(), 'showing': showing,
                 'headings': [], 'progressbars': [], 'buttons': [], 'landmarks': []}
        for acc in walk(frame):
            role = acc.getRoleName()
            if role == 'heading':
                found['headings'].append({'name': acc.name, 'level': acc.get_attributes().get('level')})
            elif role == 'progress bar':
                try:
                    value = acc.queryValue().currentValue
                except NotImplementedError:
                    value = None
                found['progressbars'].append({'name': acc.name, 'busy': acc.getState().contains(pyatspi.STATE_BUSY),
                                              'value': value})
            elif role == 'push button':
                found['buttons'].append(acc.name)
            elif role == 'landmark':
                found['landmarks'].append(' '.join(text_of(a) for a in walk(acc) if a is not acc).strip())
        out(found)


def events(seconds):
    def on_event(event):
        source = event.source
        try:
            if not inside_document(source):
                return
            # An added child is said by its own text.
            added = event.any_data if event.type.startswith('object:children-changed') else None
            out({'type': event.type, 'role': source.getRoleName(), 'name': source.name,
                 'detail1': event.detail1, 'text': text_of(added or source)[:200]})
        except Exception:  # an object gone before it was read
            pass

    for kind in ('object:state-changed:focused', 'object:announcement', 'object:text-changed:insert',
                 'object:children-changed:add'):
        pyatspi.Registry.registerEventListener(on_event, kind)
    GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop() or False)
    # The programs learn of the new listeners over the bus before they send these events.
    GLib.timeout_add(1500, lambda: out({'ready': True}) or False)
    pyatspi.Registry.start()


def press(label):
    for frame in filter(is_showing, frames()):
        for acc in walk(frame):
            if acc.getRoleName() == 'push button' and acc.name == label:
                acc.queryAction().doAction(0)
                out({'pressed': label})
                return
    out({'pressed': None})


if __name__ == '__main__':
    if sys.argv[1:2] == ['tree']:
        tree()
    elif sys.argv[1:2] == ['press'] and len(sys.argv) == 3:
        press(sys.argv[2])
    elif sys.argv[1:2] == ['events'] and len(sys.argv) == 3:
        events(float(sys.argv[2]))
    else:
        sys.exit(__doc__)
