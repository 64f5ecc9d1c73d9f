#!/usr/bin/python3
"""Works the console over the accessibility bus the way a screen reader does.

Opens and closes the console's sheets through the accessible actions of their buttons and, after
each step, walks the whole accessibility tree, reading every object's name, role, description,
state and children. Like a screen reader that keeps the tree it has read, it also asks again for
every child an object had on the walk before, so children that went away are asked for too. The
console must answer every question (a child that is gone with an error) and stay alive.

Usage: screen_reader_walk.py --pid PID [--rounds N]
Exit status: 0 every step done; 2 the console did not appear or a control was missing; 3 the
console died.
"""

import argparse
import os
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
import pyatspi  # noqa: E402

STEP_TIMEOUT = 20.0


class ConsoleDied(Exception):
    pass


class Missing(Exception):
    pass


class Reader:
    def __init__(self, pid):
        self.pid = pid
        self.app = None
        self.counts = {}  # path of an object -> its number of children on the walk before
        self.shown = []  # (path, object, description, role) of every showing object of the last walk
        self.walks = 0
        self.objects = 0

    def alive(self):
        try:
            with open("/proc/%d/stat" % self.pid) as stat:
                return stat.read().rsplit(")", 1)[-1].split()[0] not in ("Z", "X")
        except OSError:
            return False

    def check_alive(self, when):
        if not self.alive():
            raise ConsoleDied("the console died " + when)

    def find_app(self):
        end = time.monotonic() + STEP_TIMEOUT
        while time.monotonic() < end:
            self.check_alive("before it appeared on the accessibility bus")
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and app.get_process_id() == self.pid:
                    # Every question goes to the console; none is answered from a cache here.
                    app.set_cache_mask(Atspi.Cache.NONE)
                    self.app = app
                    return
            time.sleep(0.2)
        raise Missing("the console did not appear on the accessibility bus")

    def walk(self, step):
        # A path is the chain of child indices that leads to an object; a label names it for people.
        stack = [(self.app, (), "application")]
        shown = []
        while stack:
            node, path, label = stack.pop()
            try:
                role = node.getRoleName()
                node.name  # read, as a screen reader reads it, though only the console's answer matters
                description = node.description
                showing = node.getState().contains(pyatspi.STATE_SHOWING)
                children = node.childCount
            except GLib.GError:
                # An object that went away while it was read; the console itself must not.
                self.check_alive("while %s was read, after %s" % (label, step))
                continue
            label = "%s %s" % (role, description) if description else label + "/" + role
            if showing:
                shown.append((path, node, description, role))
            before = self.counts.get(path, 0)
            self.counts[path] = children
            for i in range(max(children, before)):
                try:
                    child = node.getChildAtIndex(i)
                except GLib.GError:
                    child = None
                self.check_alive("when child %d of %d (of %d before) of %s was asked for, after %s"
                                 % (i + 1, children, before, label, step))
                if child is not None and i < children:
                    stack.append((child, path + (i,), label))
        self.walks += 1
        self.objects += len(shown)
        self.shown = shown

    def find(self, description, under=None, role=None):
        for path, node, found, found_role in self.shown:
            if found == description and (under is None or path[: len(under)] == under) and (
                role is None or found_role == role
            ):
                return path, node
        return None

    def walk_until(self, step, condition, what):
        end = time.monotonic() + STEP_TIMEOUT
        while True:
            self.walk(step)
            if condition():
                return
            if time.monotonic() > end:
                raise Missing("%s: %s" % (step, what))
            time.sleep(0.05)

    def press(self, step, description, action="Press", under=None):
        found = self.find(description, under)
        if found is None:
            raise Missing("%s: no showing control with the description %s" % (step, description))
        actions = found[1].queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
        if action not in names:
            raise Missing("%s: %s offers %s, not %s" % (step, description, names, action))
        actions.doAction(names.index(action))
        # A pressed button clicks after a short animation; walking before it would find no change.
        time.sleep(0.2)

    def shows(self, step, description, role=None):
        self.walk_until(step, lambda: self.find(description, role=role) is not None, description + " is not shown")
        return self.find(description, role=role)[0]

    def hides(self, step, description, role=None):
        self.walk_until(step, lambda: self.find(description, role=role) is None, description + " is still shown")


def open_sheet(reader, step, button, sheet):
    reader.press("%s, %s to open %s" % (step, button, sheet), button)
    reader.shows("%s, %s open" % (step, sheet), sheet, role="dialog")


def close_sheet(reader, step, sheet):
    reader.press("%s, Cancel of %s" % (step, sheet), "cancelButton", under=reader.find(sheet, role="dialog")[0])
    reader.hides("%s, %s closed" % (step, sheet), sheet, role="dialog")


def open_page(reader, step, link, content):
    reader.press("%s, %s" % (step, link), link)
    return reader.shows("%s, %s shown" % (step, content), content)


def leave_page(reader, step, content_path):
    # The page's own Cancel, beside the content.
    reader.press(step + ", Cancel of the page", "cancelButton", under=content_path[:-1])
    reader.shows("%s, page left" % step, "toolsOptions")


def round_of_sheets(reader, number):
    step = "round %d" % number
    options = open_page(reader, step, "toolsOptions", "optionsScroll")
    open_sheet(reader, step, "includeFiltersAdd", "filterView")
    close_sheet(reader, step, "filterView")
    leave_page(reader, step, options)

    # The note sits on the page itself (the table sits in its list editor), so the page's Cancel is
    # found beside it.
    actions = open_page(reader, step, "toolsActions", "actionsNote")
    open_sheet(reader, step, "actionsAdd", "actionView")
    open_sheet(reader, step, "actionRunText", "commandRun")
    close_sheet(reader, step, "commandRun")
    close_sheet(reader, step, "actionView")
    open_sheet(reader, step, "emailServer", "emailServer")
    close_sheet(reader, step, "emailServer")
    leave_page(reader, step, actions)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    reader = Reader(args.pid)
    try:
        reader.find_app()
        reader.walk("start")
        # The toolbar's page buttons are toggles to a screen reader.
        reader.press("start", "toolsButton", action="Toggle")
        reader.shows("tools page", "toolsOptions")
        for number in range(1, args.rounds + 1):
            round_of_sheets(reader, number)
            print("round %d of %d done, %d walks so far" % (number, args.rounds, reader.walks), flush=True)
    except ConsoleDied as died:
        print("FAIL: %s (walk %d)" % (died, reader.walks + 1), flush=True)
        return 3
    except Missing as missing:
        print("FAIL: %s" % missing, flush=True)
        return 2
    print("OK: %d walks, %d showing objects read" % (reader.walks, reader.objects), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
