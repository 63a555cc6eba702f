#!/usr/bin/python3
# Kalvio as a user meets it: real mouse clicks and key presses (xdotool) on a real window under X,
# aimed where AT-SPI says the cells and buttons are. After every step the table file is read
# with kalvio-tool: the window must write exactly what the user meant, and nothing the user
# cancelled, did not see, or abandoned by closing the window.
# Usage: x_scenarios.py KALVIO KALVIO_TOOL CORPUS_DIR WORK_DIR (run inside X with an AT-SPI bus);
# KALVIO_X_ONLY=TEXT runs only the scenarios whose names contain TEXT.
import os
import shutil
import subprocess
import sys
import time

import pyatspi

KALVIO, TOOL, CORPUS, WORK = sys.argv[1:5]
SOURCE = os.path.join(CORPUS, "paradox", "paradoxdriver", "db")
ORIGINAL = ["ID\tNAME\tMONEYS", "1\tMari\t100", "2\tKatty\t150", "333333333\tElizabet\t75"]
ID, NAME, MONEYS = 0, 1, 2


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def wait_for(fn, seconds=10.0):
    end = time.time() + seconds
    while True:
        try:
            value = fn()
        except Exception:
            value = None
        if value or time.time() > end:
            return value
        time.sleep(0.1)


def xdo(*args):
    subprocess.run(["xdotool", *args], check=True)
    time.sleep(0.35)  # the window takes the event and repaints


def walk(node, depth=0):
    if node is None:
        return
    yield node
    if depth < 16:
        for i in range(node.childCount):
            yield from walk(node.getChildAtIndex(i), depth + 1)


class Window:
    """One Kalvio process on a fresh copy of GENERAL.DB, the table open in the grid."""

    def __init__(self, name):
        self.dir = os.path.join(WORK, name)
        os.makedirs(self.dir)
        for f in ("GENERAL.DB", "GENERAL.PX"):
            shutil.copy(os.path.join(SOURCE, f), self.dir)
            os.chmod(os.path.join(self.dir, f), 0o644)
        self.file = os.path.join(self.dir, "GENERAL.DB")
        self.proc = subprocess.Popen([KALVIO, self.file], cwd=self.dir,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.app = wait_for(self._find_app, 20)
        check(self.app is not None, "Kalvio not found on the accessibility bus")
        check(wait_for(lambda: self.table().nRows == 3), "the grid does not show GENERAL.DB")

    def _find_app(self):
        desk = pyatspi.Registry.getDesktop(0)
        for i in range(desk.childCount):
            a = desk.getChildAtIndex(i)
            if a is not None and a.get_process_id() == self.proc.pid:
                return a
        return None

    def grid(self):
        for n in walk(self.app):
            if n.getRole() == pyatspi.ROLE_TABLE and n.name == "Tabelle":
                return n
        return None

    def table(self):
        return self.grid().queryTable()

    def centre(self, node):
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return e.x + e.width // 2, e.y + e.height // 2

    def click_cell(self, row, col):
        x, y = self.centre(self.table().getAccessibleAt(row, col))
        xdo("mousemove", str(x), str(y), "click", "1")

    def click_button(self, name):
        for n in walk(self.app):
            if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == name:
                x, y = self.centre(n)
                xdo("mousemove", str(x), str(y), "click", "1")
                return
        raise Failure("no button " + name)

    def type(self, text):
        xdo("type", "--delay", "60", text)

    def key(self, *keys):
        for k in keys:
            xdo("key", k)

    def selected(self):
        t = self.table()
        return [(r, c) for r in range(t.nRows) for c in range(t.nColumns) if t.isSelected(r, c)]

    def dialog_texts(self):
        texts = []
        for i in range(self.app.childCount):
            w = self.app.getChildAtIndex(i)
            if w is not None and w.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT) and \
                    w.getState().contains(pyatspi.STATE_SHOWING):
                texts += [n.name for n in walk(w) if n.getRole() == pyatspi.ROLE_LABEL and n.name]
        return texts

    def answer_message(self, starts):
        """A message box must be up whose text starts with `starts`; Enter answers it."""
        texts = wait_for(self.dialog_texts, 5)
        check(texts and any(t.startswith(starts) for t in texts),
              "expected a message starting with %r, saw %r" % (starts, texts))
        self.key("Return")
        check(wait_for(lambda: not self.dialog_texts(), 5), "the message box stays up")

    def no_message(self):
        time.sleep(0.3)
        check(not self.dialog_texts(), "unexpected message: %r" % self.dialog_texts())

    def lines(self):
        out = subprocess.run([TOOL, "dump", self.file], capture_output=True, text=True, check=True).stdout
        return out.rstrip("\n").split("\n")

    def expect_file(self, expected, step):
        got = self.lines()
        check(got == expected, "%s: the file holds %r, expected %r" % (step, got, expected))

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()


def with_row(lines, index, text):
    lines = list(lines)
    lines[index] = text
    return lines


# ---- cancelling drops what the cell editor holds ------------------------------------------------

def cancel_from_navigator(w):
    w.click_cell(0, NAME)
    w.type("Falsch")
    w.click_button("Abbrechen")
    w.expect_file(ORIGINAL, "after Abbrechen")
    w.key("Down")
    w.click_cell(2, NAME)
    w.no_message()
    w.expect_file(ORIGINAL, "after moving on")


def cancel_with_escape(w):
    w.click_cell(0, NAME)
    w.type("Falsch")
    w.key("Escape", "Escape")
    w.expect_file(ORIGINAL, "after Esc")
    w.key("Down", "Down")
    w.no_message()
    w.expect_file(ORIGINAL, "after moving on")


def refresh_after_a_conflict(w):
    subprocess.run([TOOL, "sql", w.dir, "UPDATE \"GENERAL.DB\" SET NAME = 'Anderswo' WHERE ID = 2"],
                   check=True, capture_output=True)
    other = with_row(ORIGINAL, 2, "2\tAnderswo\t150")
    w.click_cell(1, NAME)
    w.type("QQQ")
    w.key("Down")
    w.answer_message("Der Datensatz wurde")
    w.expect_file(other, "after the refused post")
    w.type("Falsch")
    w.click_button("Aktualisieren")
    w.expect_file(other, "after Aktualisieren")
    check(w.table().getAccessibleAt(1, NAME).name == "Anderswo", "the grid does not show the other's value")
    w.key("Down")
    w.click_cell(0, NAME)
    w.no_message()
    w.expect_file(other, "after moving on")


# ---- a refused value keeps the editor on its cell -----------------------------------------------

def refused_value(leave, then):
    def scenario(w):
        w.click_cell(1, MONEYS)
        w.type("4x4")
        if leave == "click":
            w.click_cell(2, NAME)
        else:
            w.key(leave)
        w.answer_message("'4x4' ist kein")
        check(w.selected() == [(1, MONEYS)], "highlight on %r after the refused value" % w.selected())
        w.expect_file(ORIGINAL, "after the refused value")
        if then == "escape":
            w.key("Escape")
            w.type("444")
            value = "444"
        else:
            w.key("Left", "BackSpace")  # in the editor that kept "4x4": "44"
            value = "44"
        w.key("Down")
        w.no_message()
        w.expect_file(with_row(ORIGINAL, 2, "2\tKatty\t" + value), "after correcting")
        check(w.selected() == [(2, MONEYS)], "highlight on %r after the post" % w.selected())
    return scenario


# ---- a refused post keeps the row ---------------------------------------------------------------

def refused_post(w):
    w.click_cell(1, ID)
    w.type("1")
    w.key("Down")
    w.answer_message("Schlüsselverletzung")
    check(w.selected() == [(1, ID)], "highlight on %r after Down" % w.selected())
    w.click_cell(2, MONEYS)
    w.answer_message("Schlüsselverletzung")
    check(w.selected() == [(1, ID)], "highlight on %r after a click" % w.selected())
    w.type("7")
    w.key("Escape", "Escape")
    w.expect_file(ORIGINAL, "after cancelling the refused record")
    w.key("Down")
    w.no_message()
    w.expect_file(ORIGINAL, "after moving on")


# ---- closing the window abandons what is not posted ---------------------------------------------

def close_abandons(how):
    def scenario(w):
        if how == "insert":
            w.click_button("Datensatz einfügen")  # a new first row, before the current record
            w.click_cell(0, ID)
            w.type("9")
            w.key("Tab")
            w.type("Verworfen")
        else:
            w.click_cell(1, NAME)
            w.type("Verworfen")
            if how == "written":
                w.key("Tab")
        w.key("alt+F4")
        check(wait_for(lambda: w.proc.poll() is not None, 10), "the window stays open after Alt+F4")
        check(w.proc.returncode == 0, "exit code %r" % w.proc.returncode)
        w.expect_file(ORIGINAL, "after closing")
    return scenario


SCENARIOS = [
    ("cancel with Abbrechen", cancel_from_navigator),
    ("cancel with Esc", cancel_with_escape),
    ("Aktualisieren after another program's change", refresh_after_a_conflict),
] + [("refused value, %s, then %s" % (leave, then), refused_value(leave, then))
     for leave in ("Tab", "shift+Tab", "Return", "Down", "click") for then in ("escape", "correct")] + [
    ("refused post", refused_post),
    ("close with an open editor", close_abandons("editor")),
    ("close with a written cell", close_abandons("written")),
    ("close while inserting", close_abandons("insert")),
]


def main():
    passed = failed = 0
    only = os.environ.get("KALVIO_X_ONLY", "")  # a part of the names of the scenarios to run
    for i, (name, scenario) in enumerate(SCENARIOS):
        if only not in name:
            continue
        w = None
        try:
            w = Window("s%02d" % i)
            scenario(w)
            passed += 1
            print("ok", name)
        except Exception as e:  # a failure of any kind fails the scenario
            failed += 1
            print("FAILED", name + ":", e)
        finally:
            if w is not None:
                w.close()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


sys.exit(main())
